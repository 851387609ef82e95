#!/usr/bin/env python3
"""Two builds of the client side by side: throughput, keystroke latency and screen bytes.

Given two quorle binaries OLD and NEW, one invocation runs, interleaved:
  1. the shared flood bench (flood-bench.py) with the profiles quorle-plain, quorle-triggers,
     quorle-mccp and quorle-tls, one run of each per invocation, OLD and NEW taking turns
     (OLD first in odd rounds, NEW first in even ones, so neither always runs on a warmer
     machine);
  2. the shared latency bench (latency-bench.py) with quorle-plain and quorle-triggers, in the
     same turns;
  3. bench/same_screen.py with NEW as the client and OLD as the other build: the screen bytes of
     every flood profile, byte for byte up to the end marker.
The shared benches are run as commands (from --bench-dir), each given one build by its
--quorle-bin. Then it prints per profile the medians of both builds and NEW/OLD, and the
verdict of the screen comparison.

Usage (from the project root, after building; pin it off the cores others build on):
  taskset -c 12,13 bench/compare_builds.py OLD NEW [--lines 200000] [--runs 5]
      [--latency-runs 3] [--count 300] [--latency-lines 20000] [--bench-dir ../shared/bench]
      [--json-dir DIR] [--skip flood|latency|screen ...] [--tables-only]
  e.g. taskset -c 12,13 bench/compare_builds.py /work/baseline/quorle build/quorle

Exits 0 when every run of both builds was ok and the screens are the same, 1 otherwise.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FLOOD_PROFILES = ["quorle-plain", "quorle-triggers", "quorle-mccp", "quorle-tls"]
LATENCY_PROFILES = ["quorle-plain", "quorle-triggers"]
BUILDS = ("old", "new")


def turns(rounds):
    """(round, build) in the order they run: OLD, NEW, then NEW, OLD, ..."""
    for r in range(1, rounds + 1):
        for b in (BUILDS if r % 2 else BUILDS[::-1]):
            yield r, b


def run_bench(script, cmd_args, timeout):
    done = subprocess.run([sys.executable, script] + cmd_args, capture_output=True, text=True,
                          timeout=timeout)
    if done.returncode != 0:
        sys.stderr.write(done.stdout[-3000:] + done.stderr[-3000:])
        sys.exit(f"{os.path.basename(script)} failed (exit {done.returncode})")


def read_records(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def flood_rounds(args, bins, out):
    script = os.path.join(args.bench_dir, "flood-bench.py")
    for r, b in turns(args.runs):
        cmd = ["--lines", str(args.lines), "--runs", "1", "--quorle-bin", bins[b],
               "--json-out", os.path.join(out, f"flood-{b}.jsonl")]
        for p in FLOOD_PROFILES:
            cmd += ["--profile", p]
        run_bench(script, cmd, timeout=1800)
        recs = read_records(os.path.join(out, f"flood-{b}.jsonl"))[-len(FLOOD_PROFILES):]
        print(f"flood   round {r} {b}: " + "  ".join(
            f"{x['profile']}={x['server'].get('elapsed_s')}s" + ("" if x["status"] == "ok" else f"({x['status']})")
            for x in recs), flush=True)


def latency_rounds(args, bins, out):
    script = os.path.join(args.bench_dir, "latency-bench.py")
    for r, b in turns(args.latency_runs):
        cmd = ["--count", str(args.count), "--lines", str(args.latency_lines), "--runs", "1",
               "--quorle-bin", bins[b], "--json-out", os.path.join(out, f"latency-{b}.jsonl")]
        for p in LATENCY_PROFILES:
            cmd += ["--profile", p]
        run_bench(script, cmd, timeout=1800)
        recs = read_records(os.path.join(out, f"latency-{b}.jsonl"))[-len(LATENCY_PROFILES):]
        print(f"latency round {r} {b}: " + "  ".join(
            f"{x['profile']} p50={fmt(x['latency_ms']['p50'])}ms p99={fmt(x['latency_ms']['p99'])}ms"
            + ("" if x["status"] == "ok" else f"({x['status']})") for x in recs), flush=True)


def fmt(v, form=".2f"):
    return "-" if v is None else format(v, form)


def ratio(new, old):
    return "-" if new is None or not old else f"{new / old:.3f}"


def median_of(recs, get):
    vals = [get(r) for r in recs if r["status"] == "ok" and get(r) is not None]
    return statistics.median(vals) if vals else None


def percentile(sorted_vals, p):
    """nearest rank, as the latency bench reports it"""
    if not sorted_vals:
        return None
    return sorted_vals[max(0, -(-p * len(sorted_vals) // 100) - 1)]


def ok_count(recs):
    return f"{sum(r['status'] == 'ok' for r in recs)}/{len(recs)}"


def flood_table(args, out):
    recs = {b: read_records(os.path.join(out, f"flood-{b}.jsonl")) for b in BUILDS}
    print()
    print(f"flood: N={args.lines} lines, {args.runs} runs per build; medians of the ok runs "
          "(elapsed = server's first byte to the client's reply; cpu = client user+sys; rss = peak)")
    print(f"{'profile':16s} {'ok old/new':>10s} {'old s':>7s} {'new s':>7s} {'new/old':>7s} "
          f"{'best old/new':>13s} {'old cpu':>7s} {'new cpu':>7s} {'new/old':>7s} {'old MB':>7s} {'new MB':>7s}")
    all_ok = True
    for p in FLOOD_PROFILES:
        rs = {b: [r for r in recs[b] if r["profile"] == p] for b in BUILDS}
        all_ok &= all(r["status"] == "ok" for b in BUILDS for r in rs[b])
        el = {b: median_of(rs[b], lambda r: r["server"].get("elapsed_s")) for b in BUILDS}
        best = {b: min((r["server"]["elapsed_s"] for r in rs[b] if r["status"] == "ok"), default=None)
                for b in BUILDS}
        cpu = {b: median_of(rs[b], lambda r: r["client_cpu_user_s"] + r["client_cpu_sys_s"]) for b in BUILDS}
        rss = {b: median_of(rs[b], lambda r: r["client_peak_rss_kb"]) for b in BUILDS}
        print(f"{p:16s} {ok_count(rs['old']) + ' ' + ok_count(rs['new']):>10s} {fmt(el['old'], '.3f'):>7s} "
              f"{fmt(el['new'], '.3f'):>7s} {ratio(el['new'], el['old']):>7s} "
              f"{fmt(best['old'], '.3f') + '/' + fmt(best['new'], '.3f'):>13s} {fmt(cpu['old']):>7s} "
              f"{fmt(cpu['new']):>7s} {ratio(cpu['new'], cpu['old']):>7s} "
              f"{fmt(rss['old'] and rss['old'] / 1024, '.1f'):>7s} {fmt(rss['new'] and rss['new'] / 1024, '.1f'):>7s}")
        bad = sorted({r["status"] for b in BUILDS for r in rs[b] if r["status"] != "ok"})
        if bad:
            print(f"{'':16s} runs not counted: {', '.join(bad)}")
    return all_ok


def latency_table(args, out):
    recs = {b: read_records(os.path.join(out, f"latency-{b}.jsonl")) for b in BUILDS}
    print()
    print(f"latency: K={args.count} pings per run, flood of {args.latency_lines} lines looped at full "
          f"speed, {args.latency_runs} runs per build; ms over all ok runs' pings, old -> new")
    print(f"{'profile':16s} {'ok old/new':>10s} {'p50':>15s} {'p90':>15s} {'p99':>15s} {'max':>15s} "
          f"{'lost old/new':>12s}")
    all_ok = True
    for p in LATENCY_PROFILES:
        rs = {b: [r for r in recs[b] if r["profile"] == p] for b in BUILDS}
        all_ok &= all(r["status"] == "ok" and r["lost"] == 0 for b in BUILDS for r in rs[b])
        vals = {b: sorted(v for r in rs[b] if r["status"] == "ok" for v in r["latencies_ms"] if v is not None)
                for b in BUILDS}
        lost = {b: sum(r["lost"] for r in rs[b]) for b in BUILDS}
        cells = [f"{fmt(percentile(vals['old'], q))} -> {fmt(percentile(vals['new'], q))}" for q in (50, 90, 99)]
        cells.append(f"{fmt(vals['old'][-1] if vals['old'] else None)} -> "
                     f"{fmt(vals['new'][-1] if vals['new'] else None)}")
        print(f"{p:16s} {ok_count(rs['old']) + ' ' + ok_count(rs['new']):>10s} "
              + " ".join(f"{c:>15s}" for c in cells) + f" {str(lost['old']) + '/' + str(lost['new']):>12s}")
    return all_ok


def same_screen(args, bins):
    print()
    print(f"screen bytes, N={args.lines} lines (bench/same_screen.py; 'other' = OLD against NEW):", flush=True)
    cmd = [sys.executable, os.path.join(HERE, "same_screen.py"), "--lines", str(args.lines),
           "--quorle-bin", bins["new"], "--other-bin", bins["old"], "--bench-dir", args.bench_dir]
    done = subprocess.run(cmd, timeout=3600)
    return done.returncode == 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("old", help="the quorle binary before the change")
    ap.add_argument("new", help="the quorle binary after it")
    ap.add_argument("--lines", type=int, default=200000, help="flood lines (flood bench, screen bytes)")
    ap.add_argument("--runs", type=int, default=5, help="flood runs per build")
    ap.add_argument("--latency-runs", type=int, default=3, help="latency runs per build")
    ap.add_argument("--count", type=int, default=300, help="pings per latency run")
    ap.add_argument("--latency-lines", type=int, default=20000, help="lines of the looped latency flood")
    ap.add_argument("--bench-dir", default=os.environ.get("SHARED_BENCH_DIR", os.path.join("..", "shared", "bench")),
                    help="the shared bench folder (default: $SHARED_BENCH_DIR, else ../shared/bench)")
    ap.add_argument("--json-dir", help="keep the benches' JSON records here (default: a temporary folder)")
    ap.add_argument("--skip", action="append", default=[], choices=["flood", "latency", "screen"])
    ap.add_argument("--tables-only", action="store_true",
                    help="only print the tables again from the records in --json-dir")
    args = ap.parse_args()
    bins = {"old": os.path.abspath(args.old), "new": os.path.abspath(args.new)}
    for b, path in bins.items():
        if not os.access(path, os.X_OK):
            ap.error(f"{b.upper()} {path} is not an executable")
    args.bench_dir = os.path.abspath(args.bench_dir)
    for script in ("flood-bench.py", "latency-bench.py"):
        if not os.path.isfile(os.path.join(args.bench_dir, script)):
            ap.error(f"{script} not in {args.bench_dir}: give --bench-dir")
    if not (1 <= args.runs <= 50 and 1 <= args.latency_runs <= 50):
        ap.error("--runs and --latency-runs 1..50")
    print(f"OLD {bins['old']}\nNEW {bins['new']}\ncores {sorted(os.sched_getaffinity(0))}, "
          f"1-minute load {os.getloadavg()[0]:.1f}", flush=True)
    with tempfile.TemporaryDirectory(prefix="compare-builds.") as tmp:
        out = args.json_dir or tmp
        os.makedirs(out, exist_ok=True)
        if args.tables_only:
            if not args.json_dir:
                ap.error("--tables-only needs --json-dir")
            args.skip.append("screen")
        for b in BUILDS if not args.tables_only else ():
            for kind in ("flood", "latency"):
                path = os.path.join(out, f"{kind}-{b}.jsonl")
                if os.path.exists(path):
                    os.remove(path)
        good = True
        if "flood" not in args.skip and not args.tables_only:
            flood_rounds(args, bins, out)
        if "latency" not in args.skip and not args.tables_only:
            latency_rounds(args, bins, out)
        if "flood" not in args.skip:
            good &= flood_table(args, out)
        if "latency" not in args.skip:
            good &= latency_table(args, out)
        if "screen" not in args.skip:
            good &= same_screen(args, bins)
    screens = "screens not compared" if "screen" in args.skip else "screens the same"
    print(f"\nload at the end {os.getloadavg()[0]:.1f}; verdict: "
          + (f"every run ok, {screens}" if good else "NOT all runs ok or screens differ"))
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
