"""Run under callgrind by callgrind.py, as `python -m bench.harness.count_calls CASE N FLOOR`
from the repository root: one case, called N times.

Everything but the loop count is the same in every run, so the difference of
two runs (2N and N calls) divided by N is the cost of one loop iteration with one call."""

from bench.harness import fixed_random  # noqa: F401  (first: before anything imports bson)
import sys
from datetime import datetime, timedelta, timezone

import tevo
from bench.harness import floor_ext

# The values of workload.py, without importing the time-zone libraries: valgrind is slow.
WALL = (2021, 3, 4, 5, 6, 7, 890123)
TEXT = "60413a4b5e1f2c3d4e5f6a7b"


def value_of(name):
    if name == "naive":
        return datetime(*WALL)
    if name == "+05:30":
        return datetime(*WALL, tzinfo=timezone(timedelta(hours=5, minutes=30)))
    # Only the cases that need an import pay for it (in both of their runs): what start-up
    # allocates moves where the counted objects fall, and with it the allocator's work per call.
    if name == "local ObjectId":
        from support.stand_ins import ObjectId

        return ObjectId(TEXT)
    import bson

    return bson.ObjectId(TEXT)


def function_of(name):
    if name == "serialize":
        return tevo.serialize
    from bench.harness import hook

    return getattr(hook, name)  # default, default_private


def run(function, argument, n):
    for _ in range(n):
        function(argument)


def loop_only(n):
    for _ in range(n):
        pass


case, count, floor_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if case == "empty loop":
    loop_only(1)
    loop_only(count)
    sys.exit()
if case == "floor":
    function, value = floor_ext.load(floor_path).floor, value_of("naive")
elif case.endswith(".isoformat()"):
    function, value = datetime.isoformat, value_of(case.removesuffix(".isoformat()"))
else:  # "function(value name)"
    name, _, rest = case.partition("(")
    function, value = function_of(name), value_of(rest.removesuffix(")"))
run(function, value, 1)  # the first call imports the date-time API
run(function, value, count)
