#!/usr/bin/env python3
"""Memory of the client with many idle sessions.

Starts a loopback server that greets every connection with one line and then stays silent,
runs the real client on an 80x24 pseudo-terminal with a command file that opens the sessions,
waits until every session is connected and the screen has gone quiet, and reads the client's
peak (VmHWM) and current (VmRSS) resident size from /proc. Runs with one session too, so the
cost of each further session shows.

Usage: python3 bench/idle_sessions_bench.py [--sessions N] [--runs R] [--quorle-bin PATH]
"""

import argparse
import errno
import os
import select
import signal
import socket
import statistics
import sys
import tempfile
import time

import pty_client

WELCOME = b"Welcome to the idle benchmark server.\r\n"


class Rig:
    """A listening socket, its connections and a client on a pty, all served by pump()."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(512)
        self.listener.setblocking(False)
        self.port = self.listener.getsockname()[1]
        self.connections = []
        self.master = -1
        self.pid = -1
        self.screen_bytes = 0
        self.last_output = time.monotonic()
        self.status = None

    def start_client(self, binary, arguments, home):
        self.pid, self.master = pty_client.spawn(binary, arguments, home)
        self.last_output = time.monotonic()

    def pump(self, timeout):
        """Serves whatever is ready within `timeout` seconds: new connections, bytes from the
        client's sessions (dropped), and the client's screen output (counted)."""
        readers = [self.listener] + self.connections
        if self.master >= 0:
            readers.append(self.master)
        ready, _, _ = select.select(readers, [], [], timeout)
        for r in ready:
            if r is self.listener:
                while True:
                    try:
                        conn, _ = self.listener.accept()
                    except BlockingIOError:
                        break
                    conn.setblocking(False)
                    try:
                        conn.send(WELCOME)
                    except OSError:
                        pass
                    self.connections.append(conn)
            elif r == self.master:
                try:
                    data = os.read(self.master, 65536)
                except OSError as e:
                    # EIO: the client has gone and the pty has no reader on the other side.
                    if e.errno not in (errno.EAGAIN, errno.EIO):
                        raise
                    data = b""
                    if e.errno == errno.EIO:
                        os.close(self.master)
                        self.master = -1
                if data:
                    self.screen_bytes += len(data)
                    self.last_output = time.monotonic()
            else:
                try:
                    data = r.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    self.connections.remove(r)
                    r.close()

    def reap(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = status
        return self.status is not None

    def wait_for(self, condition, timeout):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                return False
            self.pump(0.05)
        return True

    def close(self):
        for c in self.connections:
            c.close()
        self.listener.close()
        if self.master >= 0:
            os.close(self.master)


def memory_of(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                values[key] = int(rest.split()[0])  # kB
    return values


def measure(binary, sessions, quiet_seconds, timeout):
    rig = Rig()
    with tempfile.TemporaryDirectory(prefix="quorle_idle_") as home:
        path = os.path.join(home, "sessions.qrl")
        with open(path, "w") as f:
            for i in range(sessions):
                f.write(f"#session {{s{i}}} {{127.0.0.1 {rig.port}}}\n")
        rig.start_client(binary, [path], home)
        try:
            if not rig.wait_for(lambda: len(rig.connections) >= sessions or rig.reap(), timeout):
                raise RuntimeError(f"only {len(rig.connections)} of {sessions} sessions connected")
            if rig.reap():
                raise RuntimeError("the client ended early")
            # Idle: every session connected and nothing drawn for a while.
            if not rig.wait_for(
                lambda: time.monotonic() - rig.last_output >= quiet_seconds, timeout
            ):
                raise RuntimeError("the screen did not go quiet")
            memory = memory_of(rig.pid)
            memory["screen"] = rig.screen_bytes
            memory["connected"] = len(rig.connections)
        finally:
            if not rig.reap():
                os.kill(rig.pid, signal.SIGTERM)
                if not rig.wait_for(rig.reap, 5.0):
                    os.kill(rig.pid, signal.SIGKILL)
                    rig.wait_for(rig.reap, 5.0)
            rig.close()
    return memory


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sessions", type=int, default=100)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument(
        "--quorle-bin", default=os.path.join(here, "..", "build", "quorle"), help="client binary"
    )
    parser.add_argument("--quiet", type=float, default=0.5, help="seconds without screen output")
    parser.add_argument("--timeout", type=float, default=30.0, help="bound on every wait")
    args = parser.parse_args()
    binary = os.path.abspath(args.quorle_bin)
    if not os.access(binary, os.X_OK):
        sys.exit(f"no client at {binary} (--quorle-bin)")

    counts = [1] if args.sessions == 1 else [1, args.sessions]
    results = {}
    print(f"{'sessions':>8} {'VmHWM MB':>10} {'VmRSS MB':>10}   (median of {args.runs} runs)")
    for n in counts:
        runs = [measure(binary, n, args.quiet, args.timeout) for _ in range(args.runs)]
        hwm = statistics.median(r["VmHWM"] for r in runs) / 1024
        rss = statistics.median(r["VmRSS"] for r in runs) / 1024
        results[n] = (hwm, rss)
        print(f"{n:8d} {hwm:10.2f} {rss:10.2f}", flush=True)
    if len(counts) == 2:
        one, many = results[1], results[args.sessions]
        per = (many[0] - one[0]) * 1024 / (args.sessions - 1)
        print(f"per further session: {per:.1f} kB of peak RSS")


if __name__ == "__main__":
    main()
