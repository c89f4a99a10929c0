"""End to end: database documents through each JSON encoder, one call per document, with tevo,
with the hand-written Python hook and with no hook at all (the values already replaced), timed
side by side in this one process.

    python bench/e2e.py            10,000 documents per corpus, 21 rounds, callgrind, bench/e2e.png
    python bench/e2e.py --quick    smoke test: 300 documents, 3 rounds, no callgrind
"""

import argparse
import importlib.metadata
import json
import os
import platform
import re
import sys
import tempfile
from datetime import datetime, timedelta, timezone

import orjson
import rapidjson
import simplejson
import ujson
from bson import json_util

import callgrind
import corpus
import floor_ext
import rounds
import tevo
from hook import default

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGES = ("orjson", "ujson", "python-rapidjson", "simplejson", "pymongo")
PASSTHROUGH = orjson.OPT_PASSTHROUGH_DATETIME  # else orjson writes date-times its own way
FAMILIES = ("json", "orjson", "ujson", "rapidjson", "simplejson")
DUMPS = {
    "json": json.dumps,
    "orjson": orjson.dumps,
    "ujson": ujson.dumps,
    "rapidjson": rapidjson.dumps,
    "simplejson": simplejson.dumps,
}

# kind -> what it is; also the chart's legend, in this order.
KINDS = {
    "reference": "bson json_util",
    "python": "Python hook",
    "tevo": "tevo",
    "change": "tevo, one-line change",
    "call": "floor hook: the least any hook does",
    "floor": "no hook: values already replaced",
}


def case_table(floor):
    """(label, kind, expression of one document `d`, names it uses, "raw" or "replaced" documents).

    floor: the floor function of floor.c. As a hook ("encoder + floor hook") it makes a new
    {"$date": <24 characters>} for every value, the least any hook does; the gap between it and
    the encoder alone is what the encoder spends calling a hook and writing its dict."""

    def hooked(family, label, kind, f):
        if family == "orjson":
            return (
                label,
                kind,
                "dumps(d, default=f, option=o)",
                {"dumps": orjson.dumps, "f": f, "o": PASSTHROUGH},
                "raw",
            )
        return (label, kind, "dumps(d, default=f)", {"dumps": DUMPS[family], "f": f}, "raw")

    cases = [
        ("json_util.dumps", "reference", "dumps(d)", {"dumps": json_util.dumps}, "raw"),
        hooked("json", "json + Python hook", "python", default),
        hooked("json", "json + tevo", "tevo", tevo.serialize),
        (
            "json + tevo, one JSONEncoder",
            "change",
            "encode(d)",
            {"encode": json.JSONEncoder(default=tevo.serialize).encode},
            "raw",
        ),
        (
            "json + tevo, check_circular=False",
            "change",
            "dumps(d, default=f, check_circular=False)",
            {"dumps": json.dumps, "f": tevo.serialize},
            "raw",
        ),
        (
            "json + tevo, both changes",
            "change",
            "encode(d)",
            {"encode": json.JSONEncoder(default=tevo.serialize, check_circular=False).encode},
            "raw",
        ),
        hooked("json", "json + floor hook", "call", floor),
        ("json, no hook", "floor", "dumps(d)", {"dumps": json.dumps}, "replaced"),
        (
            "json, no hook, both changes",
            "floor",
            "encode(d)",
            {"encode": json.JSONEncoder(check_circular=False).encode},
            "replaced",
        ),
        hooked("orjson", "orjson + Python hook", "python", default),
    ]
    for family in FAMILIES[1:]:
        cases += [
            hooked(family, f"{family} + tevo", "tevo", tevo.serialize),
            hooked(family, f"{family} + floor hook", "call", floor),
            (f"{family}, no hook", "floor", "dumps(d)", {"dumps": DUMPS[family]}, "replaced"),
        ]
    return cases


# Counted under callgrind on the dense corpus: the targets' cases and the breakdown of two.
COUNTED = (
    "json_util.dumps",
    "json + Python hook",
    "json + tevo",
    "json + tevo, both changes",
    "json + floor hook",
    "json, no hook",
    "orjson + Python hook",
    "orjson + tevo",
    "orjson + floor hook",
    "orjson, no hook",
)

# (label, numerator, denominator, limit, "at most" or "at least"), on the dense corpus. The
# ratio is the numerator's cost over the denominator's: "at least" targets are speed-ups.
TARGETS = [
    ("orjson + tevo <= 0.5x orjson + Python hook", "orjson + tevo", "orjson + Python hook", 0.5, "at most"),
    ("json + tevo >= 3.2x faster than json_util.dumps", "json_util.dumps", "json + tevo", 3.2, "at least"),
]
# The same ratios with the floor hook in tevo's place (what a hook costing nothing of its own
# would reach), and with the one-line changes.
BOUNDS = [
    ("orjson + floor hook / orjson + Python hook", "orjson + floor hook", "orjson + Python hook", None, "at most"),
    ("json + floor hook vs json_util.dumps", "json_util.dumps", "json + floor hook", None, "at least"),
    ("json + tevo, both changes vs json_util.dumps", "json_util.dumps", "json + tevo, both changes", None, "at least"),
]


def documents(corpus_name, count):
    raw = corpus.CORPORA[corpus_name](count)
    return {"raw": raw, "replaced": corpus.replaced(raw, tevo.serialize)}


def compiled(expression, names):
    """A function running the case's expression over a list of documents."""
    namespace = dict(names)
    exec(f"def run(docs):\n    for d in docs:\n        {expression}", namespace)  # our own table
    return namespace["run"]


DATE = re.compile(r"(\d+)-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d{3}))?(Z|([+-])(\d\d):?(\d\d))")


def instant(text):
    """Milliseconds since 1970 of a "$date" text, whether written with an offset or in UTC."""
    m = DATE.fullmatch(text)
    if not m:
        raise ValueError(f"unexpected $date text {text!r}")
    # Six fields by the pattern, which mypy cannot count in the starred map.
    moment = datetime(*map(int, m.group(1, 2, 3, 4, 5, 6)), tzinfo=timezone.utc)  # type: ignore[misc, arg-type]
    if m.group(9):
        offset = timedelta(hours=int(m.group(10)), minutes=int(m.group(11)))
        moment -= offset if m.group(9) == "+" else -offset
    epoch = datetime(1970, 1, 1, tzinfo=timezone.utc)
    return (moment - epoch) // timedelta(milliseconds=1) + int(m.group(7) or 0)


def as_instants(value):
    if isinstance(value, dict):
        if list(value) == ["$date"]:
            date = value["$date"]
            return ("$date", int(date["$numberLong"]) if isinstance(date, dict) else instant(date))
        return {k: as_instants(v) for k, v in value.items()}
    if isinstance(value, list):
        return [as_instants(v) for v in value]
    return value


def check_outputs(cases, docs_by_corpus, floor):
    """Every case must write what json + tevo writes (the floor hook cases: what json writes with
    every hook value replaced by the floor's dict). Returns one note per case on how."""
    notes: dict[str, set[str]] = {}
    for corpus_name, docs in docs_by_corpus.items():
        with_tevo = [json.dumps(d, default=tevo.serialize) for d in docs["raw"]]
        with_floor = [json.dumps(d, default=floor) for d in docs["raw"]]
        for label, kind, expression, names, which in cases:
            expected_text = with_floor if kind == "call" else with_tevo
            expected = [json.loads(t) for t in expected_text]
            texts: list[str | bytes] = []
            compiled(f"out({expression})", {**names, "out": texts.append})(docs[which])
            texts = [t.decode() if isinstance(t, bytes) else t for t in texts]
            parsed = [json.loads(t) for t in texts]
            if label == "json_util.dumps":
                same = [as_instants(p) for p in parsed] == [as_instants(e) for e in expected]
                note = (
                    "same values; each $date compared as an instant to the millisecond "
                    "(json_util writes aware date-times converted to UTC)"
                )
            else:
                same = parsed == expected
                note = (
                    "identical text"
                    if texts == expected_text
                    else "same values after parsing; the text differs (separators, escapes)"
                )
            if not same:
                raise SystemExit(f"{corpus_name}: {label} writes other values than json + tevo")
            notes.setdefault(label, set()).add(note)
    return {label: " / ".join(sorted(n)) for label, n in notes.items()}


def count_instructions(workdir, floor_path, n_docs, passes):
    """label -> instructions per document on the dense corpus, and hook-value kind ->
    (instructions per tevo.serialize call, calls per document): (run with 2 * `passes` passes -
    run with `passes`) / calls, after one warm-up pass. The loop around each call is included."""

    def per_pass(case, i):
        def measure(p):
            out_file = os.path.join(workdir, f"callgrind.e2e.{i}.{p}")
            callgrind.run_script("count_e2e.py", (case, "dense", n_docs, p, floor_path), out_file)
            return callgrind.total(out_file)

        return callgrind.difference(measure, passes)

    counts = {label: per_pass(label, i) / n_docs for i, label in enumerate(COUNTED)}
    values = corpus.by_kind(corpus.dense(n_docs))
    kinds = {
        kind: (per_pass(f"serialize {kind}", len(COUNTED) + i) / len(found), len(found) / n_docs)
        for i, (kind, found) in enumerate(values.items())
    }
    return counts, kinds


def draw(cases, per_doc, hook_values, n_docs, path, subtitle):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    colours = dict(zip(KINDS, ("#d1495b", "#edae49", "#2a9d4b", "#7fc97f", "#777777", "#bbbbbb")))
    labels = [c[0] for c in cases]
    fig, axes = plt.subplots(1, 2, figsize=(12, 0.3 * len(labels) + 1.8), sharey=True)
    y = list(range(len(labels)))[::-1]
    for ax, (corpus_name, seconds) in zip(axes, per_doc.items()):
        rates = [1 / seconds[label] / 1000 for label in labels]
        ax.barh(y, rates, color=[colours[c[1]] for c in cases])
        for yi, rate in zip(y, rates):
            ax.text(rate + max(rates) * 0.01, yi, f"{rate:,.0f}", va="center", fontsize=7)
        n = hook_values[corpus_name]
        ax.set_title(
            f"{corpus_name} corpus ({n_docs:,} documents, {n:.0f} hook {'value' if round(n) == 1 else 'values'} each)",
            fontsize=9,
        )
        ax.set_xlabel("thousand documents per second (more is better)", fontsize=8)
        ax.set_xlim(0, max(rates) * 1.15)
        ax.tick_params(axis="x", labelsize=7)
    axes[0].set_yticks(y)
    axes[0].set_yticklabels(labels, fontsize=8)
    handles = [plt.Rectangle((0, 0), 1, 1, color=c) for c in colours.values()]
    fig.suptitle("Which encoder to pair with tevo: one dumps call per document", fontsize=10)
    fig.legend(
        handles,
        list(KINDS.values()),
        loc="upper center",
        bbox_to_anchor=(0.5, 0.955),
        fontsize=7,
        ncol=6,
        frameon=False,
    )
    fig.text(0.01, 0.005, subtitle, fontsize=7, color="#555555")
    fig.tight_layout(rect=(0, 0.02, 1, 0.945))
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="300 documents per corpus, 3 rounds, no callgrind")
    parser.add_argument("--documents", type=int, help="documents per corpus (default 10,000)")
    parser.add_argument("--rounds", type=int, help="interleaved rounds (default 21; 3 with --quick)")
    parser.add_argument("--chart", help="PNG path (default bench/e2e.png; a temp file with --quick)")
    args = parser.parse_args()
    from run import git_state, verdict  # not at the top: count_e2e.py imports this file under valgrind

    state = git_state()  # once: commits made during the run would not be in the installed tevo
    n_docs = args.documents or (300 if args.quick else 10_000)
    n_rounds = args.rounds or (3 if args.quick else 21)
    workdir = tempfile.mkdtemp(prefix="tevo-e2e-")
    chart_path = args.chart or (os.path.join(workdir, "e2e.png") if args.quick else os.path.join(HERE, "e2e.png"))

    floor_path = floor_ext.build(workdir)
    floor = floor_ext.load(floor_path).floor
    cases = case_table(floor)
    docs_by_corpus = {name: documents(name, n_docs) for name in corpus.CORPORA}
    hook_values = {name: corpus.hook_values(docs["raw"]) for name, docs in docs_by_corpus.items()}
    notes = check_outputs(cases, docs_by_corpus, floor)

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
        counts, kinds = count_instructions(workdir, floor_path, cg_docs, passes)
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

    def judge(r, limit, sense):
        shown = f"{r:.3f}x" if sense == "at most" else f"{r:.2f}x faster"
        if limit is None:
            return shown
        return f"{shown} {verdict(r <= limit if sense == 'at most' else r >= limit)}"

    for title, rows in (
        ("Targets, dense corpus (instruction counts decide where measured; time beside them)", TARGETS),
        ("For scale, no target: a hook costing nothing of its own, and the one-line changes", BOUNDS),
    ):
        print(f"\n{title}")
        print(f"  {'':50} {'instructions':>18} {'time':>18}")
        for label, top, bottom, limit, sense in rows:
            instr_cell = judge(counts[top] / counts[bottom], limit, sense) if counts else "not measured"
            print(f"  {label:50} {instr_cell:>18} {judge(ratio('dense', top, bottom), limit, sense):>18}")

    draw(
        cases,
        per_doc,
        hook_values,
        n_docs,
        chart_path,
        f"Python {platform.python_version()}, {n_rounds} rounds, {os.cpu_count()} CPUs, "
        f"repo at {state}; medians over rounds",
    )
    shown = os.path.relpath(chart_path, os.path.dirname(HERE))
    print(f"\nChart: {chart_path if shown.startswith('..') else shown}")


if __name__ == "__main__":
    sys.exit(main())
