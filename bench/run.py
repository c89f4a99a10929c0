"""tevo's benchmark: tevo against isoformat(), a hand-written default, bson's json_util
and a floor extension, timed side by side in this one process.

    python bench/run.py            full run: chart to bench/ratios.png, callgrind counts
    python bench/run.py --quick    smoke test: few rounds, small counts, no callgrind
    python bench/run.py --profile  also list the costliest functions of serialize(naive)
"""
import argparse
import gc
import json
import os
import platform
import subprocess
import sys
import tempfile

from bson import json_util

import callgrind
import chart
import floor_ext
import rounds
import tevo
from workload import DATE_TIMES, VALUES, check_same, default, documents

HERE = os.path.dirname(os.path.abspath(__file__))

REFUSE = "try:\n    f(x)\nexcept TypeError:\n    pass"

# (ratio label, numerator, denominator, limit): the targets, all as "ratio at most limit".
RATIOS = [
    ("serialize(naive) / floor", "serialize(naive)", "floor", 1.2),
    ("do_nothing / floor", "do_nothing", "floor", None),
    *[(f"serialize({n}) / {n}.isoformat()", f"serialize({n})", f"{n}.isoformat()",
       {"naive": 0.25, "+05:30": 0.35}.get(n)) for n in DATE_TIMES],
    *[(f"serialize({n}) / default({n})", f"serialize({n})", f"default({n})",
       0.8 if n == "local ObjectId" else None) for n in VALUES],
    # 25x faster, written as a ratio like the others.
    *[(f"serialize({n}) / json_util.default({n})", f"serialize({n})", f"json_util.default({n})",
       1 / 25 if n == "naive" else None) for n in ("naive", "+05:30", "bson ObjectId")],
    ("json.dumps: tevo / default()", "json.dumps, tevo", "json.dumps, default()", 0.6),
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


def verdict(ok):
    return "PASS" if ok else "MISS"


def git_head():
    try:
        return subprocess.run(["git", "-C", HERE, "log", "-1", "--format=%h"],
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="3 rounds, fixed small loop counts, 1,000 documents, no callgrind")
    parser.add_argument("--rounds", type=int, help="interleaved rounds (default 21; 3 with --quick)")
    parser.add_argument("--chart", help="PNG path (default bench/ratios.png; a temp file with --quick)")
    parser.add_argument("--profile", action="store_true",
                        help="callgrind: per-call cost of each function in serialize(naive), "
                             "serialize(local ObjectId) and floor")
    args = parser.parse_args()

    n_rounds = args.rounds or (3 if args.quick else 21)
    n_docs = 1_000 if args.quick else 10_000
    rss_calls = 100_000 if args.quick else 1_000_000
    workdir = tempfile.mkdtemp(prefix="tevo-bench-")
    chart_path = args.chart or (os.path.join(workdir, "ratios.png") if args.quick
                                else os.path.join(HERE, "ratios.png"))

    floor_path = floor_ext.build(workdir)
    floor = floor_ext.load(floor_path).floor

    check_same(tevo.serialize)
    docs = documents(n_docs)
    if json.dumps(docs, default=tevo.serialize) != json.dumps(docs, default=default):
        raise SystemExit("json.dumps output differs between tevo.serialize and default()")

    print(f"tevo bench: Python {platform.python_version()} on {platform.machine()}, "
          f"{os.cpu_count()} CPUs; repo at {git_head()}")
    print(f"{n_rounds} interleaved rounds; default() output checked identical to tevo's; "
          f"json.dumps of {n_docs:,} documents checked identical")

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
    for label, top, bottom, limit in RATIOS:
        r = rounds.ratio(by_name[top], by_name[bottom])
        ok = None if limit is None else r <= limit
        rows.append((label, r, limit, ok))
        target = "" if limit is None else f"<= {limit:.3g}"
        print(f"  {label:62} {r:8.3f}  {target:>8}  {'' if ok is None else verdict(ok)}")
    ratio_of = {label: r for label, r, _, _ in rows}

    print(f"\nResident memory over {rss_calls:,} serialize calls (all cases in turn)")
    print(f"  before {before:,} KiB, after {after:,} KiB, growth {growth:,} KiB")

    counts = None
    if args.quick:
        print("\nInstruction counts: skipped (--quick)")
    elif not callgrind.available():
        print("\nInstruction counts: skipped, valgrind is not installed (apt-get install valgrind)")
    else:
        calls = 100_000
        counts = callgrind.per_call(floor_path, workdir, calls)
        print(f"\nInstructions per call under callgrind ((run of {calls:,} calls - run of 0) / {calls:,})")
        for case, ir in counts.items():
            print(f"  {case:34} {ir:9.1f}")
        print("  (every count includes the Python loop around the call; 'empty loop' is that alone)")
        for top, bottom in (("serialize(naive)", "floor"), ("serialize(naive)", "naive.isoformat()"),
                            ("serialize(+05:30)", "+05:30.isoformat()"),
                            ("serialize(local ObjectId)", "default(local ObjectId)")):
            print(f"  {top + ' / ' + bottom:56} {counts[top] / counts[bottom]:8.3f}")

    print("\nTargets")
    targets = [
        ("serialize(naive) <= 1.2x floor, time", ratio_of["serialize(naive) / floor"], 1.2),
    ]
    if counts:
        targets.append(("serialize(naive) <= 1.2x floor, instructions",
                        counts["serialize(naive)"] / counts["floor"], 1.2))
    targets += [
        ("serialize(naive) <= 0.25x isoformat()",
         ratio_of["serialize(naive) / naive.isoformat()"], 0.25),
        ("serialize(+05:30) <= 0.35x isoformat()",
         ratio_of["serialize(+05:30) / +05:30.isoformat()"], 0.35),
        ("serialize(local ObjectId) <= 0.8x default()",
         ratio_of["serialize(local ObjectId) / default(local ObjectId)"], 0.8),
    ]
    for label, measured, limit in targets:
        print(f"  {label:56} {measured:8.3f}x   {verdict(measured <= limit)}")
    speedup = 1 / ratio_of["serialize(naive) / json_util.default(naive)"]
    print(f"  {'serialize(naive) >= 25x faster than json_util.default':56} "
          f"{speedup:8.1f}x   {verdict(speedup >= 25)}")
    dumps = ratio_of["json.dumps: tevo / default()"]
    print(f"  {'json.dumps, tevo <= 0.6x default()':56} {dumps:8.3f}x   {verdict(dumps <= 0.6)}")
    print(f"  {'RSS growth over ' + format(rss_calls, ',') + ' calls < 1024 KiB':56} "
          f"{growth:8,} KiB {verdict(growth < 1024)}")
    if not counts:
        print("  serialize(naive) <= 1.2x floor, instructions: not measured")

    chart.draw(rows, chart_path, f"Python {platform.python_version()}, {n_rounds} rounds, "
               f"{os.cpu_count()} CPUs, repo at {git_head()}")
    shown = os.path.relpath(chart_path, os.path.dirname(HERE))
    print(f"\nChart: {chart_path if shown.startswith('..') else shown}")

    if args.profile:
        if not callgrind.available():
            print("\nProfile: skipped, valgrind is not installed")
        else:
            for case in ("serialize(naive)", "serialize(local ObjectId)", "floor"):
                print(f"\nSelf instructions per call by function, {case} "
                      "(a stripped tevo shows addresses: pip install . -C install.strip=false)")
                rows, by_binary = callgrind.profile(case, floor_path, workdir, 100_000)
                for cost, where in rows:
                    print(f"  {cost:8.1f}  {where}")
                print("  by shared object: " + ", ".join(f"{b} {c:.0f}" for b, c in by_binary))


if __name__ == "__main__":
    sys.exit(main())
