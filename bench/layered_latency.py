#!/usr/bin/env python3
"""Keystroke latency under a flood with TLS or MCCP v2 compression on the wire.

The shared latency-bench.py times typed lines over plain TCP only (its server,
flood-server.py --latency, takes neither --tls nor --mccp). This benchmark
measures the same thing through the layers: it loads latency-bench.py (and
through it flood-bench.py) from the shared bench folder and reuses its run_once
(pty, C drainer, ping typing and timing, stragglers, ending the client) and its
profiles, and puts a layering relay of its own between the client and the plain
`flood-server.py --latency` server:

    client ==TLS or MCCP==> relay --plain TCP--> flood-server.py --latency

The relay is a separate process, so it shares no interpreter lock with the
harness: for TLS bench/tls_relay.cpp, built with the project (build/tls_relay,
or --tls-relay-bin), else this same file started with `--relay`. It listens on
127.0.0.1, takes one connection and speaks to the client:
  tls   TLS 1.2+ with the throw-away CA and server certificate
        for IP 127.0.0.1 that flood-bench.py makes; the client gets
        SSL_CERT_FILE=<the CA> (quorle checks the certificate, TinyFugue 5 does
        not). Records of at most 4096 bytes, as flood-server.py writes them for
        TinyFugue's sake. A handshake that fails or takes over 10 s gives the
        run the status 'failed: tls handshake'. The relay is in C++ because a
        Python one spent 2 to 2.6 s of CPU per 7 s run encrypting what quorle
        takes at full speed, on the cores the client runs on.
  mccp  sends IAC WILL COMPRESS2; on IAC DO COMPRESS2 (within 2 s) it sends
        IAC SB COMPRESS2 IAC SE and from then on one live zlib stream with a
        Z_SYNC_FLUSH after every chunk it forwards (at most --relay-chunk bytes,
        16 KiB), ended with Z_FINISH when the server closes. The stream is made
        at zlib level 1 (--mccp-level): the relay shares the 2 cores with the
        client, and level 6 costs it about 5 times the CPU (some 19 MB/s of text
        here against 100 MB/s), while inflating either costs the client about
        the same (the wire/text ratio is 0.37 instead of 0.30). A client that
        does not answer DO gets plain text and the run the status
        'mccp-not-negotiated': it is listed, not counted.
        At full speed (no --rate) the flood itself does not come from the server
        but from the relay: the server runs with --idle and only times the pings,
        and the relay sends the flood's N lines deflated once (from a fresh
        state, ended by a full flush, so the same bytes inflate to the same
        lines every time) over and over, paced like forwarded text. Compressing
        live at the pace quorle takes a flood cost the relay most of a core,
        which then contended with the client it measures; --live-mccp brings
        that back. The stream has no zlib end: the connection just closes.
  plain no layer: only to show what the relay's hop costs (cat-c-relay*).
Only once the layer is up does the relay connect to the flood server, so the
server's FLOOD-START (the harness's "client connected") means "the layered
session is up". Client->server bytes are forwarded as soon as they are read,
before any server->client work of the same turn; both sockets have TCP_NODELAY.
Server->client text is read in chunks of at most --relay-chunk bytes and only
while less than 256 KiB wait for the client, so the client's reading paces the
flood as it does without the relay.

What is timed: as in latency-bench.py, latency = the moment flood-server.py
read the line 'ping <k>' - the moment the harness wrote 'ping <k>' + Enter
into the pty master (both CLOCK_MONOTONIC). The ping passes the relay on its
way, so the relay's hop is in every figure, for every client alike, and the
-idle baselines go through the same relay: "p50 within 1 ms of the idle p50"
compares like with like. The relay also notes when each ping reached it; the
table shows the client's share (typed -> relay) and the relay's own hop
(relay -> server) separately. cat-c-idle (no relay) against cat-c-relay-idle
(plain relay) shows the hop with the simplest client.

Profiles (quorle reads its commands from a command file; the -idle ones get
one line and then nothing, the others the flood of --lines lines looped at
full speed or --rate lines/s):
  tf-tls, tf-tls-idle          TinyFugue, world defined with /addworld -x
  quorle-tls, quorle-tls-idle  quorle, '#session {flood} {127.0.0.1 PORT tls}'
  quorle-tls-status            the same with a status line and scrollback on
  tf-mccp, tf-mccp-idle        TinyFugue (it takes MCCP up by itself)
  quorle-mccp, quorle-mccp-idle   quorle, plain '#session', it negotiates MCCP
  quorle-mccp-status           the same with a status line and scrollback on
  cat-c, cat-c-idle            cat-client.c straight to the server (no relay)
  cat-c-relay, cat-c-relay-idle   cat-client.c through the plain relay
The -status profiles put '#split', a counter and an action that counts the
flood's exit lines (about 6% of them) before the session, and the status line
  #status {HP <gauge 50 100 10 20 50> exits <gauge $exits 100000 10> $exits}
so the line is redrawn while the flood runs (at most every 50 ms); scrollback
is on (20 000 lines by default) in every quorle profile.
There is no cat reference for TLS or MCCP: the shared cat-tls-client.c and
cat-mccp-client.c do not read their terminal, so they send no typed lines.
Profiles run interleaved (run 1 of every profile, then run 2, ...).

Targets, printed per layer for quorle-L and quorle-L-status: p99 <= 5 ms,
p99 <= tf-L's p99 of this invocation, p50 - quorle-L-idle's p50 <= 1 ms, no ping
lost (and every run ok). Each record notes the 1-minute load average before and
after the run; on a machine loaded above its cores every client's tail grows
(cat-c's too), so compare within one invocation and look at the load. --rate
gives every client the same flood (the full-speed one makes a faster client
also make more work for the relay and the drainer on the same cores).

Output: a line per run, then per profile p50/p90/p99/max ms over all ok runs'
pings, pings lost, flood lines/s, CPU % of client/drainer/server during the
pings, the relay's CPU seconds, and the split of each ping's time: client
(typed -> relay) and hop (relay -> server). --json-out FILE appends one JSON
record per run (latency-bench.py's, plus typed_at, relay, relay_pings, layer,
loadavg_1m).

Usage (from the project root, after building):
  bench/layered_latency.py [--profile PROFILE ...] [--count 300] [--runs 1]
                           [--interval 0.02] [--lines 20000] [--rate LINES_PER_S]
                           [--warmup 1] [--quorle-bin build/quorle] [--tf-bin tf5]
                           [--lost-after 5] [--seed 1] [--json-out FILE] [--bench-dir DIR]
                           [--relay-chunk 16384] [--mccp-level 1]
                           [--tls-relay-bin build/tls_relay]
  bench/layered_latency.py --list
  e.g. bench/layered_latency.py --count 300 --runs 3          (every profile)
       bench/layered_latency.py --profile quorle-tls --profile tf-tls --count 50

The shared bench folder comes from --bench-dir, else $SHARED_BENCH_DIR, else
../shared/bench under the current folder. Loopback only; every wait is bounded.
"""
import argparse
import importlib.util
import json
import os
import re
import resource
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

IAC, DONT, DO, WILL, SB, SE, COMPRESS2 = 255, 254, 253, 251, 250, 240, 86
PING_RE = re.compile(rb"ping (\d+)")
TLS_RECORD = 4096           # TinyFugue 5 reads 4 KiB per wake-up (see the shared README)
DOWN_HIGH = 256 * 1024      # stop reading the server while this much waits for the client
MCCP_WAIT_S = 2.0
WOULD_BLOCK = (BlockingIOError, InterruptedError)

# profile -> (layer or None for a direct connection, flood?, client kind)
PROFILES = {
    "tf-tls": ("tls", True, "tf"), "quorle-tls": ("tls", True, "quorle"),
    "quorle-tls-status": ("tls", True, "quorle-status"),
    "tf-tls-idle": ("tls", False, "tf"), "quorle-tls-idle": ("tls", False, "quorle"),
    "tf-mccp": ("mccp", True, "tf"), "quorle-mccp": ("mccp", True, "quorle"),
    "quorle-mccp-status": ("mccp", True, "quorle-status"),
    "tf-mccp-idle": ("mccp", False, "tf"), "quorle-mccp-idle": ("mccp", False, "quorle"),
    "cat-c": (None, True, "cat"), "cat-c-idle": (None, False, "cat"),
    "cat-c-relay": ("plain", True, "cat"), "cat-c-relay-idle": ("plain", False, "cat"),
}

STATUS_COMMANDS = [
    "#split",
    "#variable {exits} {0}",
    "#action {[Exits:} {#math {exits} {$exits + 1}}",
    "#status {HP <gauge 50 100 10 20 50> exits <gauge $exits 100000 10> $exits}",
]


# ------------------------------------------------------------------ the relay


class Relay:
    """One connection: client (layered) <-> upstream (plain). Non-blocking, select-based."""

    def __init__(self, args):
        self.args = args
        self.report = {"layer": args.relay}
        self.pings = {}         # k -> monotonic time the relay read the line
        self.up_out = bytearray()
        self.down_out = bytearray()
        self.zc = None
        self.up = None
        self.packed = None      # --prepacked: the flood deflated once, sent over and over
        self.packed_at = 0
        self.packed_ratio = 1.0

    def log_pings(self, data, tail):
        """Notes the arrival of each whole 'ping k' line; returns the unfinished rest."""
        t = time.monotonic()
        *lines, rest = (tail + data).split(b"\n")
        for ln in lines:
            m = PING_RE.search(ln)
            if m:
                self.pings.setdefault(int(m.group(1)), t)
        return rest[-4096:]

    def accept(self, ls):
        r, _, _ = select.select([ls], [], [], self.args.accept_timeout)
        if not r:
            self.report["status"] = "no-client"
            return None
        conn, _ = ls.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return conn

    def mccp_offer(self, conn):
        """IAC WILL COMPRESS2, then at most MCCP_WAIT_S for the answer; other bytes are kept."""
        t0 = time.monotonic()
        conn.sendall(bytes([IAC, WILL, COMPRESS2]))
        buf = b""
        answer = "not-negotiated"
        while True:
            if bytes([IAC, DO, COMPRESS2]) in buf:
                buf, answer = buf.replace(bytes([IAC, DO, COMPRESS2]), b"", 1), "negotiated"
                break
            if bytes([IAC, DONT, COMPRESS2]) in buf:
                buf, answer = buf.replace(bytes([IAC, DONT, COMPRESS2]), b"", 1), "refused"
                break
            left = t0 + MCCP_WAIT_S - time.monotonic()
            if left <= 0:
                break
            r, _, _ = select.select([conn], [], [], left)
            if r:
                d = conn.recv(4096)
                if not d:
                    answer = "client-closed"
                    break
                buf += d
        self.report["mccp"] = answer
        self.report["mccp_negotiation_s"] = round(time.monotonic() - t0, 4)
        if answer == "negotiated":
            self.down_out += bytes([IAC, SB, COMPRESS2, IAC, SE])
            if self.args.prepacked:
                self.packed, self.packed_ratio, self.line_bytes = prepacked_flood(self.args)
                self.down_out += zlib.compress(b"", self.args.mccp_level)[:2]    # zlib header
            else:
                self.zc = zlib.compressobj(self.args.mccp_level)
        self.up_out += buf

    def connect_up(self):
        up = socket.create_connection(("127.0.0.1", self.args.upstream), timeout=10)
        up.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        up.setblocking(False)
        return up

    def fail_fast(self):
        """The layer did not come up: a connection the server sees close at once ends the
        harness's wait for the client now instead of after its 60 s."""
        try:
            self.connect_up().close()
        except OSError:
            pass

    def pump(self, cl):
        a = self.args
        self.t_pump = time.monotonic()
        up = self.up
        tail = b""
        down_in = down_wire = up_bytes = 0
        up_open, cl_open = True, True
        deadline = time.monotonic() + a.timeout
        end_reason = "timeout"
        while time.monotonic() < deadline:
            if self.packed is not None and up_open:
                # The loop goes on while the server is open; the server's own text is dropped.
                while len(self.down_out) < DOWN_HIGH:
                    piece = self.packed[self.packed_at:self.packed_at + a.relay_chunk]
                    self.down_out += piece
                    down_in += round(len(piece) * self.packed_ratio)
                    self.packed_at = (self.packed_at + len(piece)) % len(self.packed)
            reading_up = up_open and (self.packed is not None or len(self.down_out) < DOWN_HIGH)
            rl = ([cl] if cl_open else []) + ([up] if reading_up else [])
            wl = ([cl] if self.down_out and cl_open else []) + ([up] if self.up_out else [])
            if not up_open and not self.down_out:
                end_reason = "server-closed"
                break
            if not cl_open:
                end_reason = "client-closed"
                break
            r, w, _ = select.select(rl, wl, [], 0.5)
            # 1. client -> server first, at once
            if cl in r:
                try:
                    d = cl.recv(65536)
                except WOULD_BLOCK:
                    d = None
                except OSError:
                    d = b""
                if d == b"":
                    cl_open = False
                elif d:
                    tail = self.log_pings(d, tail)
                    self.up_out += d
                    up_bytes += len(d)
            # typed bytes go on at once (the socket is non-blocking: a full one takes them later)
            if self.up_out:
                try:
                    k = up.send(self.up_out)
                    del self.up_out[:k]
                except WOULD_BLOCK:
                    pass
                except OSError:
                    up_open = False
            # 2. server -> client: one chunk per turn
            if up_open and up in r:
                try:
                    d = up.recv(a.relay_chunk)
                except WOULD_BLOCK:
                    d = None
                except OSError:
                    d = b""
                if d == b"":
                    up_open = False
                    if self.zc:
                        self.down_out += self.zc.flush(zlib.Z_FINISH)
                elif d and self.packed is not None:
                    pass
                elif d:
                    down_in += len(d)
                    if self.zc:
                        self.down_out += self.zc.compress(d) + self.zc.flush(zlib.Z_SYNC_FLUSH)
                    else:
                        self.down_out += d
            if self.packed is not None and not up_open:
                self.down_out.clear()   # no end to the loop's stream: the connection just closes
            if self.down_out and (cl in w or (up_open and up in r)):
                try:
                    k = cl.send(self.down_out[:262144])
                    down_wire += k
                    del self.down_out[:k]
                except WOULD_BLOCK:
                    pass
                except OSError:
                    cl_open = False
        # the last of the server's text (and the zlib end) gets at most 2 s
        t_end = time.monotonic() + 2
        while self.down_out and cl_open and time.monotonic() < t_end:
            _, w, _ = select.select([], [cl], [], max(0.0, t_end - time.monotonic()))
            if w:
                try:
                    k = cl.send(self.down_out)
                    down_wire += k
                    del self.down_out[:k]
                except WOULD_BLOCK:
                    pass
                except OSError:
                    break
        if self.packed is not None:
            self.report["prepacked_text_bytes"] = down_in
            self.report["prepacked_lines_per_s"] = round(
                down_in / max(1e-9, time.monotonic() - self.t_pump) / self.line_bytes, 1)
        self.report.update(status="ok" if end_reason != "timeout" else "timeout", ended=end_reason,
                           text_bytes_down=down_in, client_bytes_up=up_bytes,
                           wire_bytes_down=down_wire)

    def run(self):
        ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        ls.bind(("127.0.0.1", 0))
        ls.listen(1)
        print(f"LISTENING 127.0.0.1 {ls.getsockname()[1]}", flush=True)
        conn = self.accept(ls)
        ls.close()
        cl = None
        if conn is not None:
            if self.args.relay == "mccp":
                self.mccp_offer(conn)
            conn.setblocking(False)
            cl = conn
        if cl is None:
            self.fail_fast()
        else:
            try:
                self.up = self.connect_up()
            except OSError as e:
                self.report["status"] = f"no-upstream: {e}"
            else:
                self.pump(cl)
                self.up.close()
            try:
                cl.close()
            except OSError:
                pass
        ru = resource.getrusage(resource.RUSAGE_SELF)
        self.report["cpu_s"] = round(ru.ru_utime + ru.ru_stime, 3)
        self.report["pings"] = {str(k): round(t, 6) for k, t in self.pings.items()}
        print(json.dumps(self.report), flush=True)


def prepacked_flood(args):
    """The flood's N lines (no marker) deflated once from a fresh state and ended by a full
    flush: nothing in them refers back past their start, so the same bytes sent again and again
    inflate to the lines again and again, and the relay spends no CPU compressing. Returns the
    bytes and the text bytes each of them stands for."""
    found = importlib.util.spec_from_file_location("floodlib", os.path.join(args.bench_dir, "floodlib.py"))
    floodlib = importlib.util.module_from_spec(found)
    found.loader.exec_module(floodlib)
    payload = floodlib.generate_payload(args.lines, args.seed)
    data = payload[:len(payload) - len(floodlib.MARKER) - 2]
    z = zlib.compressobj(args.mccp_level, zlib.DEFLATED, -15)
    packed = z.compress(data) + z.flush(zlib.Z_FULL_FLUSH)
    return packed, len(data) / len(packed), len(data) / args.lines


def relay_main(argv):
    ap = argparse.ArgumentParser(prog="layered_latency.py --relay")
    ap.add_argument("--relay", choices=["plain", "mccp"], required=True)
    ap.add_argument("--upstream", type=int, required=True)
    ap.add_argument("--relay-chunk", type=int, default=16384)
    ap.add_argument("--mccp-level", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=600)
    ap.add_argument("--accept-timeout", type=float, default=60)
    ap.add_argument("--prepacked", action="store_true")
    ap.add_argument("--lines", type=int, default=20000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--bench-dir")
    a = ap.parse_args(argv)
    Relay(a).run()


# ------------------------------------------------------------------ the harness


def load_latency_bench(bench_dir):
    path = os.path.join(bench_dir, "latency-bench.py")
    if not os.path.isfile(path):
        raise SystemExit(f"{path} not found: give --bench-dir (the shared bench folder)")
    found = importlib.util.spec_from_file_location("latency_bench", path)
    lb = importlib.util.module_from_spec(found)
    found.loader.exec_module(lb)     # loads flood-bench.py beside it as lb.fb
    return lb


class Layering:
    """Puts the relay into latency-bench.py's run_once: its profile builder and server start
    are wrapped, so that the client's {PORT} is the relay's and the relay talks to the server."""

    def __init__(self, lb, args):
        self.lb, self.fb, self.args = lb, lb.fb, args
        self.orig_build, self.orig_start = self.fb.build_profile, self.fb.start_server
        self.layer = None
        self.relay = None
        self.relay_buf = b""
        lb.PROFILES = {name: (name, flood) for name, (_, flood, _) in PROFILES.items()}
        self.fb.build_profile = self.build_profile
        self.fb.start_server = self.start_server

    def build_profile(self, name, args, workdir):
        if name not in PROFILES:        # flood-bench's own builder calls itself for the plain twin
            return self.orig_build(name, args, workdir)
        layer, _, kind = PROFILES[name]
        self.layer = layer
        if kind == "cat":
            return self.orig_build("cat-c", args, workdir)
        if kind == "tf":
            # flood-bench's tf-tls: /addworld -x and SSL_CERT_FILE; tf-mccp: tf-plain
            return self.orig_build(f"tf-{layer}", args, workdir)
        prof = self.orig_build(f"quorle-{layer}", args, workdir)
        if kind == "quorle-status":
            with open(prof["fill"]) as f:
                text = f.read()
            with open(prof["fill"], "w") as f:
                f.write("\n".join(STATUS_COMMANDS) + "\n" + text)
        return prof

    def start_server(self, args, extra=(), stdin=None):
        # A full-speed MCCP flood comes from the relay's prepacked loop; the server, told to
        # stay idle, still times the pings.
        prepacked = (self.layer == "mccp" and not args.live_mccp and not args.rate
                     and "--idle" not in extra)
        if prepacked:
            extra = list(extra) + ["--idle"]
        server, port, sbuf = self.orig_start(args, extra, stdin=stdin)
        if self.layer is None:
            self.relay = None
            return server, port, sbuf
        common = ["--upstream", str(port), "--relay-chunk", str(args.relay_chunk), "--timeout", str(args.timeout)]
        if self.layer == "tls":
            _, cert, key = args.tls_files
            cmd = [args.tls_relay_bin, "--record", str(TLS_RECORD), "--cert", cert, "--key", key] + common
        else:
            cmd = [sys.executable, os.path.abspath(__file__), "--relay", self.layer, "--mccp-level",
                   str(args.mccp_level)] + common
        if prepacked:
            cmd += ["--prepacked", "--lines", str(args.lines), "--seed", str(args.seed),
                    "--bench-dir", os.path.abspath(args.bench_dir)]
        self.relay = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.relay_buf = b""
        end = time.monotonic() + 30
        while time.monotonic() < end:
            r, _, _ = select.select([self.relay.stdout], [], [], 1.0)
            if r:
                d = os.read(self.relay.stdout.fileno(), 4096)
                if not d:
                    break
                self.relay_buf += d
                if b"\n" in self.relay_buf:
                    line, _, self.relay_buf = self.relay_buf.partition(b"\n")
                    w = line.decode().split()
                    if w[:1] == ["LISTENING"]:
                        return server, int(w[2]), sbuf
            if self.relay.poll() is not None:
                break
        self.relay.kill()
        server.kill()
        raise SystemExit("relay did not start: " + self.relay.stderr.read().decode(errors="replace"))

    def relay_report(self):
        """The relay's JSON report (it ends once the server has closed), at most 15 s."""
        p = self.relay
        if p is None:
            return None
        try:
            out, err = p.communicate(timeout=15)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate(timeout=10)
        rep = None
        for line in (self.relay_buf + out).split(b"\n"):
            if line.startswith(b"{"):
                rep = json.loads(line)
        if rep is None:
            rep = {"status": "no-report", "stderr": err.decode(errors="replace")[-500:]}
        return rep

    def run(self, name, run_no):
        load0 = os.getloadavg()[0]
        rec = self.lb.run_once(name, self.args, run_no)
        rep = self.relay_report()
        # the machine is shared: a 1-minute load well above its 2 cores explains outliers
        rec["loadavg_1m"] = [round(load0, 2), round(os.getloadavg()[0], 2)]
        layer = PROFILES[name][0]
        rec["layer"] = layer or "direct"
        if rep is None:
            return rec
        pings = rep.pop("pings", {})
        rec["relay"] = rep
        if "prepacked_lines_per_s" in rep:
            rec["server"]["lines_per_s"] = rep["prepacked_lines_per_s"]
        # when each ping reached the relay: splits its time into client and hop (split_times)
        rec["relay_pings"] = pings
        if rep.get("tls_error") or rep.get("status") == "tls-handshake-failed":
            rec["status"] = "failed: tls handshake"
        elif layer == "mccp" and rep.get("mccp") != "negotiated":
            rec["status"] = f"mccp-{rep.get('mccp')}" + ("" if rec["status"] == "ok" else f", {rec['status']}")
        elif rec["status"] == "ok" and rep.get("status") != "ok":
            rec["status"] = f"relay: {rep.get('status')}"
        return rec


def split_times(rec):
    """(client ms, hop ms) per ping that reached the server: typed -> relay, relay -> server."""
    pings = rec.get("relay_pings") or {}
    client, hop = [], []
    for k, lat in enumerate(rec["latencies_ms"], start=1):
        t_relay = pings.get(str(k))
        typed = rec["typed_at"].get(k)
        if lat is None or t_relay is None or typed is None:
            continue
        c = (t_relay - typed) * 1000.0
        if c < 0:
            raise SystemExit(f"{rec['profile']}: ping {k} reached the relay before it was typed: "
                             "latency-bench.py no longer reads the clock right before typing")
        client.append(c)
        hop.append(lat - c)
    return client, hop


def fmt(v, form=".2f"):
    return "-" if v is None else format(v, form)


def main():
    if "--relay" in sys.argv[1:]:
        return relay_main(sys.argv[1:])
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--profile", action="append", choices=list(PROFILES),
                    help="repeatable; default: every profile")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--count", type=int, default=300, help="pings per run")
    ap.add_argument("--interval", type=float, default=0.02, help="seconds between pings")
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--lines", type=int, default=20000, help="flood lines, sent over and over")
    ap.add_argument("--rate", type=float, help="flood lines/s (default: full speed)")
    ap.add_argument("--warmup", type=float, default=1.0)
    ap.add_argument("--lost-after", type=float, default=5.0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--json-out")
    ap.add_argument("--tf-bin", default="tf5")
    ap.add_argument("--quorle-bin", default=os.environ.get("QUORLE_BIN", os.path.join("build", "quorle")),
                    help="default: $QUORLE_BIN, else build/quorle under the current folder")
    ap.add_argument("--bench-dir", default=os.environ.get("SHARED_BENCH_DIR", os.path.join("..", "shared", "bench")),
                    help="the shared bench folder (default: $SHARED_BENCH_DIR, else ../shared/bench)")
    ap.add_argument("--relay-chunk", type=int, default=16384,
                    help="largest server->client chunk the relay forwards (and flushes) at once")
    ap.add_argument("--mccp-level", type=int, default=1, choices=range(1, 10), metavar="1..9",
                    help="zlib level of the relay's MCCP stream (default 1, see above)")
    ap.add_argument("--live-mccp", action="store_true",
                    help="compress the server's flood as it comes even at full speed (see above)")
    ap.add_argument("--tls-relay-bin", default=os.environ.get("TLS_RELAY_BIN", os.path.join("build", "tls_relay")),
                    help="the TLS relay built with the project (default: $TLS_RELAY_BIN, else build/tls_relay)")
    args = ap.parse_args()
    if args.list:
        print("\n".join(PROFILES))
        return
    profiles = args.profile or list(PROFILES)
    if not (1 <= args.runs <= 50 and 1 <= args.count <= 10000 and 0.001 <= args.interval <= 10):
        ap.error("--runs 1..50, --count 1..10000, --interval 0.001..10")
    if args.rate is not None and args.rate <= 0:
        ap.error("--rate must be > 0")
    if not (512 <= args.relay_chunk <= 1 << 20):
        ap.error("--relay-chunk 512..1048576")
    tls_profiles = [p for p in profiles if PROFILES[p][0] == "tls"]
    if tls_profiles and not os.access(args.tls_relay_bin, os.X_OK):
        ap.error(f"{args.tls_relay_bin} not found: build the project (its bench targets) or give "
                 "--tls-relay-bin")
    lb = load_latency_bench(os.path.abspath(args.bench_dir))
    # what latency-bench.py's and flood-bench.py's code read from args
    args.cols, args.rows, args.grace, args.tf_visual = 80, 24, 10.0, "on"
    args.quorle_arg, args.quorle_mode, args.tls_record = [], "file", TLS_RECORD
    args.timeout = 120 + args.warmup + args.count * args.interval * 2 + args.lost_after
    hooks = Layering(lb, args)
    keep_times(lb)
    ca_dir = tempfile.mkdtemp(prefix="layered-latency-ca.")
    recs = []
    try:
        args.tls_files = lb.fb.make_test_ca(ca_dir)
        for run in range(1, args.runs + 1):
            for prof in profiles:
                rec = hooks.run(prof, run)
                recs.append(rec)
                L, s, c, rl = rec["latency_ms"], rec["server"], rec["cpu_pct_during_pings"], rec.get("relay") or {}
                layer = ""
                if rl:
                    layer = (f" mccp={rl.get('mccp')}" if "mccp" in rl else
                             f" tls={rl.get('tls_version')}" if "tls_version" in rl else
                             f" tls_error={rl.get('tls_error')!r}" if "tls_error" in rl else "")
                    layer += f" relay_cpu={rl.get('cpu_s')}s"
                print(f"{prof:19s} run {run}: status={rec['status']} p50={fmt(L['p50'])}ms "
                      f"p99={fmt(L['p99'])}ms max={fmt(L['max'])}ms lost={rec['lost']}/{rec['count']} "
                      f"flood_lines/s={s.get('lines_per_s')} cpu%(client/drain/server)="
                      f"{c.get('client')}/{c.get('drain')}/{c.get('server')}{layer} "
                      f"ended_by={rec['client_ended_by']} wall={rec['wall_s']}s "
                      f"load={rec['loadavg_1m'][1]}", flush=True)
                if args.json_out:
                    with open(args.json_out, "a") as f:
                        out = dict(rec)
                        out["typed_at"] = {str(k): v for k, v in rec["typed_at"].items()}
                        f.write(json.dumps(out) + "\n")
    finally:
        shutil.rmtree(ca_dir, ignore_errors=True)
    summary = print_table(lb, recs, args)
    print_targets(summary)


def keep_times(lb):
    """run_once keeps only the latencies; the split at the relay needs the typing times too.
    os.write on the pty master is where run_once types, right after reading the clock, so
    the clock value taken just before is the one it uses."""
    real_monotonic = time.monotonic
    state = {"last": None, "typed": {}}

    class Clock:
        def __getattr__(self, n):
            return getattr(time, n)

        @staticmethod
        def monotonic():
            state["last"] = real_monotonic()
            return state["last"]

    class Os:
        def __getattr__(self, n):
            return getattr(os, n)

        @staticmethod
        def write(fd, data):
            t = state["last"]
            n = os.write(fd, data)          # first, so the timed path stays as it was
            m = re.fullmatch(rb"ping (\d+)\r", bytes(data))
            if m and n == len(data):
                state["typed"][int(m.group(1))] = t
            return n

    lb.time, lb.os = Clock(), Os()
    orig = lb.run_once

    def run_once(name, args, run_no):
        state["typed"] = {}
        rec = orig(name, args, run_no)
        rec["typed_at"] = dict(state["typed"])
        return rec
    lb.run_once = run_once


def print_table(lb, recs, args):
    print()
    flood = f"{args.rate:g} lines/s" if args.rate else "full speed"
    print(f"K={args.count} pings every {args.interval * 1000:g} ms, flood of N={args.lines} lines looped at "
          f"{flood}, pty 80x24, runs={args.runs}; latency = typed -> server (through the relay), "
          f"percentiles over all ok runs' pings; 1-minute load average "
          f"{min(r['loadavg_1m'][0] for r in recs):.1f}..{max(r['loadavg_1m'][1] for r in recs):.1f} on "
          f"{os.cpu_count()} cores")
    print(f"{'profile':19s} {'ok':>5s} {'p50 ms':>7s} {'p90 ms':>7s} {'p99 ms':>7s} {'max ms':>7s} "
          f"{'lost':>9s} {'lines/s(med)':>12s} {'cpu% cl/dr/sv':>14s} {'relay cpu s':>11s} "
          f"{'client p50/p99':>15s} {'hop p50/p99':>12s}")
    by, summary = {}, {}
    for r in recs:
        by.setdefault(r["profile"], []).append(r)
    for prof, rs in by.items():
        ok = [r for r in rs if r["status"] == "ok"]
        if not ok:
            print(f"{prof:19s} {0}/{len(rs):<3d} no successful run: " + ", ".join(sorted({r['status'] for r in rs})))
            summary[prof] = None
            continue
        vals = sorted(v for r in ok for v in r["latencies_ms"] if v is not None)
        lost = sum(r["lost"] for r in ok)
        sent = sum(r["count"] for r in ok)

        def med(get):
            v = [get(r) for r in ok if get(r) is not None]
            return statistics.median(v) if v else None
        cpu = "/".join(fmt(med(lambda r, k=k: r["cpu_pct_during_pings"].get(k)), ".0f")
                       for k in ("client", "drain", "server"))
        client, hop = [], []
        for r in ok:
            c, h = split_times(r)
            client += c
            hop += h
        client.sort()
        hop.sort()
        p = lb.pct
        row = {"p50": p(vals, 50), "p90": p(vals, 90), "p99": p(vals, 99), "max": vals[-1] if vals else None,
               "lost": lost + sum(r["count"] for r in rs if r["status"] != "ok"), "runs": len(rs), "ok": len(ok)}
        summary[prof] = row
        print(f"{prof:19s} {len(ok)}/{len(rs):<3d} {fmt(row['p50']):>7s} {fmt(row['p90']):>7s} "
              f"{fmt(row['p99']):>7s} {fmt(row['max']):>7s} {f'{lost}/{sent}':>9s} "
              f"{fmt(med(lambda r: r['server'].get('lines_per_s')), '.0f'):>12s} {cpu:>14s} "
              f"{fmt(med(lambda r: (r.get('relay') or {}).get('cpu_s'))):>11s} "
              f"{fmt(p(client, 50)) + '/' + fmt(p(client, 99)):>15s} "
              f"{fmt(p(hop, 50)) + '/' + fmt(p(hop, 99)):>12s}")
        bad = sorted({r["status"] for r in rs if r["status"] != "ok"})
        if bad:
            print(f"{'':19s} runs not counted: {', '.join(bad)}")
    return summary


def print_targets(summary):
    print()
    print("targets: quorle p99 <= 5 ms, p99 <= tf p99 of this invocation, p50 - quorle idle p50 <= 1 ms, "
          "no ping lost, every run ok")
    for layer in ("tls", "mccp"):
        tf, idle = summary.get(f"tf-{layer}"), summary.get(f"quorle-{layer}-idle")
        for prof in (f"quorle-{layer}", f"quorle-{layer}-status"):
            if prof not in summary:
                continue
            s = summary[prof]
            if s is None:
                print(f"  {prof:19s} FAILS: no successful run")
                continue
            checks = [("p99 <= 5 ms", s["p99"] <= 5.0, f"{s['p99']:.2f}")]
            if tf:
                checks.append(("p99 <= tf", s["p99"] <= tf["p99"], f"{s['p99']:.2f} vs {tf['p99']:.2f}"))
            else:
                checks.append(("p99 <= tf", None, f"tf-{layer} not run or failed"))
            if idle:
                d = s["p50"] - idle["p50"]
                checks.append(("p50 - idle p50 <= 1 ms", d <= 1.0, f"{d:+.2f}"))
            else:
                checks.append(("p50 - idle p50 <= 1 ms", None, f"quorle-{layer}-idle not run or failed"))
            checks.append(("lost = 0, all runs ok", s["lost"] == 0 and s["ok"] == s["runs"],
                           f"lost {s['lost']}, ok {s['ok']}/{s['runs']}"))
            verdict = "holds" if all(c[1] for c in checks) else "FAILS" if any(c[1] is False for c in checks) \
                else "incomplete"
            print(f"  {prof:19s} {verdict}: " + "; ".join(
                f"{n} {'yes' if ok else 'NO' if ok is False else '?'} ({v})" for n, ok, v in checks))
    direct, relayed = summary.get("cat-c-idle"), summary.get("cat-c-relay-idle")
    if direct and relayed:
        print(f"relay hop, cat-c idle: p50 {direct['p50']:.2f} direct vs {relayed['p50']:.2f} through the "
              f"plain relay ({relayed['p50'] - direct['p50']:+.2f} ms); p99 {direct['p99']:.2f} vs "
              f"{relayed['p99']:.2f}")


if __name__ == "__main__":
    main()
