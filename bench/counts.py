"""Instructions per call under callgrind, and the instruction targets, without the timing rounds.
From the repository root:

    python -m bench.counts                      every case, the ratios, the targets
    python -m bench.counts --save a.json        also keep the counts in a file
    python -m bench.counts --against a.json     tevo's own cases against counts kept before
    python -m bench.counts --profile CASE       instructions per call by function for one case

Needs valgrind, a C compiler and pymongo (for bson's ObjectId), nothing else: it runs where the
timing bench's other dependencies do not install. It counts the *installed* tevo, so two venvs
with two builds can be compared: --save in one, --against in the other. The targets are defined
in bench/harness/targets.py.
"""

import argparse
import json
import platform
import sys
import tempfile

from bench.harness import callgrind, floor_ext, targets
from bench.harness.report import print_profile, verdict

RATIOS = [
    ("serialize(naive)", "naive.isoformat()"),
    ("serialize(+05:30)", "+05:30.isoformat()"),
    ("serialize(local ObjectId)", "default(local ObjectId)"),
    ("serialize(bson ObjectId)", "default_private(bson ObjectId)"),
]

# tevo's own paths, which --against holds to targets.GROWTH_LIMIT.
HOT = [c for c in callgrind.CASES if c.startswith("serialize(")]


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
        print_profile(args.profile, *callgrind.profile(args.profile, floor_path, workdir, args.calls))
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
    for target in targets.INSTRUCTIONS:
        top, bottom = target.pair
        limit = target.instructions
        assert limit is not None  # INSTRUCTIONS holds only these
        ratio = counts[top] / counts[bottom]
        missed += not target.met(ratio, limit)
        print(
            f"  {target.instruction_label:46} {counts[top]:8.1f} / {counts[bottom]:8.1f} = {ratio:.3f}x  "
            f"{verdict(target.met(ratio, limit))}"
        )

    # The floor is the least a hook with tevo's calling convention can do: where it alone is above
    # a target's limit, no hook of that convention meets the target.
    print("\nThe floor against each target's denominator (no hook of tevo's calling convention costs less)")
    for target in targets.INSTRUCTIONS:
        if target.against == "floor":
            continue
        assert target.instructions is not None
        # The floor in tevo's case's place.
        top, bottom = ("floor", target.against) if not target.faster else (target.against, "floor")
        ratio = counts[top] / counts[bottom]
        reachable = (
            "below the limit" if target.met(ratio, target.instructions) else "above the limit: the target cannot be met"
        )
        print(f"  {top + ' / ' + bottom:46} {ratio:.3f}x  {reachable}")

    if args.save:
        with open(args.save, "w") as f:
            json.dump({"python": version, "calls": args.calls, "counts": counts}, f, indent=1)
    if args.against:
        with open(args.against) as f:
            before = json.load(f)
        limit = targets.GROWTH_LIMIT
        print(f"\ntevo's cases against {args.against} (Python {before['python']}): at most {limit:.0%} more")
        for case in HOT:
            old, new = before["counts"][case], counts[case]
            change = new / old - 1
            missed += change > limit
            print(f"  {case:34} {old:9.1f} -> {new:9.1f}  {change:+7.2%}  {verdict(change <= limit)}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
