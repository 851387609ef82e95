#!/usr/bin/env python3
"""Keystroke latency under a flood with TLS or MCCP v2 compression on the wire.

The shared latency-bench.py times typed lines over plain TCP only (its server,
flood-server.py --latency, takes neither --tls nor --mccp). This benchmark
measures the same thing through the layers, timed the way latency-bench.py
times it (client on an 80x24 pty started by pty_client.py, drained at full
speed by build/pty_drain, pings typed into the pty master, stragglers, ending
the client), and puts a layering relay of its own between the client and the
plain flood server in its latency mode (the shared flood-server.py, run as a
command: --flood-server CMD, by default python3 BENCH_DIR/flood-server.py):

    client ==TLS or MCCP==> relay --plain TCP--> flood-server.py --latency

The relay is a separate process, so it shares no interpreter lock with the
harness: for TLS bench/tls_relay.cpp, built with the project (build/tls_relay,
or --tls-relay-bin), else this same file started with `--relay`. It listens on
127.0.0.1, takes one connection and speaks to the client:
  tls   TLS 1.2+ with a throw-away CA and server certificate
        for IP 127.0.0.1 made once per invocation; the client gets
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
        and the relay sends the flood's N lines (floodlib.py makes the
        server's text byte for byte) deflated once (from a fresh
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
  cat-c, cat-c-idle            build/cat_client straight to the server (no relay)
  cat-c-relay, cat-c-relay-idle   build/cat_client through the plain relay
The -status profiles put '#split', a counter and an action that counts the
flood's exit lines (about 6% of them) before the session, and the status line
  #status {HP <gauge 50 100 10 20 50> exits <gauge $exits 100000 10> $exits}
so the line is redrawn while the flood runs (at most every 50 ms); scrollback
is on (20 000 lines by default) in every quorle profile.
There is no cat reference for TLS or MCCP: the shared flood bench's TLS and MCCP
reference clients do not read their terminal, so they send no typed lines.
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
record per run (the fields of latency-bench.py's records, plus typed_at, relay,
relay_pings, layer, loadavg_1m).

Usage (from the project root, after building):
  bench/layered_latency.py [--profile PROFILE ...] [--count 300] [--runs 1]
                           [--interval 0.02] [--lines 20000] [--rate LINES_PER_S]
                           [--warmup 1] [--quorle-bin build/quorle] [--tf-bin tf5]
                           [--lost-after 5] [--seed 1] [--json-out FILE] [--bench-dir DIR]
                           [--flood-server CMD] [--relay-chunk 16384] [--mccp-level 1]
                           [--tls-relay-bin build/tls_relay] [--pty-drain-bin build/pty_drain]
                           [--cat-client-bin build/cat_client]
  bench/layered_latency.py --list
  e.g. bench/layered_latency.py --count 300 --runs 3          (every profile)
       bench/layered_latency.py --profile quorle-tls --profile tf-tls --count 50

The flood server is --flood-server CMD, else flood-server.py in --bench-dir, else in
$SHARED_BENCH_DIR, else in ../shared/bench under the current folder; nothing else is
taken from there. Loopback only; every wait is bounded.
"""
import argparse
import fcntl
import json
import math
import os
import re
import resource
import select
import shlex
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time
import zlib

import floodlib
import pty_client

IAC, DONT, DO, WILL, SB, SE, COMPRESS2 = 255, 254, 253, 251, 250, 240, 86
PING_RE = re.compile(rb"ping (\d+)")
TLS_RECORD = 4096           # TinyFugue 5 reads 4 KiB per wake-up (see the shared README)
DOWN_HIGH = 256 * 1024      # stop reading the server while this much waits for the client
MCCP_WAIT_S = 2.0
WOULD_BLOCK = (BlockingIOError, InterruptedError)
CLOCK = time.get_clock_info("monotonic").implementation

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
    a = ap.parse_args(argv)
    Relay(a).run()


# ------------------------------------------------------------------ the harness


def tf_rc(tls_world):
    """TinyFugue's start file: only what the run needs; the TLS world is named 'flood'."""
    lines = [
        "; generated by layered_latency.py",
        "/set max_trig=0",          # default 1000 per 10 s would switch triggers (borg) off
        "/set more=off",
        "/set hiliteattr=Cred",
        "/def -p1000 -t\"*FLOOD-END-MARKER*\" flood_end = /send flood-done",
        "/def -h\"DISCONNECT|CONFAIL\" flood_quit = /quit -y",
    ]
    if tls_world:
        lines.append("/addworld -x flood 127.0.0.1 {PORT}")
    return "\n".join(lines) + "\n"


def build_client(name, args, workdir):
    """The profile's client: argv ({PORT} is the relay's, or the server's without a layer), extra
    environment, the file whose {PORT} is filled in per run, and how it ends: 'self' when the
    server closes, 'sigterm' from the harness (quorle stays when its session closes)."""
    layer, _, kind = PROFILES[name]
    env = {"SSL_CERT_FILE": args.tls_files[0]} if layer == "tls" else {}
    if kind == "cat":
        return {"argv": [args.cat_client_bin, "127.0.0.1", "{PORT}"], "env": env, "end": "self"}
    if kind == "tf":
        rc = os.path.join(workdir, f"{name}.tfrc")
        with open(rc, "w") as f:
            f.write(tf_rc(layer == "tls"))
        where = ["flood"] if layer == "tls" else ["127.0.0.1", "{PORT}"]
        return {"argv": [args.tf_bin, f"-f{rc}"] + where, "env": env, "end": "self", "fill": rc}
    if not os.access(args.quorle_bin, os.X_OK):
        raise SystemExit(f"profile {name}: client binary '{args.quorle_bin}' not found or not "
                         "executable (build it, or pass --quorle-bin PATH)")
    commands = STATUS_COMMANDS if kind == "quorle-status" else []
    commands = commands + ["#action {FLOOD-END-MARKER} {flood-done}",
                           "#session {flood} {127.0.0.1 {PORT}" + (" tls}" if layer == "tls" else "}")]
    cmdfile = os.path.join(workdir, "flood.cmds")
    with open(cmdfile, "w") as f:
        f.write("\n".join(commands) + "\n")
    return {"argv": [args.quorle_bin, cmdfile], "env": env, "end": "sigterm", "fill": cmdfile}


def start_listener(cmd, what, wait, stdin=None):
    """Starts a program that prints 'LISTENING 127.0.0.1 PORT' first; returns it, the port and
    what it printed after that line."""
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=stdin)
    buf = b""
    end = time.monotonic() + wait
    while time.monotonic() < end:
        r, _, _ = select.select([p.stdout], [], [], 1.0)
        if r:
            d = os.read(p.stdout.fileno(), 4096)
            if not d:
                break
            buf += d
            if b"\n" in buf:
                line, _, rest = buf.partition(b"\n")
                w = line.decode(errors="replace").split()
                if w[:1] == ["LISTENING"]:
                    return p, int(w[2]), rest
        if p.poll() is not None:
            break
    p.kill()
    raise SystemExit(f"{what} did not start: " + p.stderr.read().decode(errors="replace"))


def start_flood_server(args, flood, prepacked):
    """The plain flood server in its keystroke-latency mode. A full-speed MCCP flood comes from
    the relay's prepacked loop; the server, told to stay idle, still times the pings."""
    cmd = args.flood_server + ["--port", "0", "--lines", str(args.lines), "--seed", str(args.seed),
                               "--conns", "1", "--timeout", str(args.timeout), "--accept-timeout", "60",
                               "--latency"]
    if not flood or prepacked:
        cmd.append("--idle")
    if args.rate:
        cmd += ["--rate", str(args.rate)]
    return start_listener(cmd, "the flood server", 120, stdin=subprocess.PIPE)


def start_relay(args, layer, port, prepacked):
    common = ["--upstream", str(port), "--relay-chunk", str(args.relay_chunk), "--timeout", str(args.timeout)]
    if layer == "tls":
        _, cert, key = args.tls_files
        cmd = [args.tls_relay_bin, "--record", str(TLS_RECORD), "--cert", cert, "--key", key] + common
    else:
        cmd = [sys.executable, os.path.abspath(__file__), "--relay", layer, "--mccp-level",
               str(args.mccp_level)] + common
    if prepacked:
        cmd += ["--prepacked", "--lines", str(args.lines), "--seed", str(args.seed)]
    return start_listener(cmd, "the relay", 30)


def relay_report(relay, buf):
    """The relay's JSON report (it ends once the server has closed), waited for at most 15 s."""
    try:
        out, err = relay.communicate(timeout=15)
    except subprocess.TimeoutExpired:
        relay.kill()
        out, err = relay.communicate(timeout=10)
    rep = None
    for line in (buf + out).split(b"\n"):
        if line.startswith(b"{"):
            rep = json.loads(line)
    if rep is None:
        rep = {"status": "no-report", "stderr": err.decode(errors="replace")[-500:]}
    return rep


def make_test_ca(d):
    """A throw-away CA and a server certificate for IP 127.0.0.1 (EC P-256, 2 days), made with the
    openssl command in folder d. Returns (ca.pem, server.pem, server.key)."""
    def openssl(*a):
        subprocess.run(["openssl", *a], check=True, capture_output=True, timeout=60)
    f = {k: os.path.join(d, k) for k in ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem", "ext")}
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", f["ca.key"], "-out", f["ca.pem"], "-days", "2",
            "-subj", "/CN=layered-latency throw-away CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *ec, "-keyout", f["server.key"], "-out", f["server.csr"], "-subj", "/CN=127.0.0.1")
    with open(f["ext"], "w") as fh:
        fh.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                 "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", f["server.csr"], "-CA", f["ca.pem"], "-CAkey", f["ca.key"],
            "-set_serial", "2", "-days", "2", "-extfile", f["ext"], "-out", f["server.pem"])
    return f["ca.pem"], f["server.pem"], f["server.key"]


class ServerOut:
    """The flood server's stdout: 'FLOOD-START t', 'PING k t' lines, then its JSON report."""

    def __init__(self, proc, buf):
        self.fd = proc.stdout.fileno()
        self.buf = buf
        self.start = None
        self.arrived = {}            # k -> arrival time (first arrival)
        self.report = None
        self.eof = False

    def read(self, timeout):
        """Waits at most timeout s for output and takes in what came."""
        if self.eof:
            time.sleep(max(0.0, min(timeout, 0.2)))
            return
        r, _, _ = select.select([self.fd], [], [], max(0.0, timeout))
        if not r:
            return
        d = os.read(self.fd, 65536)
        self.eof = not d
        self.buf += d
        while b"\n" in self.buf:
            line, _, self.buf = self.buf.partition(b"\n")
            w = line.decode(errors="replace").split()
            if w[:1] == ["FLOOD-START"]:
                self.start = float(w[1])
            elif w[:1] == ["PING"] and len(w) == 3:
                self.arrived.setdefault(int(w[1]), float(w[2]))
            elif line.startswith(b"{"):
                self.report = json.loads(line)


class Drain:
    """Reads the pty master at full speed in its own process (pty_drain), sharing it with the
    harness, which types the keys into it."""

    def __init__(self, binary, master):
        self.p = subprocess.Popen([binary], stdin=master, stdout=subprocess.PIPE, close_fds=True)
        self.bytes = 0

    def finish(self, timeout):
        try:
            out, _ = self.p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.p.kill()
            out, _ = self.p.communicate(timeout=10)
        for tok in out.decode(errors="replace").split():
            k, _, v = tok.partition("=")
            if k == "bytes":
                self.bytes = int(v)


def cpu_s(pid):
    """user + system CPU seconds of a running process, from /proc/PID/stat"""
    try:
        with open(f"/proc/{pid}/stat") as f:
            v = f.read().rsplit(")", 1)[1].split()
        return (int(v[11]) + int(v[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def pty_backlog(master):
    """output bytes waiting to be read from the pty master"""
    try:
        return struct.unpack("i", fcntl.ioctl(master, termios.FIONREAD, b"\0\0\0\0"))[0]
    except OSError:
        return None


def pct(sorted_vals, p):
    """nearest-rank percentile"""
    if not sorted_vals:
        return None
    return sorted_vals[max(0, math.ceil(p / 100 * len(sorted_vals)) - 1)]


def fill_port(path, port):
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.replace("{PORT}", str(port)))


class Run:
    """One run of one profile: server, relay (unless direct), client on a pty, drainer; the
    pings; then everything ended and the record made."""

    def __init__(self, name, args, run_no):
        self.name, self.args, self.run_no = name, args, run_no
        self.layer, self.flood, _ = PROFILES[name]
        # the full-speed MCCP flood is the relay's prepacked loop (see above)
        self.prepacked = self.layer == "mccp" and self.flood and not args.live_mccp and not args.rate
        self.exited = []                 # [(status, rusage)] once the client has ended
        self.typed, self.backlog, self.cpu = {}, [], {}

    def reap(self):
        if not self.exited:
            pid, st, ru = os.wait4(self.pid, os.WNOHANG)
            if pid:
                self.exited.append((st, ru))
        return bool(self.exited)

    def wait_until(self, t_end, done=lambda: False):
        while time.monotonic() < t_end and not done():
            self.srv.read(min(0.1, t_end - time.monotonic()))
            self.reap()

    def start(self, workdir):
        a = self.args
        self.prof = build_client(self.name, a, workdir)
        self.server, port, sbuf = start_flood_server(a, self.flood, self.prepacked)
        self.relay, self.relay_buf = None, b""
        if self.layer is not None:
            try:
                self.relay, port, self.relay_buf = start_relay(a, self.layer, port, self.prepacked)
            except BaseException:
                self.server.kill()
                raise
        self.argv = [x.replace("{PORT}", str(port)) for x in self.prof["argv"]]
        if self.prof.get("fill"):
            fill_port(self.prof["fill"], port)
        self.srv = ServerOut(self.server, sbuf)
        self.t_spawn = time.monotonic()
        self.pid, self.master = pty_client.spawn(self.argv[0], self.argv[1:], None, self.prof["env"])
        self.drain = Drain(a.pty_drain_bin, self.master)

    def ping(self):
        """Types 'ping <k>' + Enter every --interval s (counted from the previous one); notes the
        CPU of client, drainer and server meanwhile."""
        a = self.args
        pids = {"client": self.pid, "drain": self.drain.p.pid, "server": self.server.pid}
        c0, w0 = {k: cpu_s(p) for k, p in pids.items()}, time.monotonic()
        t_next = w0
        for k in range(1, a.count + 1):
            if self.srv.report is not None:          # the connection is gone
                break
            while t_next - time.monotonic() > 0:
                self.srv.read(t_next - time.monotonic())
            self.backlog.append(pty_backlog(self.master))     # before the key: its echo is not counted
            line = b"ping %d\r" % k
            t = time.monotonic()
            try:
                ok = os.write(self.master, line) == len(line)
            except OSError:                     # input full (client not reading) or pty gone
                ok = False
            if ok:
                self.typed[k] = t
            t_next = t + a.interval
        c1, w1 = {k: cpu_s(p) for k, p in pids.items()}, time.monotonic()
        self.cpu = {k: round(100 * (c1[k] - c0[k]) / (w1 - w0), 1)
                    if c0[k] is not None and c1[k] is not None else None for k in pids}

    def measure(self):
        """Returns the run's status so far: the client connects (bounded), the warm-up, the pings,
        then the stragglers: until every typed ping arrived, at most --lost-after s after the last."""
        a = self.args
        self.wait_until(self.t_spawn + 60, lambda: self.srv.start is not None or self.srv.report is not None
                        or self.exited)
        if self.srv.start is None:
            return "failed: no connection"
        self.wait_until(time.monotonic() + a.warmup, lambda: self.srv.report is not None)
        self.ping()
        if self.typed:
            self.wait_until(max(self.typed.values()) + a.lost_after,
                            lambda: self.srv.report is not None or all(k in self.srv.arrived for k in self.typed))
        return "ok"

    def end(self):
        """Stops the server (it closes the connection and reports), then the client: by itself
        (tf, cat: the server closed) or SIGTERM (quorle). Returns how the client ended."""
        try:
            self.server.stdin.write(b"stop\n")
            self.server.stdin.close()
        except OSError:
            pass
        self.wait_until(time.monotonic() + 15, lambda: self.srv.report is not None or self.srv.eof)
        ended_by = "itself"
        grace = 0.0 if self.prof["end"] == "sigterm" else self.args.grace
        self.wait_until(time.monotonic() + grace, self.reap)
        for sig, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, 10)):
            if self.reap():
                break
            os.kill(self.pid, sig)
            ended_by = sig.name[3:]
            self.wait_until(time.monotonic() + wait, self.reap)
        if not self.exited:
            self.exited.append(os.wait4(self.pid, 0)[1:])
        self.drain.finish(timeout=15)
        try:
            os.close(self.master)
        except OSError:
            pass
        try:
            self.server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait(timeout=10)
        return ended_by

    def record(self, status, ended_by):
        a = self.args
        report = self.srv.report or {"status": "no-report"}
        if status == "ok" and report.get("status") != "ok":
            status = report.get("status")
        if status == "ok" and report.get("clock") != CLOCK:
            status = f"failed: clocks differ ({report.get('clock')} vs {CLOCK})"
        lat = {}
        for k, t in self.typed.items():
            arrived = self.srv.arrived.get(k)
            if arrived is not None and arrived - t <= a.lost_after:
                lat[k] = (arrived - t) * 1000.0
        vals = sorted(lat.values())
        st, ru = self.exited[0]
        bl = sorted(b for b in self.backlog if b is not None)
        return {
            "mode": "latency", "profile": self.name, "run": self.run_no, "flood": self.flood, "rate": a.rate,
            "count": a.count, "interval_s": a.interval, "lines": a.lines, "seed": a.seed,
            "cols": 80, "rows": 24, "clock": CLOCK,
            "status": status,
            "latency_ms": {"p50": pct(vals, 50), "p90": pct(vals, 90), "p99": pct(vals, 99),
                           "max": vals[-1] if vals else None},
            "typed": len(self.typed), "arrived": len(lat), "lost": a.count - len(lat),
            # per ping k = 1..count: latency in ms, None if lost (or not typed)
            "latencies_ms": [round(lat[k], 3) if k in lat else None for k in range(1, a.count + 1)],
            "pty_backlog": self.backlog,
            # output bytes waiting in the pty just before each ping (the master holds at most 4095)
            "pty_backlog_bytes": {"median": pct(bl, 50), "p90": pct(bl, 90), "max": pct(bl, 100)},
            "cpu_pct_during_pings": self.cpu,
            "server": report,
            "client_cpu_user_s": round(ru.ru_utime, 3), "client_cpu_sys_s": round(ru.ru_stime, 3),
            "client_exit": os.waitstatus_to_exitcode(st),
            "client_ended_by": ended_by,
            "pty_bytes": self.drain.bytes,
            "wall_s": round(time.monotonic() - self.t_spawn, 3),
            "argv": self.argv,
            # when each ping was typed: splits its time at the relay (split_times)
            "typed_at": dict(self.typed),
        }

    def go(self):
        workdir = tempfile.mkdtemp(prefix="layered-latency.")
        try:
            self.start(workdir)
            status = self.measure()
            rec = self.record(status, self.end())
        finally:
            shutil.rmtree(workdir, ignore_errors=True)
        return rec


def run_profile(name, args, run_no):
    load0 = os.getloadavg()[0]
    run = Run(name, args, run_no)
    rec = run.go()
    rep = relay_report(run.relay, run.relay_buf) if run.relay is not None else None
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
                             "the clock is no longer read right before typing")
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
                    help="where the default flood server is: the shared bench folder (default: "
                         "$SHARED_BENCH_DIR, else ../shared/bench)")
    ap.add_argument("--flood-server", metavar="CMD",
                    help="the flood server's command, to which the harness adds its options "
                         "(default: python3 BENCH_DIR/flood-server.py)")
    ap.add_argument("--pty-drain-bin", default=os.path.join("build", "pty_drain"),
                    help="the terminal drainer built with the project (default: build/pty_drain)")
    ap.add_argument("--cat-client-bin", default=os.path.join("build", "cat_client"),
                    help="the reference client built with the project (default: build/cat_client)")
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
    if any(PROFILES[p][2] == "tf" for p in profiles) and not shutil.which(args.tf_bin):
        ap.error(f"{args.tf_bin} not found: install TinyFugue (tf5), give --tf-bin, or leave out the tf "
                 "profiles")
    needed = [(args.pty_drain_bin, "--pty-drain-bin")]
    if any(PROFILES[p][2] == "cat" for p in profiles):
        needed.append((args.cat_client_bin, "--cat-client-bin"))
    for path, option in needed:
        if not os.access(path, os.X_OK):
            ap.error(f"{path} not found: build the project (its bench targets) or give {option}")
    if args.flood_server:
        args.flood_server = shlex.split(args.flood_server)
    else:
        default = os.path.join(args.bench_dir, "flood-server.py")
        if not os.path.isfile(default):
            ap.error(f"{default} not found: give --bench-dir or --flood-server")
        args.flood_server = [sys.executable, default]
    args.grace = 10.0
    args.timeout = 120 + args.warmup + args.count * args.interval * 2 + args.lost_after
    ca_dir = tempfile.mkdtemp(prefix="layered-latency-ca.")
    recs = []
    try:
        args.tls_files = make_test_ca(ca_dir)
        for run in range(1, args.runs + 1):
            for prof in profiles:
                rec = run_profile(prof, args, run)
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
    summary = print_table(recs, args)
    print_targets(summary)


def print_table(recs, args):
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
        p = pct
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
