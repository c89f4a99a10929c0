"""End to end: database documents through each JSON encoder, one call per document, with tevo,
with the hand-written Python hook and with no hook at all (the values already replaced), timed
side by side in this one process. From the repository root:

    python -m bench.e2e            10,000 documents per corpus, 21 rounds, callgrind, bench/e2e.png
    python -m bench.e2e --quick    smoke test: 300 documents, 3 rounds, no callgrind

The targets are defined in bench/harness/targets.py.
"""

import argparse
import importlib.metadata
import json
import os
import platform
import sys
import tempfile

import tevo
from bench.harness import callgrind, chart, corpus, encoders, floor_ext, rounds, targets
from bench.harness.encoders import FAMILIES
from bench.harness.report import BENCH, git_state, shown, verdict

PACKAGES = ("orjson", "ujson", "python-rapidjson", "simplejson", "pymongo")

# The targets' ratios with the floor hook in tevo's place (what a hook costing nothing of its own
# would reach), and with the one-line changes: for scale, no limit. (label, numerator,
# denominator, whether a speed-up: the ratio then has the slower case on top.)
BOUNDS = [
    ("orjson + floor hook / orjson + Python hook", "orjson + floor hook", "orjson + Python hook", False),
    ("json + floor hook vs json_util.dumps", "json_util.dumps", "json + floor hook", True),
    ("json + tevo, both changes vs json_util.dumps", "json_util.dumps", "json + tevo, both changes", True),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="300 documents per corpus, 3 rounds, no callgrind")
    parser.add_argument("--documents", type=int, help="documents per corpus (default 10,000)")
    parser.add_argument("--rounds", type=int, help="interleaved rounds (default 21; 3 with --quick)")
    parser.add_argument("--chart", help="PNG path (default bench/e2e.png; a temp file with --quick)")
    args = parser.parse_args()

    state = git_state()  # once: commits made during the run would not be in the installed tevo
    n_docs = args.documents or (300 if args.quick else 10_000)
    n_rounds = args.rounds or (3 if args.quick else 21)
    workdir = tempfile.mkdtemp(prefix="tevo-e2e-")
    chart_path = args.chart or os.path.join(workdir if args.quick else BENCH, "e2e.png")

    floor_path = floor_ext.build(workdir)
    floor = floor_ext.load(floor_path).floor
    cases = encoders.case_table(floor)
    docs_by_corpus = {name: encoders.documents(name, n_docs) for name in corpus.CORPORA}
    hook_values = {name: corpus.hook_values(docs["raw"]) for name, docs in docs_by_corpus.items()}
    notes = encoders.check_outputs(cases, docs_by_corpus, floor)

    print(
        f"tevo end-to-end bench: Python {platform.python_version()} on {platform.machine()}, "
        f"{os.cpu_count()} CPUs; repo at {state}"
    )
    print(", ".join(f"{p} {importlib.metadata.version(p)}" for p in PACKAGES))
    for name, docs in docs_by_corpus.items():
        size = sum(len(json.dumps(d, default=tevo.serialize)) for d in docs["raw"]) / n_docs
        print(
            f"{name} corpus: {n_docs:,} documents, {hook_values[name]:.2f} hook values and "
            f"{corpus.plain_values(docs['raw']):.1f} plain values per document, "
            f"{size:.0f} characters of JSON each"
        )
    print("\nOutputs checked against json + tevo, document by document:")
    for label, note in notes.items():
        print(f"  {label:36} {note}")

    timed = [
        rounds.Case(f"{name}: {label}", f"for d in docs:\n    {expression}", {**names, "docs": docs[which]})
        for name, docs in docs_by_corpus.items()
        for label, _, expression, names, which in cases
    ]
    rounds.measure(timed, n_rounds, {c.name: 1 for c in timed})
    by_name = {c.name: c for c in timed}
    labels = [c[0] for c in cases]
    per_doc = {
        name: {label: rounds.median(by_name[f"{name}: {label}"]) / n_docs for label in labels}
        for name in docs_by_corpus
    }

    def ratio(corpus_name, top, bottom):
        return rounds.ratio(by_name[f"{corpus_name}: {top}"], by_name[f"{corpus_name}: {bottom}"])

    print(
        f"\n{n_rounds} interleaved rounds, one pass over each corpus per case per round; "
        "medians; ratios are medians of per-round ratios"
    )
    for name in docs_by_corpus:
        print(f"\n{name} corpus")
        print(f"  {'case':36} {'docs/s':>10} {'us/doc':>8} {'time vs json + tevo':>20}")
        for label in labels:
            seconds = per_doc[name][label]
            print(f"  {label:36} {1 / seconds:10,.0f} {seconds * 1e6:8.2f} {ratio(name, label, 'json + tevo'):19.3f}x")
        print(
            "  Where the time of encoder + tevo goes: the encoder alone (no hook); calling a hook "
            "and writing its dict\n  (floor hook - no hook; for json also making a JSONEncoder "
            "per call); tevo's own work (tevo - floor hook)"
        )
        for family in FAMILIES:
            alone = ratio(name, f"{family}, no hook", f"{family} + tevo")
            called = ratio(name, f"{family} + floor hook", f"{family} + tevo")
            print(f"    {family:12} encoder {alone:6.1%}   hook call {called - alone:6.1%}   tevo {1 - called:6.1%}")
        print("  One-line changes to json.dumps(d, default=tevo.serialize):")
        for label in ("json + tevo, one JSONEncoder", "json + tevo, check_circular=False", "json + tevo, both changes"):
            print(f"    {label.removeprefix('json + tevo, '):22} {ratio(name, label, 'json + tevo'):6.3f}x the time")

    counts = None
    if reason := callgrind.skipped(args.quick):
        print(f"\nInstruction counts: {reason}")
    else:
        cg_docs, passes = 500, 2
        counts, kinds = encoders.count_instructions(workdir, floor_path, cg_docs, passes)
        print(
            f"\nInstructions per document under callgrind, dense corpus ({cg_docs} documents, "
            f"(run of {2 * passes} passes - run of {passes}) / {passes * cg_docs})"
        )
        for label, ir in counts.items():
            print(f"  {label:36} {ir:10,.0f}")
        for family in ("json", "orjson"):
            whole, alone, called = (counts[f"{family}{s}"] for s in (" + tevo", ", no hook", " + floor hook"))
            print(
                f"  {family} + tevo: encoder {alone / whole:.1%}, hook call "
                f"{(called - alone) / whole:.1%}, tevo {(whole - called) / whole:.1%}"
            )
        total = sum(ir * n for ir, n in kinds.values())
        print(
            "  tevo.serialize over the dense corpus's hook values, by kind (a Python loop around each call included):"
        )
        print(f"    {'kind':14} {'per document':>12} {'instructions per call':>22} {'share':>7}")
        for kind, (ir, n) in kinds.items():
            print(f"    {kind:14} {n:12.2f} {ir:22,.0f} {ir * n / total:7.1%}")

    def figure(r, faster):
        return f"{r:.2f}x faster" if faster else f"{r:.3f}x"

    def instruction_ratio(top, bottom):
        return counts[top] / counts[bottom] if counts else None

    header = f"  {'':50} {'instructions':>18} {'time':>18}"
    print("\nTargets, dense corpus (instruction counts decide where measured; time beside them)")
    print(header)
    for target in targets.DOCUMENTS:
        top, bottom = target.pair
        cells = []
        for r, limit in (
            (instruction_ratio(top, bottom), target.instructions),
            (ratio("dense", top, bottom), target.time),
        ):
            if r is None or limit is None:
                cells.append("not measured")
            else:
                cells.append(f"{figure(r, target.faster)} {verdict(target.met(r, limit))}")
        print(f"  {target.label:50} {cells[0]:>18} {cells[1]:>18}")

    print("\nFor scale, no target: a hook costing nothing of its own, and the one-line changes")
    print(header)
    for label, top, bottom, faster in BOUNDS:
        r = instruction_ratio(top, bottom)
        instr_cell = "not measured" if r is None else figure(r, faster)
        print(f"  {label:50} {instr_cell:>18} {figure(ratio('dense', top, bottom), faster):>18}")

    chart.documents(
        cases,
        encoders.KINDS,
        per_doc,
        hook_values,
        n_docs,
        chart_path,
        f"Python {platform.python_version()}, {n_rounds} rounds, {os.cpu_count()} CPUs, "
        f"repo at {state}; medians over rounds",
    )
    print(f"\nChart: {shown(chart_path)}")


if __name__ == "__main__":
    sys.exit(main())
