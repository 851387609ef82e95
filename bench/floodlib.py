"""The flood text of the shared flood server (flood-server.py), made here byte for byte alike,
for the benches that send a flood themselves (layered_latency.py's prepacked MCCP loop): the
same (n, seed) gives the same lines as the server's generator.

Guarantees of generate_lines(n, seed):
  * visible length (ANSI codes removed) of every line is 20..200 characters
  * ~30% of lines carry ANSI SGR colour codes (ESC [ ... m)
  * lines never contain: FLOOD-END-MARKER, flood-done, any NOMATCH_PATTERNS entry
  * ~4% of lines contain one of GAG_PATTERNS, ~4% one of HIGHLIGHT_PATTERNS
  * same (n, seed) -> byte-identical output (Python's random.Random is stable)
Every pattern is a literal substring, so each client can express it in its own pattern language.
"""
import random
import re

GENERATOR_VERSION = 1
MARKER = "FLOOD-END-MARKER"
REPLY = "flood-done"
ANSI_RE = re.compile(r"\x1b\[[0-9;]*m")

NAMES = ["Alaric", "Brienna", "Cedric", "Dagny", "Eldrin", "Fiora", "Gorm", "Halvard",
         "Isolde", "Jarek", "Kestrel", "Liora", "Morwen", "Nils", "Oswin", "Perrin",
         "Quilla", "Rowan", "Sigrun", "Thane"]
# 20 highlight patterns: "<Name> tells you" (appear in ~4% of lines)
HIGHLIGHT_PATTERNS = [f"{n} tells you" for n in NAMES]

# 20 gag patterns: ambient spam phrases (appear in ~4% of lines)
GAG_PATTERNS = [
    "A sparrow chirps happily", "You hear distant church bells", "The wind howls mournfully",
    "A rat scurries past your feet", "Somewhere a dog barks", "The torch flickers briefly",
    "You feel a little hungry", "You feel a little thirsty", "A cold draft chills you",
    "The crowd murmurs quietly", "Water drips from the ceiling", "A merchant hawks his wares",
    "Leaves rustle in the breeze", "A raven caws overhead", "The floorboards creak",
    "Thunder rumbles far away", "A beggar asks for alms", "Smoke drifts from a chimney",
    "The river gurgles softly", "An owl hoots in the dark",
]

# 100 patterns that never occur in generated text ('zq' never appears in the vocabulary)
_NM_WORDS = ["dragon", "portal", "amulet", "citadel", "wyvern", "lantern", "obelisk", "chalice",
             "griffin", "rune"]
NOMATCH_PATTERNS = [f"zq{i:03d}x the {_NM_WORDS[i % 10]} awakens" for i in range(100)]


def nomatch_patterns(n):
    """n patterns that never occur in generated text; the first 100 are NOMATCH_PATTERNS."""
    if n <= 100:
        return NOMATCH_PATTERNS[:n]
    return NOMATCH_PATTERNS + [f"zq{i:04d}y the {_NM_WORDS[i % 10]} stirs" for i in range(100, n)]

_ADJ = ["dusty", "ancient", "narrow", "crumbling", "gilded", "damp", "bustling", "silent",
        "moss-covered", "shadowy", "sunlit", "frozen", "smoky", "winding", "grand", "ruined"]
_NOUN = ["corridor", "tavern", "courtyard", "crossroads", "cellar", "library", "market",
         "chapel", "bridge", "forge", "garden", "tower", "alley", "hall", "cave", "harbor"]
_MOB = ["goblin warrior", "cave troll", "giant rat", "city guard", "skeleton archer",
        "forest wolf", "bandit captain", "fire imp", "stone golem", "harpy", "ogre brute",
        "kobold shaman"]
_WEAPON_VERB = ["slash", "pierce", "crush", "stab", "cleave", "smash", "lash", "bite"]
_DAMAGE = ["scratches", "grazes", "hits", "injures", "wounds", "mauls", "decimates",
           "devastates", "MASSACRES", "OBLITERATES"]
_ITEMS = ["a rusty longsword", "a leather satchel", "a glowing blue potion", "a tattered map",
          "a pile of gold coins", "an iron helmet", "a wooden shield", "a bundle of torches",
          "a silver ring", "a loaf of bread", "a coil of rope", "an oak staff"]
_CHANNELS = ["Gossip", "Auction", "Newbie", "Trade", "Clan", "OOC"]
_DIRS = ["north", "south", "east", "west", "up", "down", "northeast", "southwest"]
_WORDS = ("the of and to a in is you that it he was for on are as with his they at be this "
          "from have or by one had not but what all were when we there can an your which their "
          "said if do will each about how up out them then she many some so these would other "
          "into has more her two like him see time could no make than first been its who now "
          "people my made over did down only way find use may water long little very after "
          "words called just where most know get through back much go good new write our "
          "stone wall door gate path road hill river forest shadow light fire iron gold silver "
          "old ancient quiet dark bright cold warm heavy distant narrow wide broken").split()
_COLORS = ["31", "32", "33", "34", "35", "36", "1;31", "1;32", "1;33", "1;34", "1;35", "1;36",
           "1;37"]


def _c(rng, text, code=None):
    return f"\x1b[{code or rng.choice(_COLORS)}m{text}\x1b[0m"


def _prose(rng, lo, hi):
    target = rng.randint(lo, hi)
    words = []
    n = 0
    while n < target:
        w = rng.choice(_WORDS)
        words.append(w)
        n += len(w) + 1
    s = " ".join(words)
    return s[0].upper() + s[1:] + "."


def _make_line(rng):
    r = rng.random()
    if r < 0.04:    # gag target
        return rng.choice(GAG_PATTERNS) + rng.choice([".", "...", " nearby.", " again."])
    if r < 0.08:    # highlight target
        name = rng.choice(NAMES)
        return f"{name} tells you '{_prose(rng, 15, 90)}'"
    if r < 0.30:    # room description prose, plain
        return _prose(rng, 40, 190)
    if r < 0.36:    # room title, coloured
        return _c(rng, f"The {rng.choice(_ADJ).capitalize()} {rng.choice(_NOUN).capitalize()}"
                       f" of {rng.choice(NAMES)}", "1;36") + " " * rng.randint(0, 5) + "(lit)"
    if r < 0.42:    # exits
        ex = " ".join(rng.sample(_DIRS, rng.randint(1, 5)))
        return _c(rng, f"[Exits: {ex}]", "32")
    if r < 0.58:    # combat
        mob = rng.choice(_MOB)
        if rng.random() < 0.5:
            return (f"Your {rng.choice(_WEAPON_VERB)} {_c(rng, rng.choice(_DAMAGE), '1;31')} "
                    f"the {mob}! [{rng.randint(1, 250)}]")
        return f"The {mob}'s {rng.choice(_WEAPON_VERB)} {rng.choice(_DAMAGE)} you. ({rng.randint(1, 99)})"
    if r < 0.68:    # channel chatter
        ch = rng.choice(_CHANNELS)
        return _c(rng, f"[{ch}] {rng.choice(NAMES)}: ", "1;33") + _prose(rng, 10, 150)
    if r < 0.76:    # items on the floor
        return f"{rng.choice(_ITEMS).capitalize()} lies here, {rng.choice(_ADJ)} and forgotten."
    if r < 0.84:    # prompt-like status line, coloured
        hp, mhp = rng.randint(1, 500), 500
        return (f"<{_c(rng, f'{hp}/{mhp}hp', '1;32')} {_c(rng, f'{rng.randint(0, 300)}/300m', '1;34')}"
                f" {_c(rng, f'{rng.randint(0, 200)}/200mv', '1;33')}> {rng.randint(0, 99999)}xp")
    if r < 0.92:    # someone says / emotes
        return f"{rng.choice(NAMES)} says, '{_prose(rng, 10, 120)}'"
    # long plain wrapped-looking line near the 200 limit
    return _prose(rng, 150, 195)


def _visible_len(s):
    return len(ANSI_RE.sub("", s))


def _fit(rng, s):
    """Force visible length into 20..200."""
    v = _visible_len(s)
    if v < 20:
        s = s + " " + _prose(rng, 20 - v, 30)
        v = _visible_len(s)
    if v > 200:
        if ANSI_RE.search(s):
            # strip colour, then cut: keeps the guarantee simple
            s = ANSI_RE.sub("", s)
        cut = s[:200]
        sp = cut.rfind(" ", 150)
        s = cut[:sp] if sp > 0 else cut
    return s


def generate_lines(n, seed=1):
    rng = random.Random(seed)
    out = []
    forbidden = [MARKER, REPLY] + NOMATCH_PATTERNS
    for _ in range(n):
        s = _fit(rng, _make_line(rng))
        vis = ANSI_RE.sub("", s)
        if "zq" in vis or any(f in vis for f in forbidden[:2]):   # cannot happen; safety
            s = "A quiet moment passes without incident here."
        out.append(s)
    return out


def generate_payload(n, seed=1):
    """bytes: n lines with CR LF ends, then the marker line."""
    lines = generate_lines(n, seed)
    body = "\r\n".join(lines) + "\r\n" + MARKER + "\r\n"
    return body.encode("utf-8")


def stats(lines):
    vis = [_visible_len(s) for s in lines]
    return {
        "lines": len(lines),
        "min_visible": min(vis), "max_visible": max(vis),
        "mean_visible": sum(vis) / len(vis),
        "ansi_lines": sum(1 for s in lines if "\x1b[" in s),
        "gag_lines": sum(1 for s in lines if any(g in s for g in GAG_PATTERNS)),
        "highlight_lines": sum(1 for s in lines if any(h in s for h in HIGHLIGHT_PATTERNS)),
        "nomatch_hits": sum(1 for s in lines if any(p in s for p in NOMATCH_PATTERNS)),
    }
