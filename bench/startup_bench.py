#!/usr/bin/env python3
"""Start-up time of the real client with a large command file.

Writes a command file of N actions and N aliases (shuffled, with %0-%9 wildcards, ^ anchors and
priorities 0-11), starts the client on an 80x24 pseudo-terminal with the file as its argument
and times from the start until the loaded counts are on the screen. Ends the client with
SIGTERM. Prints the median of several runs for each N; load_bench times the reading alone.

Usage: python3 bench/startup_bench.py [--runs R] [--quorle-bin PATH] [N ...]
"""

import argparse
import errno
import os
import random
import select
import signal
import statistics
import sys
import tempfile
import time

import pty_client

DONE = b"HIGHLIGHTS LOADED."
NOUNS = ["orc", "troll", "dragon", "guard", "rabbit", "wizard", "ghost", "snake", "knight"]
VERBS = ["hits", "misses", "tells you", "arrives", "leaves", "casts", "dies"]


def command_file(n, rng):
    lines = []
    for i in range(n):
        noun, verb, pri = NOUNS[i % len(NOUNS)], VERBS[(i // 10) % len(VERBS)], rng.randrange(12)
        lines.append(
            [
                f"#action {{^The {noun} {i} {verb} you%1}} {{kill {noun} {i}}} {{{pri}}}",
                f"#action {{%0 {noun}{i} {verb} %1.}} {{say %0: %1}} {{{pri}}}",
                f"#action {{You get %3 gold coins from the corpse of {noun} {i}}} "
                f"{{#math gold {{$gold+%3}}}} {{{pri}}}",
                f"#action {{{noun}{i} says '%5'}} {{#showme {{%5}}}} {{{pri}}}",
            ][i % 4]
        )
        lines.append(
            [
                f"#alias {{k{i}}} {{kill {noun} {i}}}",
                f"#alias {{go{i}}} {{north;east;%1;south}}",
                f"#alias {{{noun}{i} %1}} {{cast '%1' {noun}}}",
            ][i % 3]
        )
    rng.shuffle(lines)
    return "#nop quorle start-up benchmark\n" + "".join(line + "\n" for line in lines)


def run_once(binary, path, home, timeout):
    began = time.monotonic()
    pid, master = pty_client.spawn(binary, [path], home)
    seen = b""
    elapsed = None
    try:
        deadline = began + timeout
        while elapsed is None and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(master, 65536)
            except OSError as e:
                if e.errno == errno.EIO:
                    break  # the client has gone
                raise
            # Keep only a tail long enough to hold the marker across two reads.
            seen = (seen + data)[-4096:]
            if DONE in seen:
                elapsed = time.monotonic() - began
    finally:
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + 5.0
        while os.waitpid(pid, os.WNOHANG)[0] == 0:
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                break
            try:
                select.select([master], [], [], 0.05)
                os.read(master, 65536)
            except OSError:
                pass
        os.close(master)
    if elapsed is None:
        raise RuntimeError("the loaded counts never showed")
    return elapsed


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sizes", type=int, nargs="*", default=[1000, 2000, 5000, 10000])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument(
        "--quorle-bin", default=os.path.join(here, "..", "build", "quorle"), help="client binary"
    )
    parser.add_argument("--timeout", type=float, default=60.0, help="bound on every wait")
    args = parser.parse_args()
    binary = os.path.abspath(args.quorle_bin)
    if not os.access(binary, os.X_OK):
        sys.exit(f"no client at {binary} (--quorle-bin)")
    rng = random.Random(20261217)
    print(f"{'actions':>8} {'aliases':>8} {'median s':>10}  (start to loaded counts on screen)")
    with tempfile.TemporaryDirectory(prefix="quorle_startup_") as home:
        for n in args.sizes:
            path = os.path.join(home, f"load{n}.qrl")
            with open(path, "w") as f:
                f.write(command_file(n, rng))
            times = [run_once(binary, path, home, args.timeout) for _ in range(args.runs)]
            print(f"{n:8d} {n:8d} {statistics.median(times):10.4f}", flush=True)


if __name__ == "__main__":
    main()
