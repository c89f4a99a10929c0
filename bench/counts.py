"""Instructions per call under callgrind, and the instruction targets, without the timing rounds.

    python bench/counts.py                      every case, the ratios, the targets
    python bench/counts.py --save a.json        also keep the counts in a file
    python bench/counts.py --against a.json     tevo's own cases against counts kept before
    python bench/counts.py --profile CASE       instructions per call by function for one case

Needs valgrind, a C compiler and pymongo (for bson's ObjectId), nothing else: it runs where the
timing bench's other dependencies do not install. It counts the *installed* tevo, so two venvs
with two builds can be compared: --save in one, --against in the other.
"""

import argparse
import json
import platform
import sys
import tempfile

import callgrind
import floor_ext

# (label, numerator, denominator, limit): the targets decided by instruction counts.
TARGETS = [
    ("serialize(naive) <= 1.10x floor", "serialize(naive)", "floor", 1.10),
    ("serialize(bson ObjectId) <= 0.6x default()", "serialize(bson ObjectId)", "default(bson ObjectId)", 0.6),
]

RATIOS = [
    ("serialize(naive)", "naive.isoformat()"),
    ("serialize(+05:30)", "+05:30.isoformat()"),
    ("serialize(local ObjectId)", "default(local ObjectId)"),
    ("serialize(bson ObjectId)", "default_private(bson ObjectId)"),
]

# tevo's own paths: a build may not cost more than this much more on them than the one compared.
HOT = [c for c in callgrind.CASES if c.startswith("serialize(")]
GROWTH_LIMIT = 0.02


def verdict(ok):
    return "PASS" if ok else "MISS"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--calls", type=int, default=20_000, help="N: each count is (run of 2N calls - run of N) / N (default 20,000)"
    )
    parser.add_argument("--save", help="write the counts to this JSON file")
    parser.add_argument("--against", help="compare tevo's cases with counts a --save wrote")
    parser.add_argument(
        "--profile",
        metavar="CASE",
        choices=callgrind.CASES,
        help="instructions per call of each function in CASE, then stop",
    )
    args = parser.parse_args()
    if not callgrind.available():
        raise SystemExit("valgrind is not installed (apt-get install valgrind)")

    workdir = tempfile.mkdtemp(prefix="tevo-counts-")
    floor_path = floor_ext.build(workdir)
    version = platform.python_version()
    print(
        f"tevo instruction counts: Python {version} on {platform.machine()}, "
        f"(run of {2 * args.calls:,} calls - run of {args.calls:,}) / {args.calls:,}"
    )

    if args.profile:
        rows, by_binary = callgrind.profile(args.profile, floor_path, workdir, args.calls)
        print(
            f"\nSelf instructions per call by function, {args.profile} "
            "(a stripped tevo shows addresses: pip install . -C install.strip=false)"
        )
        for cost, where in rows:
            print(f"  {cost:8.1f}  {where}")
        print("  by shared object: " + ", ".join(f"{b} {c:.0f}" for b, c in by_binary))
        return 0

    counts = callgrind.per_call(floor_path, workdir, args.calls)
    print("\nInstructions per call (each includes the Python loop around the call; 'empty loop' is that alone)")
    for case, ir in counts.items():
        print(f"  {case:34} {ir:9.1f}")
    print()
    for top, bottom in RATIOS:
        print(f"  {top + ' / ' + bottom:62} {counts[top] / counts[bottom]:8.3f}")

    print("\nTargets")
    missed = 0
    for label, top, bottom, limit in TARGETS:
        ratio = counts[top] / counts[bottom]
        missed += ratio > limit
        print(f"  {label:46} {counts[top]:8.1f} / {counts[bottom]:8.1f} = {ratio:.3f}x  {verdict(ratio <= limit)}")

    # The floor is the least a hook with tevo's calling convention can do: where it alone is above
    # a target's limit, no hook of that convention meets the target.
    print("\nThe floor against each target's denominator (no hook of tevo's calling convention costs less)")
    for _label, _top, bottom, limit in TARGETS:
        if bottom == "floor":
            continue
        ratio = counts["floor"] / counts[bottom]
        reachable = "below the limit" if ratio <= limit else "above the limit: the target cannot be met"
        print(f"  {'floor / ' + bottom:46} {ratio:.3f}x  {reachable}")

    if args.save:
        with open(args.save, "w") as f:
            json.dump({"python": version, "calls": args.calls, "counts": counts}, f, indent=1)
    if args.against:
        with open(args.against) as f:
            before = json.load(f)
        print(f"\ntevo's cases against {args.against} (Python {before['python']}): at most {GROWTH_LIMIT:.0%} more")
        for case in HOT:
            old, new = before["counts"][case], counts[case]
            change = new / old - 1
            missed += change > GROWTH_LIMIT
            print(f"  {case:34} {old:9.1f} -> {new:9.1f}  {change:+7.2%}  {verdict(change <= GROWTH_LIMIT)}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
