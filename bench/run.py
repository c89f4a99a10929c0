"""tevo's benchmark: tevo against isoformat(), a hand-written default, bson's json_util
and a floor extension, timed side by side in this one process. (Whole documents through each
JSON encoder: bench/e2e.py.) From the repository root:

    python -m bench.run            full run: chart to bench/ratios.png, callgrind counts
    python -m bench.run --quick    smoke test: few rounds, small counts, no callgrind
    python -m bench.run --profile  also list the costliest functions of serialize and the floor

The targets are defined in bench/harness/targets.py.
"""

import argparse
import gc
import json
import os
import platform
import sys
import tempfile

from bson import json_util

import tevo
from bench.harness import callgrind, chart, corpus, floor_ext, report, rounds, targets
from bench.harness.report import BENCH, git_state, print_profile, verdict
from bench.harness.workload import DATE_TIMES, VALUES, check_same, default, default_private

REFUSE = "try:\n    f(x)\nexcept TypeError:\n    pass"

# The chart's rows, (label, numerator, denominator), as time ratios; a row whose pair a target
# grades is marked with its limit.
RATIOS = [
    ("serialize(naive) / floor", "serialize(naive)", "floor"),
    ("do_nothing / floor", "do_nothing", "floor"),
    *[(f"serialize({n}) / {n}.isoformat()", f"serialize({n})", f"{n}.isoformat()") for n in DATE_TIMES],
    *[(f"serialize({n}) / default({n})", f"serialize({n})", f"default({n})") for n in VALUES],
    (
        "serialize(bson ObjectId) / default_private(bson ObjectId)",
        "serialize(bson ObjectId)",
        "default_private(bson ObjectId)",
    ),
    *[
        (f"serialize({n}) / json_util.default({n})", f"serialize({n})", f"json_util.default({n})")
        for n in ("naive", "+05:30", "bson ObjectId")
    ],
    ("json.dumps: tevo / default()", "json.dumps, tevo", "json.dumps, default()"),
]

# Printed under callgrind: (numerator, denominator).
INSTRUCTION_RATIOS = [
    ("serialize(naive)", "floor"),
    ("serialize(naive)", "naive.isoformat()"),
    ("serialize(+05:30)", "+05:30.isoformat()"),
    ("serialize(local ObjectId)", "default(local ObjectId)"),
    ("serialize(bson ObjectId)", "default(bson ObjectId)"),
    ("serialize(bson ObjectId)", "default_private(bson ObjectId)"),
]


def make_cases(floor, docs):
    cases = []

    def add(name, stmt, **namespace):
        cases.append(rounds.Case(name, stmt, namespace))

    for name, value in VALUES.items():
        add(f"serialize({name})", REFUSE if name == "refused" else "f(x)", f=tevo.serialize, x=value)
    add("do_nothing", "f(x)", f=tevo.do_nothing, x=VALUES["naive"])
    add("floor", "f(x)", f=floor, x=VALUES["naive"])
    for name, value in DATE_TIMES.items():
        add(f"{name}.isoformat()", "x.isoformat()", x=value)
    for name, value in VALUES.items():
        add(f"default({name})", REFUSE if name == "refused" else "f(x)", f=default, x=value)
    add("default_private(bson ObjectId)", "f(x)", f=default_private, x=VALUES["bson ObjectId"])
    for name in ("naive", "+05:30", "bson ObjectId"):
        add(f"json_util.default({name})", "f(x)", f=json_util.default, x=VALUES[name])
    add("json.dumps, tevo", "dumps(docs, default=f)", dumps=json.dumps, docs=docs, f=tevo.serialize)
    add("json.dumps, default()", "dumps(docs, default=f)", dumps=json.dumps, docs=docs, f=default)
    return cases


def rss_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def churn(calls):
    serialize, values = tevo.serialize, list(VALUES.values())
    k = len(values)
    for i in range(calls):
        try:
            serialize(values[i % k])
        except TypeError:
            pass


def rss_growth(calls):
    churn(calls // 10)  # fill the interpreter's free lists and the time-zone caches first
    gc.collect()
    before = rss_kib()
    churn(calls)
    gc.collect()
    return before, rss_kib()


def show_time(seconds):
    if seconds >= 1e-3:
        return f"{seconds * 1e3:9.2f} ms"
    return f"{seconds * 1e9:9.1f} ns"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--quick", action="store_true", help="3 rounds, fixed small loop counts, 1,000 documents, no callgrind"
    )
    parser.add_argument("--rounds", type=int, help="interleaved rounds (default 21; 3 with --quick)")
    parser.add_argument("--chart", help="PNG path (default bench/ratios.png; a temp file with --quick)")
    parser.add_argument(
        "--profile",
        action="store_true",
        help="callgrind: per-call cost of each function in serialize(naive), "
        "serialize(local ObjectId), serialize(bson ObjectId) and floor",
    )
    args = parser.parse_args()

    state = git_state()  # once: commits made during the run would not be in the installed tevo
    n_rounds = args.rounds or (3 if args.quick else 21)
    n_docs = 1_000 if args.quick else 10_000
    # A tenth on a quick run, held to the same limit.
    rss_calls = targets.RSS_CALLS // 10 if args.quick else targets.RSS_CALLS
    workdir = tempfile.mkdtemp(prefix="tevo-bench-")
    chart_path = args.chart or os.path.join(workdir if args.quick else BENCH, "ratios.png")

    floor_path = floor_ext.build(workdir)
    floor = floor_ext.load(floor_path).floor

    check_same(tevo.serialize)
    docs = corpus.dense(n_docs)
    if json.dumps(docs, default=tevo.serialize) != json.dumps(docs, default=default):
        raise SystemExit("json.dumps output differs between tevo.serialize and default()")

    print(
        f"tevo bench: Python {platform.python_version()} on {platform.machine()}, "
        f"{os.cpu_count()} CPUs; repo at {state}"
    )
    print(
        f"{n_rounds} interleaved rounds; default() output checked identical to tevo's; "
        f"json.dumps of {n_docs:,} documents checked identical"
    )

    before, after = rss_growth(rss_calls)
    growth = after - before

    cases = make_cases(floor, docs)
    numbers = None
    if args.quick:
        numbers = {c.name: 1 if c.name.startswith("json.dumps") else 2_000 for c in cases}
    rounds.measure(cases, n_rounds, numbers)
    by_name = {c.name: c for c in cases}

    print("\nPer-call medians")
    print(f"  {'case':34} {'loops/round':>11} {'median':>13}")
    for c in cases:
        print(f"  {c.name:34} {c.number:>11,} {show_time(rounds.median(c)):>13}")

    print("\nRatios (median of per-round ratios; below 1 means tevo takes less time)")
    print(f"  {'ratio':62} {'median':>8}  {'target':>8}  result")
    rows = []
    for label, top, bottom in RATIOS:
        r = rounds.ratio(by_name[top], by_name[bottom])
        limit = targets.time_limit(top, bottom)
        ok = None if limit is None else r <= limit
        rows.append((label, r, limit, ok))
        cell = "" if limit is None else f"<= {limit:.3g}"
        print(f"  {label:62} {r:8.3f}  {cell:>8}  {'' if ok is None else verdict(ok)}")

    print(f"\nResident memory over {rss_calls:,} serialize calls (all cases in turn)")
    print(f"  before {before:,} KiB, after {after:,} KiB, growth {growth:,} KiB")

    counts = None
    if reason := callgrind.skipped(args.quick):
        print(f"\nInstruction counts: {reason}")
    else:
        calls = 20_000
        counts = callgrind.per_call(floor_path, workdir, calls)
        print(f"\nInstructions per call under callgrind ((run of {2 * calls:,} calls - run of {calls:,}) / {calls:,})")
        for case, ir in counts.items():
            print(f"  {case:34} {ir:9.1f}")
        print("  (every count includes the Python loop around the call; 'empty loop' is that alone)")
        for top, bottom in INSTRUCTION_RATIOS:
            print(f"  {top + ' / ' + bottom:62} {counts[top] / counts[bottom]:8.3f}")

    def judge(target, figure, limit):
        shown = f"{figure:.1f}x faster" if target.faster else f"{figure:.3f}x"
        return f"{shown} {verdict(target.met(figure, limit))}"

    print("\nTargets (instruction counts decide where callgrind measured them; time beside them)")
    print(f"  {'target':54} {'instructions':>14} {'time':>16}")
    for target in targets.CALL:
        top, bottom = target.pair
        time_cell = judge(target, rounds.ratio(by_name[top], by_name[bottom]), target.time)
        if target.instructions is None:
            instr_cell = ""
        elif counts:
            instr_cell = judge(target, counts[top] / counts[bottom], target.instructions)
        else:
            instr_cell = "not measured"
        print(f"  {target.label:54} {instr_cell:>14} {time_cell:>16}")
    print(
        f"  {f'RSS growth over {rss_calls:,} calls < {targets.RSS_GROWTH_KIB} KiB':54} {'':>14} "
        f"{f'{growth:,} KiB ' + verdict(growth < targets.RSS_GROWTH_KIB):>16}"
    )

    chart.ratios(
        rows,
        chart_path,
        f"Python {platform.python_version()}, {n_rounds} rounds, {os.cpu_count()} CPUs, repo at {state}",
    )
    print(f"\nChart: {report.shown(chart_path)}")

    if args.profile:
        if not callgrind.available():
            print("\nProfile: skipped, valgrind is not installed")
        else:
            for case in ("serialize(naive)", "serialize(local ObjectId)", "serialize(bson ObjectId)", "floor"):
                print_profile(case, *callgrind.profile(case, floor_path, workdir, 20_000))


if __name__ == "__main__":
    sys.exit(main())
