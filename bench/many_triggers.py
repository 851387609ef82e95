#!/usr/bin/env python3
"""The 10 000-trigger flood: 2 500 each of actions, substitutes, highlights and gags, mostly
literal words, about 1% of the shared flood's lines matching one of them, written as quorle
commands and as the same set for TinyFugue.

  many_triggers.py quorle-file ORIGINAL   quorle's command file: ORIGINAL's end-marker action
                                          and #session around the 10 000 triggers (stdout)
  many_triggers.py tf-file ORIGINAL       TinyFugue's: ORIGINAL's settings, end-marker macro
                                          and hooks, then the same triggers (stdout)
  many_triggers.py flood-text --bench-dir D [--lines N]
                                          the shared flood's bytes (stdout), for
                                          build/many_triggers_bench
  many_triggers.py count --bench-dir D [--lines N]
                                          share of the flood's lines that match something
  many_triggers.py flood --bench-dir D [--lines N] [--runs N]
                                          quorle-plain, quorle-triggers and tf-triggers of the
                                          shared flood bench, the two triggers profiles with
                                          this set (through bench/with-many-triggers and
                                          bench/with-many-triggers-tf)
  many_triggers.py latency --bench-dir D [--runs N] [--count N]
                                          the shared latency bench, quorle-plain and
                                          quorle-triggers with this set

Every pattern that must not match holds a word the flood never uses, so the set matches the
same lines in both clients; the few that do match are listed in MATCHING.
"""
import argparse
import os
import random
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
EACH = 2500

NAMES = ["Alaric", "Brienna", "Cedric", "Dagny", "Eldrin", "Fiora", "Gorm", "Halvard",
         "Isolde", "Jarek", "Kestrel", "Liora", "Morwen", "Nils", "Oswin", "Perrin",
         "Ysolde", "Brannoc", "Tamsin", "Corwin", "Maelis", "Edric", "Wynne", "Garreth"]
MOBS = ["goblin warrior", "cave troll", "giant rat", "city guard", "skeleton archer",
        "forest wolf", "bandit captain", "fire imp", "stone golem", "harpy", "ogre brute",
        "kobold shaman", "marsh hag", "wight", "lich", "basilisk"]
# Words the flood text never holds (checked by `count`): each non-matching pattern has one.
NEVER = ["arrives", "departs", "flees", "vanishes", "kneels", "bows", "waves", "grins",
         "shivers", "yawns", "sneezes", "glares", "nods", "sighs", "limps", "hums",
         "whistles", "casts", "quaffs", "recites", "wields", "sacrifices", "lunges", "parries",
         "dodges", "panics", "snarls", "growls", "stumbles", "chants"]
TAILS = ["north", "south", "east", "west", "up", "down", "at you", "loudly", "in fear",
         "a spell", "the door", "quietly", "again", "here"]
COLOURS = ["red", "green", "light blue", "bold", "yellow,bold", "b red", "cyan"]

# The ones that match flood lines: (kind, pattern, argument). About 1% of the lines.
MATCHING = [
    ("gag", "A sparrow chirps happily", ""),
    ("gag", "The floorboards creak", ""),
    ("highlight", "Alaric tells you", "light red"),
    ("highlight", "Fiora tells you", "yellow"),
    ("substitute", "The torch flickers briefly", "The torch flickers."),
    ("action", "^The harpy's bite %1 you", "#nop %1"),
]


def pattern(rng, kind):
    """A pattern of literal words, one of them never in the flood; one in ten has a capture
    or an anchor."""
    who = rng.choice(NAMES if rng.random() < 0.6 else MOBS)
    if kind != "highlight" and rng.random() < 0.1:
        return rng.choice([f"^{who} {rng.choice(NEVER)} %1",
                           f"%1 {rng.choice(NEVER)} {rng.choice(TAILS)}",
                           f"{who} %1 {rng.choice(NEVER)}"])
    return f"{who} {rng.choice(NEVER)} {rng.choice(TAILS)}"


def trigger_set(each=EACH, seed=34):
    """[(kind, pattern, argument)] with `each` of every kind, no pattern twice."""
    rng = random.Random(seed)
    seen = {p for _, p, _ in MATCHING}
    out = list(MATCHING)
    for kind in ("action", "substitute", "highlight", "gag"):
        have = sum(1 for k, _, _ in out if k == kind)
        while have < each:
            p = pattern(rng, kind)
            if p in seen:
                continue
            seen.add(p)
            arg = {"action": "#nop", "substitute": "[" + p.replace("%1", "someone") + "]",
                   "highlight": rng.choice(COLOURS), "gag": ""}[kind]
            out.append((kind, p, arg))
            have += 1
    rng.shuffle(out)
    return out


def quorle_commands(triggers):
    for kind, p, arg in triggers:
        if kind == "action":
            yield f"#action {{{p}}} {{{arg}}}"
        elif kind == "substitute":
            yield f"#substitute {{{p}}} {{{arg}}}"
        elif kind == "highlight":
            yield f"#highlight {{{arg}}} {{{p}}}"
        else:
            yield f"#gag {{{p}}}"


def tf_glob(p):
    """quorle's pattern as a TinyFugue glob: %N is any text, ^ anchors at the start."""
    words = p.split(" ")
    g = " ".join("*" if w.startswith("%") else w for w in words)
    return g[1:] + "*" if g.startswith("^") else "*" + g + "*"


def tf_commands(triggers):
    for i, (kind, p, arg) in enumerate(triggers):
        g = tf_glob(p)
        if kind == "action":
            yield f'/def -F -t"{g}" mt{i:05d} ='
        elif kind == "substitute":
            yield f'/def -F -t"{g}" mt{i:05d} = /substitute {arg}'
        elif kind == "highlight":
            yield f'/def -F -ah -t"{g}" mt{i:05d}'
        else:
            yield f'/def -F -ag -t"{g}" mt{i:05d}'


def write_quorle(original):
    with open(original) as f:
        kept = [l.rstrip("\n") for l in f]
    lines = [l for l in kept if l.startswith("#action {FLOOD-END-MARKER}")]
    lines += quorle_commands(trigger_set())
    lines += [l for l in kept if l.startswith("#session ")]
    sys.stdout.write("\n".join(lines) + "\n")


def write_tf(original):
    with open(original) as f:
        kept = [l.rstrip("\n") for l in f]
    lines = [l for l in kept if l.startswith(("/set", "/def -p1000", "/def -h", "/addworld"))]
    lines += tf_commands(trigger_set())
    sys.stdout.write("\n".join(lines) + "\n")


def floodlib(bench_dir):
    sys.path.insert(0, bench_dir)
    import floodlib as lib  # the shared bench's text generator
    return lib


def as_regex(p):
    """A pattern of MATCHING as a regex: %N is any text, ^ anchors at the start."""
    anchored = p.startswith("^")
    body = ".*".join(re.escape(part) for part in re.split(r"%[0-9]", p.lstrip("^")))
    return re.compile(("^" if anchored else "") + body)


def count(args):
    lib = floodlib(args.bench_dir)
    lines = [lib.ANSI_RE.sub("", l) for l in lib.generate_lines(args.lines)]
    text = "\n".join(lines)
    present = [w for w in NEVER if w in text]
    if present:
        print("words the flood does use:", present)
        return 1
    regexes = [as_regex(p) for _, p, _ in MATCHING]
    matched = sum(1 for line in lines if any(r.search(line) for r in regexes))
    print(f"{matched} of {len(lines)} flood lines match ({100.0 * matched / len(lines):.2f}%)")
    return 0


def run_shared(args, script, profiles, extra):
    cmd = [sys.executable, os.path.join(args.bench_dir, script)]
    for p in profiles:
        cmd += ["--profile", p]
    cmd += ["--runs", str(args.runs), "--quorle-bin", os.path.join(HERE, "with-many-triggers")]
    cmd += extra
    env = dict(os.environ, QUORLE_BIN=os.path.abspath(os.environ.get("QUORLE_BIN",
                                                                     "build/quorle")))
    return subprocess.call(cmd, env=env)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=["quorle-file", "tf-file", "flood-text", "count", "flood",
                                         "latency"])
    ap.add_argument("original", nargs="?")
    ap.add_argument("--bench-dir", default=os.environ.get("SHARED_BENCH_DIR", "../shared/bench"))
    ap.add_argument("--lines", type=int, default=200000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--count", type=int, default=300)
    args = ap.parse_args()
    if args.mode == "quorle-file":
        write_quorle(args.original)
    elif args.mode == "tf-file":
        write_tf(args.original)
    elif args.mode == "flood-text":
        sys.stdout.buffer.write(floodlib(args.bench_dir).generate_payload(args.lines))
    elif args.mode == "count":
        return count(args)
    elif args.mode == "flood":
        return run_shared(args, "flood-bench.py", ["quorle-plain", "quorle-triggers", "tf-triggers"],
                          ["--lines", str(args.lines), "--tf-bin",
                           os.path.join(HERE, "with-many-triggers-tf")])
    else:
        return run_shared(args, "latency-bench.py", ["quorle-plain", "quorle-triggers"],
                          ["--count", str(args.count)])
    return 0


if __name__ == "__main__":
    sys.exit(main())
