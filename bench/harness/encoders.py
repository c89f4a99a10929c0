"""The end-to-end cases of e2e.py: each JSON encoder with tevo, with the hand-written Python hook,
with the floor as its hook and with no hook; the check that they all write the same values; and
their instruction counts under callgrind (count_e2e.py runs one case)."""

import json
import os
import re
from datetime import datetime, timedelta, timezone

import orjson
import rapidjson
import simplejson
import ujson
from bson import json_util

import tevo
from bench.harness import callgrind, corpus
from bench.harness.hook import default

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
            callgrind.run_module("count_e2e", (case, "dense", n_docs, p, floor_path), out_file)
            return callgrind.total(out_file)

        return callgrind.difference(measure, passes)

    counts = {label: per_pass(label, i) / n_docs for i, label in enumerate(COUNTED)}
    values = corpus.by_kind(corpus.dense(n_docs))
    kinds = {
        kind: (per_pass(f"serialize {kind}", len(COUNTED) + i) / len(found), len(found) / n_docs)
        for i, (kind, found) in enumerate(values.items())
    }
    return counts, kinds
