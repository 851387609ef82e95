#!/usr/bin/env python3
"""Echo latency under a flood: a key typed on the client's terminal -> its echo on that terminal.

The server is the shared flood server in its looping mode (`flood-server.py --latency` from
--bench-dir, run as a command), which sends the flood's N lines over and over at full speed (or --rate lines/s). The
client runs on a fresh 80x24 pty (bench/pty_client.py for quorle); this harness reads the pty
master itself, as fast as it can, so the terminal is never what holds the client up.

Once the client is connected, plus --warmup s, the harness types one marker character every
--interval s (--count of them), each one a character the flood never contains, rotating over
"@%&+" so a redraw of an earlier marker cannot pass for the new one. Latency = the moment the
marker is first read back from the pty - the moment it was written into the master (both
time.monotonic()). Once seen, a DEL erases it from the typed line again. A marker not seen
within --lost-after s counts as lost.

Profiles:
  quorle-plain   quorle, '#session {flood} {127.0.0.1 PORT}' from a command file
  quorle-split   the same after '#split' (echo written at the input row)
  tf-visual      TinyFugue 5 (--tf-bin, default tf5) in its visual mode, if installed
Profiles run interleaved over --runs; per profile it prints p50/p90/p99/max in ms over all
runs' keys, the keys lost, and the flood MB/s the client took meanwhile.

Usage (from the project root, after building):
  taskset -c 12,13 python3 bench/echo_latency.py --bench-dir /work/shared/bench --runs 3
  ... --profile tf-visual          (TinyFugue as a yardstick)
  ... --read-rate 5                (a terminal that takes 5 MB/s)
  ... --quorle-bin /path/to/other/quorle
Loopback only; every wait is bounded.
"""
import argparse
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pty_client  # noqa: E402

MARKERS = b"@%&+"
DEL = b"\x7f"


def start_server(args):
    cmd = [sys.executable, args.flood_server, "--port", "0", "--lines", str(args.lines),
           "--conns", "1", "--latency", "--timeout", str(args.timeout),
           "--accept-timeout", "30"]
    if args.rate:
        cmd += ["--rate", str(args.rate)]
    server = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    line = read_server_line(server, b"LISTENING", time.monotonic() + 120)
    if line is None:
        server.kill()
        raise SystemExit("flood-server did not start")
    return server, int(line.split()[2])


def read_server_line(server, prefix, deadline):
    """The server's next stdout line starting with prefix, or None by the deadline."""
    fd = server.stdout.fileno()
    buf = getattr(server, "pending", b"")
    while True:
        while b"\n" in buf:
            line, _, buf = buf.partition(b"\n")
            if line.startswith(prefix):
                server.pending = buf
                return line.decode()
        left = deadline - time.monotonic()
        if left <= 0:
            server.pending = buf
            return None
        r, _, _ = select.select([fd], [], [], min(left, 0.2))
        if r:
            data = os.read(fd, 65536)
            if not data:
                server.pending = buf
                return None
            buf += data


def spawn_client(profile, args, port, home):
    if profile.startswith("quorle"):
        cmdfile = os.path.join(home, "flood.cmds")
        with open(cmdfile, "w") as f:
            if profile == "quorle-split":
                f.write("#split\n")
            f.write(f"#session {{flood}} {{127.0.0.1 {port}}}\n")
        return pty_client.spawn(os.path.abspath(args.quorle_bin), [cmdfile], home)
    rc = os.path.join(home, "bench.tfrc")
    with open(rc, "w") as f:
        f.write("/set max_trig=0\n/visual on\n")
    return pty_client.spawn(shutil.which(args.tf_bin), [f"-f{rc}", "127.0.0.1", str(port)], home)


class Terminal:
    """Reads the pty master as it comes; counts bytes and finds markers in what arrives."""

    def __init__(self, master, read_rate):
        self.master = master
        self.bytes = 0
        self.open = True
        self.rate = read_rate * 1e6 if read_rate else None  # bytes/s, None: as fast as it can
        self.since = time.monotonic()

    def read(self, wait):
        """Reads what is there (waiting at most `wait` s for the first bytes); returns it."""
        limit = 1 << 20
        if self.rate:
            # A slow terminal: reads only what the rate allows so far, in small pieces.
            allowed = int(self.rate * (time.monotonic() - self.since)) - self.bytes
            if allowed <= 0:
                time.sleep(min(wait, -allowed / self.rate + 0.0005))
                return b""
            limit = min(4096, allowed)
        r, _, _ = select.select([self.master], [], [], wait)
        if not r:
            if self.rate:
                self.since = time.monotonic() - self.bytes / self.rate  # no credit for idle time
            return b""
        chunks = []
        for _ in range(1 if self.rate else 64):  # bounded per call
            try:
                data = os.read(self.master, limit)
            except BlockingIOError:
                break
            except OSError:  # EIO: the client is gone
                self.open = False
                break
            if not data:
                self.open = False
                break
            chunks.append(data)
        data = b"".join(chunks)
        self.bytes += len(data)
        return data

    def drain_for(self, seconds):
        end = time.monotonic() + seconds
        while self.open and time.monotonic() < end:
            self.read(min(0.05, max(0.0, end - time.monotonic())))

    def time_echo(self, key, lost_after):
        """Types key; returns seconds until it is read back, or None when lost."""
        os.write(self.master, key)
        start = time.monotonic()
        while self.open:
            left = start + lost_after - time.monotonic()
            if left <= 0:
                return None
            if key in self.read(min(left, 0.05)):
                return time.monotonic() - start
        return None


def run_once(profile, args):
    home = tempfile.mkdtemp(prefix="echo-latency.")
    server, port = start_server(args)
    pid, master = spawn_client(profile, args, port, home)
    term = Terminal(master, args.read_rate)
    latencies, lost, flood_bytes, flood_s = [], 0, 0, 0.0
    try:
        deadline = time.monotonic() + 30
        started = None
        while started is None and time.monotonic() < deadline and term.open:
            term.read(0.05)
            started = read_server_line(server, b"FLOOD-START", time.monotonic() + 0.01)
        if started is None:
            return {"profile": profile, "status": "no connection", "latencies": [], "lost": 0}
        term.drain_for(args.warmup)
        t0, b0 = time.monotonic(), term.bytes
        for k in range(args.count):
            next_key = time.monotonic() + args.interval
            seen = term.time_echo(bytes([MARKERS[k % len(MARKERS)]]), args.lost_after)
            if seen is None:
                lost += 1
            else:
                latencies.append(seen * 1000.0)
            os.write(master, DEL)
            term.drain_for(max(0.0, next_key - time.monotonic()))
        flood_s, flood_bytes = time.monotonic() - t0, term.bytes - b0
    finally:
        stop(pid, master, server, home)
    return {"profile": profile, "status": "ok", "latencies": latencies, "lost": lost,
            "MB_per_s": flood_bytes / flood_s / 1e6 if flood_s else 0.0}


def stop(pid, master, server, home):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            break
        end = time.monotonic() + 5
        while time.monotonic() < end:
            try:
                os.read(master, 1 << 20)  # a client blocked on a full terminal must see its end
            except OSError:
                pass
            if os.waitpid(pid, os.WNOHANG)[0]:
                break
            time.sleep(0.01)
        else:
            continue
        break
    os.close(master)
    try:
        server.stdin.write(b"stop\n")
        server.stdin.close()
    except OSError:
        pass
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait(timeout=10)
    shutil.rmtree(home, ignore_errors=True)


def percentile(sorted_values, p):
    return sorted_values[min(len(sorted_values) - 1, int(round(p / 100.0 * (len(sorted_values) - 1))))]


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--profile", action="append",
                    choices=["quorle-plain", "quorle-split", "tf-visual"])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--count", type=int, default=200, help="keys per run")
    ap.add_argument("--interval", type=float, default=0.02, help="seconds between keys")
    ap.add_argument("--warmup", type=float, default=1.0)
    ap.add_argument("--lost-after", type=float, default=5.0)
    ap.add_argument("--lines", type=int, default=20000, help="flood lines, sent over and over")
    ap.add_argument("--rate", type=float, help="flood lines/s (default: full speed)")
    ap.add_argument("--read-rate", type=float,
                    help="MB/s the terminal reads at most, as a slow terminal (default: all it can)")
    ap.add_argument("--timeout", type=float, default=120.0, help="server's bound per run, s")
    ap.add_argument("--quorle-bin", default=os.path.join("build", "quorle"))
    ap.add_argument("--tf-bin", default="tf5")
    ap.add_argument("--bench-dir",
                    default=os.environ.get("SHARED_BENCH_DIR", os.path.join("..", "shared", "bench")),
                    help="where the shared flood-server.py is (default $SHARED_BENCH_DIR, else"
                         " ../shared/bench)")
    args = ap.parse_args()
    args.flood_server = os.path.join(args.bench_dir, "flood-server.py")
    if not os.path.isfile(args.flood_server):
        ap.error(f"{args.flood_server} not found: give --bench-dir")
    profiles = args.profile or ["quorle-plain", "quorle-split"]
    if "tf-visual" in profiles and not shutil.which(args.tf_bin):
        raise SystemExit(f"tf-visual: {args.tf_bin} not found")
    results = {p: [] for p in profiles}
    for run in range(1, args.runs + 1):
        for profile in profiles:
            rec = run_once(profile, args)
            results[profile].append(rec)
            lat = sorted(rec["latencies"])
            med = f"{statistics.median(lat):.2f}" if lat else "-"
            print(f"{profile:14s} run {run}: {rec['status']} keys={len(lat)} lost={rec['lost']} "
                  f"p50={med}ms MB/s={rec.get('MB_per_s', 0):.1f}", flush=True)
    print()
    print(f"keys every {args.interval * 1000:.0f} ms under a flood of {args.lines} lines looped"
          f" {'at ' + str(args.rate) + ' lines/s' if args.rate else 'at full speed'},"
          f" terminal reading {str(args.read_rate) + ' MB/s' if args.read_rate else 'all it can'}")
    print(f"{'profile':14s} {'keys':>5s} {'lost':>5s} {'p50 ms':>8s} {'p90 ms':>8s} "
          f"{'p99 ms':>8s} {'max ms':>8s} {'MB/s':>6s}")
    for profile, recs in results.items():
        lat = sorted(x for r in recs for x in r["latencies"])
        lost = sum(r["lost"] for r in recs)
        rate = statistics.median(r.get("MB_per_s", 0.0) for r in recs)
        if not lat:
            print(f"{profile:14s} {0:5d} {lost:5d}  no echo seen")
            continue
        print(f"{profile:14s} {len(lat):5d} {lost:5d} {percentile(lat, 50):8.2f} "
              f"{percentile(lat, 90):8.2f} {percentile(lat, 99):8.2f} {lat[-1]:8.2f} {rate:6.1f}")


if __name__ == "__main__":
    main()
