"""The seed corpus: ordinary calls of each kind, as answers to build()'s
questions in order (omitted trailing answers take the first option).
"""

from __future__ import annotations

import os
from typing import Any

from proofs.fuzz.decoding import Reader, Script
from proofs.fuzz.shapes import build

NAIVE = ["datetime", "fields"]
ID = bytes.fromhex("5f43a1b2c3d4e5f60718293a")
STATE_2021 = bytes([7, 229, 3, 4, 5, 6, 7, 0x0D, 0x95, 0x4B])  # 2021-03-04 05:06:07.890123

OTHER_ID = bytes.fromhex("65a0f1e2d3c4b5a697887766")
BSON_JUDGED = ["serialize", "direct", "bson", "bson", ID, "kept", "yes", "nothing", "positional"]
PARTNER = ["partner", "plain", "_id", "model", "own", OTHER_ID]

# fmt: off
LOOKALIKE_PLAIN = ["serialize", "direct", "lookalike", "plain", "_ObjectId__id", "model", "own", 0, ID, 0, "nothing",
                   "positional"]
SEEDS: dict[str, list[Any]] = {
    "naive": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 3, 4, 5, 6, 7, 890123],
    "naive-under-1ms": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 3, 4, 5, 6, 7, 999],
    "naive-keyword": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 1, 1, 12, 0, 0, 0,
                      "naive", "keyword"],
    "naive-worker-thread": ["serialize", "thread", "datetime", "datetime", "fields", 2022, 12, 31, 23, 59, 59,
                            999999],
    "before-1970": ["serialize", "direct", "datetime", "datetime", "fields", 1969, 7, 20, 20, 17, 40, 0],
    "year-5": ["serialize", "direct", "datetime", "datetime", "fields", 5, 1, 2, 3, 4, 5, 0],
    "utc": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 3, 4, 5, 6, 7, 0, "utc"],
    "fixed-offset": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 1, 1, 12, 0, 0, 0,
                     "fixed", 330],
    "before-1970-offset": ["serialize", "direct", "datetime", "datetime", "fields", 1969, 7, 20, 20, 17, 0, 0,
                           "fixed", 60],
    "pickled-state": ["serialize", "direct", "datetime", "datetime", "state", STATE_2021],
    "pickled-state-fold": ["serialize", "direct", "datetime", "datetime", "state",
                           bytes([7, 229, 0x8B, 7, 1, 30, 0, 0, 0, 0])],
    "pickled-state-dst-zone": ["serialize", "direct", "datetime", "datetime", "state", STATE_2021, "dst",
                               "none", "return", "offset", -240],
    "pickled-state-before-1970-utc": ["serialize", "direct", "datetime", "datetime", "state",
                                      bytes([7, 177, 7, 20, 20, 17, 40, 0, 0, 0]), "utc"],
    "dst-zone": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 7, 1, 9, 30, 0, 0, "dst",
                 "none", "return", "offset", -240],
    "dst-zone-none": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 7, 1, 9, 30, 0, 0, "dst",
                      "none", "return", "none"],
    "dst-zone-large-delta": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 7, 1, 9, 30, 0, 0,
                             "dst", "none", "return", "delta", 999999999, 25200, 0],
    "dst-zone-lying-delta": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 7, 1, 9, 30, 0, 0,
                             "dst", "none", "return", "lying_delta", 0, 18000, 0],
    "dst-zone-returns-int": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 7, 1, 9, 30, 0, 0,
                             "dst", "none", "return", "other", "int"],
    "dst-zone-raises": ["serialize", "handling", "datetime", "datetime", "fields", 2021, 7, 1, 9, 30, 0, 0,
                        "dst", "none", "raise", "ValueError"],
    "pytz-like-normalize": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 12, 24, 18, 0, 0, 0,
                            "normalize", "none", "return", "offset", 9, "none", "return", "replace", "none",
                            "return", "offset", 60],
    "pendulum-like-convert": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 6, 15, 8, 45, 0, 0,
                              "convert", "none", "return", "offset", 540],
    "no-convention": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 1, 1, 0, 0, 0, 0,
                      "hiding", "none", "return", "offset", 0, "none", "return", "self", 7, "other"],
    "zone-reenters-in-thread": ["serialize", "thread", "datetime", "datetime", "fields", 2021, 1, 1, 12, 0, 0, 0,
                                "dst", "fresh", "bounded", "propagate", 1, "return", "offset", 60],
    "zone-method-is-do-nothing": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 1, 1, 12, 0, 0,
                                  0, "builtin_method", "do_nothing", "dst"],
    "datetime-subclass": ["serialize", "direct", "datetime", "subclass", "fields", 2021, 3, 4, 5, 6, 7, 0,
                          "fixed", -300],
    "datetime-named-object-id": ["serialize", "direct", "datetime", "named_object_id", "fields", 2021, 3, 4, 5,
                                 6, 7, 0],
    "object-id": ["serialize", "direct", "object_id", "none", "return", "text", "5f43a1b2c3d4e5f60718293a",
                  "attribute", "exact"],
    "object-id-keyword": ["serialize", "direct", "object_id", "none", "return", "text",
                          "000000000000000000000000", "attribute", "exact", "keyword"],
    "object-id-latin1": ["serialize", "direct", "object_id", "none", "return", "text", "caf\xe9",
                         "attribute", "exact"],
    "object-id-astral-and-surrogate": ["serialize", "direct", "object_id", "none", "return", "str_subclass",
                                       "\U0001f600 \ud800 \0", "attribute", "exact"],
    "object-id-str-raises": ["serialize", "direct", "object_id", "none", "raise", "KeyError", "attribute",
                             "exact"],
    "object-id-str-reenters": ["serialize", "direct", "object_id", "same", "bounded", "swallow", 3, "return",
                               "text", "abc", "attribute", "exact"],
    "object-id-nested-name": ["serialize", "direct", "object_id", "none", "return", "text", "x", "attribute",
                              "near_miss", 4],
    "object-id-metaclass-name": ["serialize", "direct", "object_id", "none", "return", "text", "meta",
                                 "metaclass", "none", "return", "exact"],
    "bson-object-id": ["serialize", "direct", "bson", "bson", bytes.fromhex("5f43a1b2c3d4e5f60718293a")],
    "bson-object-id-called-twice": ["serialize", "direct", "bson", "bson", bytes.fromhex("5f43a1b2c3d4e5f60718293a"),
                                    "kept", "yes"],
    "bson-object-id-new-id": ["serialize", "direct", "bson", "bson", bytes(12), "kept", "yes", "id", "id",
                              bytes.fromhex("65a0f1e2d3c4b5a697887766")],
    "bson-object-id-subclass": ["serialize", "thread", "bson", "child", bytes.fromhex("5f43a1b2c3d4e5f60718293a"),
                                "kept", "yes"],
    "lookalike-key-replaces-str": ["serialize", "direct", "lookalike", "bson_child", "copy", "bson", 2, "class", 2,
                                   "touch", "own", "slot", 2, "replace_str", "own", ID, 3],
    "lookalike-key-replaces-bson-str": ["serialize", "direct", "lookalike", "bson_parent", "copy", "bson", 2,
                                        "class", 2, "touch", "own", "slot", 2, "replace_str", "own", ID, 3],
    "lookalike-key-in-bson": ["serialize", "direct", "lookalike", "bson", "bson", 1, "class", 2, "touch", ID,
                              2],
    "lookalike-key-replaces-code": ["serialize", "direct", "lookalike", "plain", "_ObjectId__id", "model", "own",
                                    1, "str", 2, "replace_code", "own", ID, 2],
    "lookalike-code-reused": ["serialize", "direct", "lookalike", "bson_child", "copy", "bson", 0, ID, 2,
                              "code_reuse"],
    "lookalike-code-on-bson": ["serialize", "direct", "lookalike", "bson", "copy", "bson", 0, ID, 2,
                               "code_other"],
    "lookalike-other-method": ["serialize", "direct", "lookalike", "plain", "_ObjectId__id", "title", "bson",
                               0, ID, 2],
    "lookalike-global-rebound": ["serialize", "direct", "lookalike", "plain", "_ObjectId__id", "global", "bson",
                                 0, ID, 2, "rebind"],
    "lookalike-closure-rebound": ["serialize", "direct", "lookalike", "bson_child", "closure", "bson", 0, ID,
                                  2, "rebind"],
    "lookalike-default-rebound": ["serialize", "direct", "lookalike", "bson_child", "default", "bson", 0, ID,
                                  2, "rebind"],
    "lookalike-wrapper-rebound": ["serialize", "direct", "lookalike", "bson_parent", "wraps", "bson", 0, ID,
                                  2, "rebind"],
    "lookalike-class-reassigned": ["serialize", "direct", "lookalike", "plain", "_ObjectId__id", "model", "own",
                                   0, ID, 2, "class"],
    "lookalike-tuple-slot": ["serialize", "direct", "lookalike", "tuple", "_ObjectId__id", "bson", 0, ID, 2,
                             2],
    # Past the value: a tracer, profiler or monitoring tool inside __str__
    # once the type was judged, and partner ObjectId types whose dropped
    # __str__ (or what it holds) calls serialize from a weakref callback.
    "bson-traced-records": BSON_JUDGED + ["trace", "call", "record", "call"],
    "bson-traced-raises": BSON_JUDGED + ["trace", "call", "raise", "HookError", "call"],
    "bson-traced-rebinds-self": BSON_JUDGED + ["trace", "call", "rebind", "id", OTHER_ID, "call"],
    "bson-traced-line-swaps-id": BSON_JUDGED + ["trace", "line", "swap", "id", OTHER_ID, "call"],
    "bson-traced-every-call": BSON_JUDGED + ["trace", "return", "raise", "KeyError", "all"],
    "bson-profiled-records-c-calls": BSON_JUDGED + ["profile", "c_call", "record", "call"],
    "bson-profiled-raises": BSON_JUDGED + ["profile", "call", "raise", "HookError", "call"],
    "bson-profiled-swaps-id-in-thread": ["serialize", "thread", *BSON_JUDGED[2:],
                                         "profile", "call", "swap", "id", OTHER_ID, "call"],
    "bson-monitored-records": BSON_JUDGED + ["monitor", "PY_START", "global", "keep", "record", "all"],
    "bson-monitored-records-once": BSON_JUDGED + ["monitor", "PY_START", "global", "disable", "record", "call"],
    "bson-monitored-raises": BSON_JUDGED + ["monitor", "PY_START", "global", "keep", "raise", "HookError", "call"],
    "bson-monitored-local-line-swaps-id": BSON_JUDGED + ["monitor", "LINE", "local", "keep", "swap", "id",
                                                         OTHER_ID, "call"],
    "bson-monitored-rebinds-self": BSON_JUDGED + ["monitor", "PY_START", "global", "keep", "rebind", "id",
                                                  OTHER_ID, "call"],
    "lookalike-traced-and-monitored": ["serialize", "direct", "lookalike", "plain", "_id", "copy", "own", 0,
                                       ID, 1, "nothing", "positional", "trace", "call", "record", "all",
                                       "monitor", "CALL", "local", "keep", "raise", "RecursionError", "call"],
    # The __str__ call itself changed or seen after the judgement: a vectorcall
    # installed on it, a frame-evaluation hook, calls near the recursion limit.
    "partner-vectorcall": LOOKALIKE_PLAIN + PARTNER + ["call", 1, "call", 1, "vectorcall", 1, "call", 1],
    "bson-eval-hook": BSON_JUDGED + ["eval_hook", 0],
    "bson-deep": BSON_JUDGED + ["deep", 0],
    "drop-of-str-reenters": LOOKALIKE_PLAIN + PARTNER + [
        "call", 1, "watch", 1, "function", 0, "replace_str", 1, "hex", "call", 1, "code_from", 0, 1],
    "drop-of-held-reenters": LOOKALIKE_PLAIN + PARTNER + [
        "call", 1, "watch", 1, "held", 0, "replace_str", 1, "patched", "partner", "padded", "_id", "copy",
        "bson", ID, "call", 2, "code_from", 0, 2],
    "drop-of-code-reenters": LOOKALIKE_PLAIN + PARTNER + [
        "call", 1, "watch", 1, "code", 0, "replace_str", 1, "hex", "call", 1, "code_from", 0, 1],
    "drop-of-class-reenters": LOOKALIKE_PLAIN + PARTNER + [
        "call", 1, "watch", 1, "class", 0, "replace_str", 1, "hex", "call", 1, "collect", "code_from", 0, 1],
    "claims-datetime": ["serialize", "direct", "claim", "datetime", "plain"],
    "refused-decimal": ["serialize", "direct", "other", "value", "decimal"],
    "refused-date": ["serialize", "direct", "other", "value", "date"],
    "refused-none": ["serialize", "direct", "none"],
    "do-nothing": ["do_nothing", "direct", "none", "positional"],
    "do-nothing-keyword": ["do_nothing", "direct", "none", "keyword"],
    "missing-argument": ["serialize", "direct", "none", "missing"],
    "two-positional": ["serialize", "direct", "none", "two"],
    "duplicate-argument": ["serialize", "handling", "none", "duplicate"],
    "unexpected-keyword": ["serialize", "direct", "none", "unexpected", "extra"],
    "free-shape": ["serialize", "direct", "none", "free", 1, 2, "other_param", "shown", "obj"],
}
# fmt: on


def make_seeds(directory: str) -> None:
    os.makedirs(directory, exist_ok=True)
    for name, answers in SEEDS.items():
        script = Script(answers)
        build(script)
        assert not script.answers, f"{name}: unused answers {script.answers}"
        data = bytes(script.out)
        # The seed must read back as the same case and pass on a sound module.
        replay = Reader(data)
        build(replay)
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
    print(f"{len(SEEDS)} seeds written to {directory}")
