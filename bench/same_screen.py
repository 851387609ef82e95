#!/usr/bin/env python3
"""Checks that speed work changes nothing on screen.

Runs the shared flood benchmark's quorle profiles with --save-pty in several
variants and compares what each wrote on its terminal, byte for byte:
  default        the client as it is
  no-prefilter   the same with QUORLE_NO_PREFILTER=1 (trigger lists walked one
                 pattern at a time)
  other          with --other-bin PATH, a second build (say, the one before an
                 optimisation), with its defaults
The comparison stops after the FLOOD-END-MARKER line: what follows is the
client's reaction to the server closing and to SIGTERM, whose order is a race.

Usage (from the project root, after building):
  python3 bench/same_screen.py [--profile quorle-plain ...] [--lines 200000]
                               [--quorle-bin build/quorle] [--other-bin PATH]
                               [--bench-dir ../shared/bench]
Exits 0 when every variant of every profile wrote the same bytes, 1 otherwise.
"""
import argparse
import os
import subprocess
import sys
import tempfile

PROFILES = ["quorle-plain", "quorle-triggers", "quorle-triggers-1000", "quorle-mccp", "quorle-tls"]
MARKER = b"FLOOD-END-MARKER"


def screen_until_marker(path):
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(MARKER)
    if at < 0:
        return None
    end = data.find(b"\n", at)
    return data[:len(data) if end < 0 else end + 1]


def run_variant(args, name, binary, env, out_dir):
    cmd = [sys.executable, os.path.join(args.bench_dir, "flood-bench.py"), "--lines", str(args.lines),
           "--runs", "1", "--quorle-bin", binary, "--save-pty", out_dir]
    for p in args.profile:
        cmd += ["--profile", p]
    done = subprocess.run(cmd, env=dict(os.environ, **env), capture_output=True, text=True,
                          timeout=600)
    if done.returncode != 0:
        sys.stderr.write(done.stdout + done.stderr)
        sys.exit(f"flood-bench.py failed for the variant {name}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--profile", action="append", choices=PROFILES)
    ap.add_argument("--lines", type=int, default=200000)
    ap.add_argument("--quorle-bin", default=os.path.join("build", "quorle"))
    ap.add_argument("--other-bin")
    ap.add_argument("--bench-dir", default=os.environ.get("SHARED_BENCH_DIR", os.environ.get(
        "BENCH_DIR", os.path.join("..", "shared", "bench"))),
                    help="the shared bench folder (default: $SHARED_BENCH_DIR, else $BENCH_DIR, else "
                         "../shared/bench)")
    args = ap.parse_args()
    args.profile = args.profile or PROFILES
    variants = [("default", os.path.abspath(args.quorle_bin), {}),
                ("no-prefilter", os.path.abspath(args.quorle_bin), {"QUORLE_NO_PREFILTER": "1"})]
    if args.other_bin:
        variants.append(("other", os.path.abspath(args.other_bin), {}))
    same = True
    with tempfile.TemporaryDirectory(prefix="same-screen.") as tmp:
        for name, binary, env in variants:
            run_variant(args, name, binary, env, os.path.join(tmp, name))
        print(f"{'profile':22s} {'bytes':>10s}  " + "  ".join(n for n, _, _ in variants[1:]))
        for p in args.profile:
            screens = [screen_until_marker(os.path.join(tmp, n, f"{p}.run1.pty")) for n, _, _ in variants]
            base = screens[0]
            verdicts = []
            for s in screens[1:]:
                ok = base is not None and s == base
                same &= ok
                verdicts.append("same" if ok else "DIFFERENT" if s is not None else "no marker")
            size = len(base) if base is not None else 0
            print(f"{p:22s} {size:10d}  " + "  ".join(f"{v:>12s}" for v in verdicts))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
