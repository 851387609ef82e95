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
Prints the medians and the ratio replay / live. Loopback only; every step has a time limit.

Usage: python3 bench/replay_bench.py [--lines 200000] [--runs 3] [--quorle-bin build/quorle]
                                     [--bench-dir DIR] [--keep DIR]
(--bench-dir: the shared flood benches, default $SHARED_BENCH_DIR or ../shared/bench)
"""

import argparse
import importlib.util
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def load_flood_bench(bench_dir):
    spec = importlib.util.spec_from_file_location("flood_bench", os.path.join(bench_dir, "flood-bench.py"))
    module = importlib.util.module_from_spec(spec)
    sys.path.insert(0, bench_dir)
    spec.loader.exec_module(module)
    return module


def flood(args, work, runs, quorle_bin):
    out = os.path.join(work, "flood-%d.jsonl" % time.monotonic_ns())
    subprocess.run([sys.executable, os.path.join(args.bench_dir, "flood-bench.py"),
                    "--profile", "quorle-triggers", "--lines", str(args.lines), "--runs", str(runs),
                    "--quorle-bin", quorle_bin, "--json-out", out],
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
    live = flood(args, work, 1, wrapper)
    return recording, live[0]


def replay_times(args, work, recording, fb):
    triggers = os.path.join(work, "triggers.rc")
    with open(triggers, "w") as f:
        f.write("\n".join(c for c in fb.quorle_script(100) if not c.startswith("#session")) + "\n")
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
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--quorle-bin", default="build/quorle")
    ap.add_argument("--bench-dir", default=os.environ.get("SHARED_BENCH_DIR", "../shared/bench"))
    ap.add_argument("--keep", help="keep the recording and the replay's output in this folder")
    args = ap.parse_args()
    fb = load_flood_bench(args.bench_dir)
    work = tempfile.mkdtemp(prefix="quorle-replay-bench-")
    try:
        recording, recorded_live = record(args, work)
        size = os.path.getsize(recording)
        live = flood(args, work, args.runs, os.path.abspath(args.quorle_bin))
        replay, shown = replay_times(args, work, recording, fb)
        lines = shown.count(b"\n")
        print(f"recording: {size / 1e6:.1f} MB for {args.lines} lines; the flood that made it took "
              f"{recorded_live:.3f} s with #record on")
        print(f"live flood (quorle-triggers), median of {len(live)}: {statistics.median(live):.3f} s  {live}")
        print(f"--replay with the same triggers, median of {len(replay)}: "
              f"{statistics.median(replay):.3f} s  {[round(t, 3) for t in replay]}  ({lines} lines shown)")
        print(f"replay / live: {statistics.median(replay) / statistics.median(live):.2f}")
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            shutil.copy(recording, args.keep)
            shutil.copy(os.path.join(work, "replay.txt"), args.keep)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
