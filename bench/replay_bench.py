#!/usr/bin/env python3
"""Time of quorle --replay against the live flood it recorded.

1. Records a flood: flood-bench.py --profile quorle-triggers runs quorle through a wrapper that
   puts '#record {FILE}' before the bench's command file, so the session records from its first
   byte; the harness's SIGTERM ends the client and with it the recording.
2. Times the live flood the same way without recording (flood-bench.py --profile
   quorle-triggers): the server's elapsed time from the first byte to the client's reply.
3. Times quorle --replay FILE --commands TRIGGERS --out /dev/null, where TRIGGERS is the bench's
   trigger set (100 actions, 20 gags, 20 highlights) without its #session line: the wall time
   of the whole run, start-up and reading of the recording included.
4. Plays the recording with '#replay {FILE} all' in the client on an 80x24 pseudo-terminal and
   compares its screen bytes with those of the live run that made the recording, from the
   flood's first line to the end of its FLOOD-END-MARKER line, less the one line the replay
   adds: "#WOULD SEND: flood-done", which live went to the game.
Prints the medians, the ratio replay / live and whether the screens are the same. Loopback
only; every step has a time limit.

Usage: python3 bench/replay_bench.py [--lines 200000] [--runs 3] [--profile quorle-triggers]
                                     [--quorle-bin build/quorle]
                                     [--bench-dir DIR] [--keep DIR]
(--bench-dir: the shared flood benches, default $SHARED_BENCH_DIR or ../shared/bench)
"""

import argparse
import importlib.util
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def load_flood_bench(bench_dir):
    found = importlib.util.spec_from_file_location("flood_bench", os.path.join(bench_dir, "flood-bench.py"))
    module = importlib.util.module_from_spec(found)
    sys.path.insert(0, bench_dir)
    found.loader.exec_module(module)
    return module


MARKER = b"FLOOD-END-MARKER"


def flood(args, work, runs, quorle_bin, save_pty=None):
    out = os.path.join(work, "flood-%d.jsonl" % time.monotonic_ns())
    extra = ["--save-pty", save_pty] if save_pty else []
    subprocess.run([sys.executable, os.path.join(args.bench_dir, "flood-bench.py"),
                    "--profile", args.profile, "--lines", str(args.lines), "--runs", str(runs),
                    "--quorle-bin", quorle_bin, "--json-out", out] + extra,
                   check=True, timeout=1800, stdout=subprocess.DEVNULL)
    with open(out) as f:
        records = [json.loads(line) for line in f]
    bad = [r["status"] for r in records if r["status"] != "ok"]
    if bad:
        raise SystemExit("flood runs failed: %s" % bad)
    return [r["server"]["elapsed_s"] for r in records]


def record(args, work):
    recording = os.path.join(work, "flood.qrec")
    wrapper = os.path.join(work, "record-quorle")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\n"
                "last=$(eval echo \\${$#})\n"
                "{ echo '#record {%s}'; cat \"$last\"; } > \"$last.recording\"\n"
                "exec %s \"$last.recording\"\n" % (recording, os.path.abspath(args.quorle_bin)))
    os.chmod(wrapper, 0o755)
    live = flood(args, work, 1, wrapper, save_pty=os.path.join(work, "pty"))
    with open(os.path.join(work, "pty", args.profile + ".run1.pty"), "rb") as f:
        screen = f.read()
    return recording, live[0], screen


def trigger_commands(args, work, fb):
    triggers = os.path.join(work, "triggers.rc")
    count = fb.TRIGGERS.get(args.profile.replace("-mccp", "-plain"), 0)
    with open(triggers, "w") as f:
        f.write("\n".join(c for c in fb.quorle_script(count) if not c.startswith("#session")) + "\n")
    return triggers


def flood_part(screen, first_line):
    """The screen from the flood's first line to the end of the marker line; None without them."""
    start = screen.find(first_line)
    at = screen.find(MARKER, max(start, 0))
    end = screen.find(b"\n", at) if at >= 0 else -1
    return screen[start:end + 1] if start >= 0 and end >= 0 else None


def replay_screen(args, work, recording, triggers):
    """The client's terminal bytes while '#replay {recording} all' plays, to the marker line."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import pty_client
    commands = os.path.join(work, "replay.rc")
    with open(triggers) as f, open(commands, "w") as out:
        out.write(f.read() + "#replay {%s} all\n" % recording)
    pid, master = pty_client.spawn(os.path.abspath(args.quorle_bin), [commands], home=work)
    screen = bytearray()
    deadline = time.monotonic() + 300
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.5)
            if ready:
                try:
                    screen += os.read(master, 1 << 20)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    break
                at = screen.rfind(MARKER, max(0, len(screen) - (2 << 20)))
                if at >= 0 and screen.find(b"\n", at) >= 0:
                    break
    finally:
        os.kill(pid, signal.SIGTERM)
        os.waitpid(pid, 0)
        os.close(master)
    return bytes(screen)


def replay_times(args, work, recording, triggers):
    out = os.path.join(work, "replay.txt")
    times = []
    for _ in range(args.runs):
        start = time.monotonic()
        subprocess.run([args.quorle_bin, "--replay", recording, "--commands", triggers, "--out", out],
                       check=True, timeout=600)
        times.append(time.monotonic() - start)
    with open(out, "rb") as f:
        shown = f.read()
    return times, shown


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--lines", type=int, default=200000)
    ap.add_argument("--profile", default="quorle-triggers",
                    choices=["quorle-plain", "quorle-triggers", "quorle-triggers-1000", "quorle-mccp"],
                    help="the shared flood bench's profile recorded and timed live")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--quorle-bin", default="build/quorle")
    ap.add_argument("--bench-dir", default=os.environ.get("SHARED_BENCH_DIR", "../shared/bench"))
    ap.add_argument("--keep", help="keep the recording and the replay's output in this folder")
    args = ap.parse_args()
    fb = load_flood_bench(args.bench_dir)
    work = tempfile.mkdtemp(prefix="quorle-replay-bench-")
    try:
        recording, recorded_live, live_screen = record(args, work)
        size = os.path.getsize(recording)
        live = flood(args, work, args.runs, os.path.abspath(args.quorle_bin))
        triggers = trigger_commands(args, work, fb)
        replay, shown = replay_times(args, work, recording, triggers)
        # The flood's first line that the live screen shows as the server sent it (not gagged
        # or highlighted).
        lines = [line.encode() for line in fb.floodlib.generate_lines(50)]
        first_line = next((line for line in lines if line in live_screen[:1 << 20]), lines[0])
        replayed = flood_part(replay_screen(args, work, recording, triggers), first_line)
        # Where live the marker's action sent its line to the game, the replay shows it.
        if replayed is not None:
            replayed = replayed.replace(b"#WOULD SEND: flood-done\r\n\r", b"", 1)
        lived = flood_part(live_screen, first_line)
        lines = shown.count(b"\n")
        print(f"recording: {size / 1e6:.1f} MB for {args.lines} lines; the flood that made it took "
              f"{recorded_live:.3f} s with #record on")
        print(f"live flood ({args.profile}), median of {len(live)}: {statistics.median(live):.3f} s  {live}")
        print(f"--replay with the same triggers, median of {len(replay)}: "
              f"{statistics.median(replay):.3f} s  {[round(t, 3) for t in replay]}  ({lines} lines shown)")
        print(f"replay / live: {statistics.median(replay) / statistics.median(live):.2f}")
        verdict = ("no marker" if replayed is None or lived is None else
                   "same" if replayed == lived else "DIFFERENT")
        print(f"#replay screen against the live screen, first flood line to the marker: {verdict} "
              f"({len(lived or b'')} bytes live)")
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            for name, screen in (("live.screen", lived), ("replay.screen", replayed)):
                with open(os.path.join(args.keep, name), "wb") as f:
                    f.write(screen or b"")
            shutil.copy(recording, args.keep)
            shutil.copy(os.path.join(work, "replay.txt"), args.keep)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
