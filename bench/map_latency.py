#!/usr/bin/env python3
"""Keystroke latency under a flood that reports a room by GMCP with every 10th line.

The shared latency bench's server sends no GMCP, so this bench has a server of its own (this
same file started with --serve, a separate process, so it shares no interpreter lock with the
harness). It listens on 127.0.0.1, takes one connection, sends IAC WILL GMCP and, once the client
answers IAC DO GMCP (within 5 s), floods: the shared flood's N lines (floodlib.py from
--bench-dir, the text of the shared flood server) over and over at full speed, with a
`Room.Info` message after every --every lines. The rooms walk a grid of --grid x --grid rooms
(in areas of 50 x 50) at random, out and back, so the map grows while the walk finds new rooms
and the same rooms come back, reported again as they are. --every 0 sends no Room.Info (GMCP is
still negotiated): the comparison.

The client runs on a fresh 80x24 pty (bench/pty_client.py) with its own HOME and XDG_DATA_HOME, so
its map is a fresh database; build/pty_drain reads the pty at full speed. After the connection
and --warmup s, the harness types 'ping k' + Enter every --interval s (k = 1..--count); the
server notes when each line 'ping k' arrives (time.monotonic() after its recv, the harness's
before its write: one clock). A ping not there --lost-after s after it was typed is lost.

Usage (from the project root, after building):
  taskset -c 12,13 python3 bench/map_latency.py --bench-dir /work/shared/bench [--runs 3]
      [--count 300] [--interval 0.02] [--lines 20000] [--every 10] [--grid 300]
      [--profile rooms|plain ...] [--quorle-bin build/quorle] [--json-out FILE]
Profiles: rooms (Room.Info with every --every-th line), plain (none); interleaved over --runs.
Loopback only; every wait is bounded.
"""
import argparse
import json
import math
import os
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pty_client  # noqa: E402

IAC, DONT, DO, WILL, SB, SE, GMCP = 255, 254, 253, 251, 250, 240, 201
AREA_SIDE = 50
PING_RE = re.compile(rb"ping (\d+)")
GROUPS_PER_SEND = 64          # line groups (each with its report) put together per send


# ---- the server -------------------------------------------------------------------------------

def grid_walk(grid, steps, seed):
    """A random walk on the grid from its middle, `steps` long, then back the same way, so the
    loop closes where it began. Cells as (x, y)."""
    rng = random.Random(seed)
    x = y = grid // 2
    cells = [(x, y)]
    for _ in range(steps - 1):
        dx, dy = rng.choice(((1, 0), (-1, 0), (0, 1), (0, -1)))
        if 0 <= x + dx < grid and 0 <= y + dy < grid:
            x, y = x + dx, y + dy
        cells.append((x, y))
    return cells + cells[-2:0:-1]


def room_info(grid, x, y):
    num = y * grid + x + 1
    exits = {}
    for d, dx, dy in (("n", 0, 1), ("s", 0, -1), ("e", 1, 0), ("w", -1, 0)):
        if 0 <= x + dx < grid and 0 <= y + dy < grid:
            exits[d] = (y + dy) * grid + x + dx + 1
    area = f"Area {x // AREA_SIDE}-{y // AREA_SIDE}"
    info = {"num": num, "name": f"Field {x},{y}", "area": area, "environment": "field",
            "coords": {"x": x, "y": y, "z": 0}, "exits": exits}
    return bytes([IAC, SB, GMCP]) + b"Room.Info " + json.dumps(info).encode() + bytes([IAC, SE])


def flood_groups(args):
    """The flood's N lines in groups of --every lines (10 with --every 0)."""
    import floodlib  # from --bench-dir
    payload = floodlib.generate_payload(args.lines, args.seed)
    text = payload[:len(payload) - len(floodlib.MARKER) - 2]     # the N lines, no marker
    lines = text.split(b"\r\n")[:-1]
    size = args.every or 10
    return [b"".join(ln + b"\r\n" for ln in lines[i:i + size]) for i in range(0, len(lines), size)]


class Stream:
    """The looped flood: group g of the lines, then the walk's next report."""

    def __init__(self, args):
        self.groups = flood_groups(args)
        cells = grid_walk(args.grid, args.walk, args.seed) if args.every else []
        made = {cell: room_info(args.grid, *cell) for cell in set(cells)}
        self.reports = [made[cell] for cell in cells]
        self.rooms = len(made)
        self.g = 0

    def next_chunk(self):
        parts = []
        for _ in range(GROUPS_PER_SEND):
            parts.append(self.groups[self.g % len(self.groups)])
            if self.reports:
                parts.append(self.reports[self.g % len(self.reports)])
            self.g += 1
        return b"".join(parts)


def wait_for_do(conn, wait):
    """Sends IAC WILL GMCP; True once the client answers IAC DO GMCP within `wait` s."""
    conn.sendall(bytes([IAC, WILL, GMCP]))
    buf, end = b"", time.monotonic() + wait
    while bytes([IAC, DO, GMCP]) not in buf:
        left = end - time.monotonic()
        if left <= 0 or bytes([IAC, DONT, GMCP]) in buf:
            return False
        r, _, _ = select.select([conn], [], [], left)
        if r:
            d = conn.recv(4096)
            if not d:
                return False
            buf += d
    return True


def serve(args):
    sys.path.insert(0, args.bench_dir)
    stream = Stream(args)
    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ls.bind(("127.0.0.1", 0))
    ls.listen(1)
    print(f"LISTENING {ls.getsockname()[1]} rooms={stream.rooms}", flush=True)
    r, _, _ = select.select([ls], [], [], 60)
    if not r:
        print(json.dumps({"status": "no-client"}), flush=True)
        return
    conn, _ = ls.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if not wait_for_do(conn, 5.0):
        print(json.dumps({"status": "gmcp-not-negotiated"}), flush=True)
        return
    conn.setblocking(False)
    t0 = time.monotonic()
    print(f"FLOOD-START {t0:.6f}", flush=True)
    ctl = sys.stdin.fileno()
    pending, sent, rbuf, status = memoryview(b""), 0, b"", "ok"
    while time.monotonic() - t0 < args.timeout:
        if not pending:
            pending = memoryview(stream.next_chunk())
        r, w, _ = select.select([conn, ctl], [conn], [], 1.0)
        if w:
            try:
                k = conn.send(pending)
                pending, sent = pending[k:], sent + k
            except BlockingIOError:
                pass
            except OSError:
                status = "client-closed-early"
                break
        if conn in r:
            try:
                d = conn.recv(65536)
            except BlockingIOError:
                d = None
            except OSError:
                d = b""
            t = time.monotonic()
            if d == b"":
                status = "client-closed-early"
                break
            if d:
                *lines, rbuf = (rbuf + d).split(b"\n")
                rbuf = rbuf[-4096:]
                for ln in lines:
                    m = PING_RE.search(ln)
                    if m:
                        print(f"PING {int(m.group(1))} {t:.6f}", flush=True)
        if ctl in r:
            d = os.read(ctl, 256)
            if not d or b"stop" in d:
                break
    else:
        status = "timeout"
    dur = time.monotonic() - t0
    conn.close()
    groups = stream.g - (GROUPS_PER_SEND if pending else 0)
    lines = sum(g.count(b"\n") for g in stream.groups) * groups // len(stream.groups)
    print(json.dumps({"status": status, "bytes": sent, "duration_s": round(dur, 3),
                      "lines_per_s": round(lines / dur), "reports": groups if stream.reports else 0,
                      "rooms_in_walk": stream.rooms,
                      "clock": time.get_clock_info("monotonic").implementation}), flush=True)


# ---- the harness ------------------------------------------------------------------------------

class ServerOut:
    def __init__(self, proc):
        self.fd = proc.stdout.fileno()
        self.buf = b""
        self.port = self.start = self.report = None
        self.arrived = {}
        self.eof = False

    def read(self, timeout):
        if self.eof:
            time.sleep(max(0.0, min(timeout, 0.05)))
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
            if w[:1] == ["LISTENING"]:
                self.port = int(w[1])
            elif w[:1] == ["FLOOD-START"]:
                self.start = float(w[1])
            elif w[:1] == ["PING"] and len(w) == 3:
                self.arrived.setdefault(int(w[1]), float(w[2]))
            elif line.startswith(b"{"):
                self.report = json.loads(line)


def cpu_s(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            v = f.read().rsplit(")", 1)[1].split()
        return (int(v[11]) + int(v[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def pct(vals, p):
    return vals[max(0, math.ceil(p / 100 * len(vals)) - 1)] if vals else None


class Run:
    def __init__(self, profile, args):
        self.args, self.profile = args, profile
        self.exited = None
        self.typed = {}

    def reap(self):
        if self.exited is None:
            pid, st, ru = os.wait4(self.pid, os.WNOHANG)
            if pid:
                self.exited = (st, ru)
        return self.exited is not None

    def wait_until(self, t_end, done=lambda: False):
        while time.monotonic() < t_end and not done():
            self.srv.read(min(0.05, t_end - time.monotonic()))
            if hasattr(self, "pid"):
                self.reap()

    def start(self, home):
        a = self.args
        cmd = [sys.executable, os.path.abspath(__file__), "--serve", "--bench-dir", a.bench_dir,
               "--lines", str(a.lines), "--seed", str(a.seed), "--grid", str(a.grid),
               "--walk", str(a.walk), "--every", str(a.every if self.profile == "rooms" else 0),
               "--timeout", str(a.timeout)]
        self.server = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.srv = ServerOut(self.server)
        self.wait_until(time.monotonic() + 120, lambda: self.srv.port is not None or self.srv.eof)
        if self.srv.port is None:
            raise SystemExit("the server did not start")
        cmds = os.path.join(home, "flood.cmds")
        with open(cmds, "w") as f:
            f.write(f"#session {{flood}} {{127.0.0.1 {self.srv.port}}}\n")
        env = {"XDG_DATA_HOME": os.path.join(home, "data")}
        self.pid, self.master = pty_client.spawn(os.path.abspath(a.quorle_bin), [cmds], home, env)
        self.drain = subprocess.Popen([a.pty_drain_bin], stdin=self.master,
                                      stdout=subprocess.DEVNULL, close_fds=True)

    def ping(self):
        a = self.args
        pids = {"client": self.pid, "server": self.server.pid}
        c0, w0 = {k: cpu_s(p) for k, p in pids.items()}, time.monotonic()
        t_next = w0
        for k in range(1, a.count + 1):
            if self.srv.report is not None:
                break
            while t_next - time.monotonic() > 0:
                self.srv.read(t_next - time.monotonic())
            line = b"ping %d\r" % k
            t = time.monotonic()
            try:
                if os.write(self.master, line) == len(line):
                    self.typed[k] = t
            except OSError:
                pass
            t_next = t + a.interval
        c1, w1 = {k: cpu_s(p) for k, p in pids.items()}, time.monotonic()
        self.cpu = {k: round(100 * (c1[k] - c0[k]) / (w1 - w0)) if c0[k] is not None and
                    c1[k] is not None else None for k in pids}

    def end(self):
        try:
            self.server.stdin.write(b"stop\n")
            self.server.stdin.close()
        except OSError:
            pass
        self.wait_until(time.monotonic() + 15, lambda: self.srv.report is not None or self.srv.eof)
        for sig in (signal.SIGTERM, signal.SIGKILL):
            if self.reap():
                break
            os.kill(self.pid, sig)
            self.wait_until(time.monotonic() + 10, self.reap)
        if self.exited is None:
            self.exited = os.wait4(self.pid, 0)[1:]
        try:
            self.drain.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.drain.kill()
            self.drain.wait(timeout=10)
        os.close(self.master)
        try:
            self.server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait(timeout=10)

    def go(self):
        a = self.args
        home = tempfile.mkdtemp(prefix="map-latency.")
        status = "ok"
        self.cpu = {}
        try:
            self.start(home)
            self.wait_until(time.monotonic() + 60, lambda: self.srv.start is not None or
                            self.srv.report is not None or self.exited is not None)
            if self.srv.start is None:
                status = "failed: no flood"
            else:
                self.wait_until(time.monotonic() + a.warmup, lambda: self.srv.report is not None)
                self.ping()
                if self.typed:
                    self.wait_until(max(self.typed.values()) + a.lost_after,
                                    lambda: all(k in self.srv.arrived for k in self.typed))
            self.end()
            rooms = map_rooms(home)
        finally:
            shutil.rmtree(home, ignore_errors=True)
        report = self.srv.report or {"status": "no-report"}
        if status == "ok":
            status = report.get("status")
        lat = sorted((self.srv.arrived[k] - t) * 1000 for k, t in self.typed.items()
                     if k in self.srv.arrived and self.srv.arrived[k] - t <= a.lost_after)
        return {"profile": self.profile, "status": status, "latencies_ms": lat,
                "lost": a.count - len(lat), "server": report, "cpu_pct": self.cpu,
                "map_rooms": rooms, "load": os.getloadavg()[0]}


def map_rooms(home):
    """Rooms in the client's map database after the run (None when there is none)."""
    maps = os.path.join(home, "data", "quorle", "maps")
    try:
        names = [n for n in os.listdir(maps) if n.endswith(".db")]
    except OSError:
        return None
    if not names:
        return None
    import sqlite3
    db = sqlite3.connect(os.path.join(maps, names[0]))
    try:
        return db.execute("SELECT count(*) FROM rooms").fetchone()[0]
    finally:
        db.close()


def fmt(v):
    return "-" if v is None else f"{v:.2f}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--serve", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--bench-dir", default=os.environ.get("SHARED_BENCH_DIR", os.path.join("..", "shared", "bench")))
    ap.add_argument("--profile", action="append", choices=["rooms", "plain"])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("--interval", type=float, default=0.02)
    ap.add_argument("--lines", type=int, default=20000)
    ap.add_argument("--every", type=int, default=10)
    ap.add_argument("--grid", type=int, default=300)
    ap.add_argument("--walk", type=int, default=100000, help="steps of the walk out (then back)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--warmup", type=float, default=1.0)
    ap.add_argument("--lost-after", type=float, default=5.0)
    ap.add_argument("--timeout", type=float, default=300.0)
    ap.add_argument("--quorle-bin", default=os.environ.get("QUORLE_BIN", os.path.join("build", "quorle")))
    ap.add_argument("--pty-drain-bin", default=os.path.join("build", "pty_drain"))
    ap.add_argument("--json-out")
    args = ap.parse_args()
    if args.serve:
        serve(args)
        return
    if not os.path.exists(os.path.join(args.bench_dir, "floodlib.py")):
        ap.error(f"no floodlib.py in {args.bench_dir}: give --bench-dir")
    profiles = args.profile or ["rooms", "plain"]
    recs = []
    for run in range(1, args.runs + 1):
        for prof in profiles:
            rec = Run(prof, args).go()
            rec["run"] = run
            recs.append(rec)
            L, s = rec["latencies_ms"], rec["server"]
            print(f"{prof:6s} run {run}: status={rec['status']} p50={fmt(pct(L, 50))} "
                  f"p99={fmt(pct(L, 99))} max={fmt(L[-1] if L else None)} ms lost={rec['lost']} "
                  f"lines/s={s.get('lines_per_s')} reports={s.get('reports')} "
                  f"map rooms={rec['map_rooms']} cpu%={rec['cpu_pct']} load={rec['load']:.1f}",
                  flush=True)
            if args.json_out:
                with open(args.json_out, "a") as f:
                    f.write(json.dumps(rec) + "\n")
    print(f"\nK={args.count} pings x {args.runs} runs, flood of {args.lines} lines looped at full "
          f"speed, Room.Info after every {args.every} lines (rooms) or none (plain)")
    print(f"{'profile':8s} {'ok':>5s} {'p50':>7s} {'p90':>7s} {'p99':>7s} {'max':>7s} {'lost':>5s}")
    for prof in profiles:
        mine = [r for r in recs if r["profile"] == prof]
        ok = [r for r in mine if r["status"] == "ok"]
        vals = sorted(v for r in ok for v in r["latencies_ms"])
        print(f"{prof:8s} {len(ok):2d}/{len(mine):<2d} {fmt(pct(vals, 50)):>7s} {fmt(pct(vals, 90)):>7s} "
              f"{fmt(pct(vals, 99)):>7s} {fmt(vals[-1] if vals else None):>7s} "
              f"{sum(r['lost'] for r in ok):5d}")


if __name__ == "__main__":
    main()
