#!/usr/bin/env python3
"""Time to attach: a client with SESSIONS sessions whose scrollbacks are full (LINES lines
each) is detached, then `quorle --attach` starts on a fresh 80x24 terminal; the figures are the
time from the start of the relay to its first byte on screen and to the split screen drawn
again (its divider). Target: the drawn screen within 100 ms.

Usage (from the project root, after building):
  python3 bench/attach_bench.py [--quorle-bin build/quorle] [--sessions 10] [--lines 20000]
                                [--rounds 5]
"""
import argparse
import os
import select
import socket
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_client import spawn  # noqa: E402


def drain(master, until, timeout):
    """Reads the terminal until `until` shows (or the time is up); returns (bytes, first byte
    time, end time)."""
    data, first = b"", None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.05)
        if not ready:
            continue
        try:
            chunk = os.read(master, 1 << 16)
        except OSError:
            break
        if not chunk:
            break
        if first is None:
            first = time.monotonic()
        data += chunk
        if until and until in data[-len(chunk) - len(until):]:
            return data, first, time.monotonic()
    return data, first, None


def serve(listener, sessions, lines, done):
    connections = []
    for _ in range(sessions):
        connection, _ = listener.accept()
        connections.append(connection)
    for index, connection in enumerate(connections):
        text = "".join("s%d line %d of the flood\r\n" % (index, n) for n in range(lines))
        connection.sendall((text + "s%d END-OF-FLOOD\r\n" % index).encode())
    done.set()
    for connection in connections:
        connection.recv(1)  # held open until the client ends


def one_round(args, home):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(args.sessions)
    port = listener.getsockname()[1]
    done = threading.Event()
    threading.Thread(target=serve, args=(listener, args.sessions, args.lines, done),
                     daemon=True).start()
    env = {"XDG_RUNTIME_DIR": home}
    pid, master = spawn(args.quorle_bin, ["--name", "bench"], home=home, env=env)
    drain(master, b"Thanks to every MUD", 5)
    os.write(master, b"#split\n")
    for index in range(args.sessions):
        os.write(master, b"#session {s%d} {127.0.0.1 %d}\n" % (index, port))
    last = b"s%d END-OF-FLOOD" % (args.sessions - 1)
    shown, _, flooded = drain(master, last, 120)
    if flooded is None:
        sys.exit("the flood did not reach the screen: %r" % shown[-300:])
    # The last session's flood is on screen; every earlier one was sent before it.
    os.write(master, b"#detach\n")
    drain(master, None, 1)
    os.waitpid(pid, 0)
    # The split screen is drawn again from the full scrollbacks, divider last but the typed line.
    start = time.monotonic()
    relay, relay_master = spawn(args.quorle_bin, ["--attach", "bench"], home=home, env=env)
    shown, first, drawn = drain(relay_master, b"-" * 79, 5)
    if drawn is None:
        sys.exit("no screen drawn: %r" % shown[-300:])
    first_ms = (first - start) * 1000 if first else float("nan")
    drawn_ms = (drawn - start) * 1000 if drawn else float("nan")
    os.write(relay_master, b"#end\n")
    drain(relay_master, b"R.I.P.", 5)
    os.waitpid(relay, 0)
    os.close(master)
    os.close(relay_master)
    listener.close()
    return first_ms, drawn_ms


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quorle-bin", default="build/quorle")
    parser.add_argument("--sessions", type=int, default=10)
    parser.add_argument("--lines", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    args.quorle_bin = os.path.abspath(args.quorle_bin)
    figures = []
    for _ in range(args.rounds):
        with tempfile.TemporaryDirectory() as home:
            figures.append(one_round(args, home))
    for label, index in (("first byte", 0), ("screen drawn", 1)):
        values = [f[index] for f in figures]
        print("attach, %d sessions x %d lines, %s: median %.1f ms, worst %.1f ms"
              % (args.sessions, args.lines, label, statistics.median(values), max(values)))


if __name__ == "__main__":
    main()
