"""Run under callgrind by callgrind.py: one case, called N times.

Everything but the loop count is the same in every run, so the difference of
two runs divided by N is the cost of one loop iteration with one call."""
import sys
from datetime import datetime, timedelta, timezone

import floor_ext
from object_id import ObjectId
import tevo

# The values of workload.py, without importing the time-zone libraries: valgrind is slow.
WALL = (2021, 3, 4, 5, 6, 7, 890123)


VALUES = {
    "naive": datetime(*WALL),
    "+05:30": datetime(*WALL, tzinfo=timezone(timedelta(hours=5, minutes=30))),
    "local ObjectId": ObjectId("60413a4b5e1f2c3d4e5f6a7b"),
}

case, count, floor_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
floor = floor_ext.load(floor_path).floor
hooks = {
    "serialize(naive)": (tevo.serialize, VALUES["naive"]),
    "serialize(+05:30)": (tevo.serialize, VALUES["+05:30"]),
    "serialize(local ObjectId)": (tevo.serialize, VALUES["local ObjectId"]),
    "floor": (floor, VALUES["naive"]),
    "naive.isoformat()": (datetime.isoformat, VALUES["naive"]),
    "+05:30.isoformat()": (datetime.isoformat, VALUES["+05:30"]),
}
if case == "default(local ObjectId)":
    # Only this case pays for importing the time-zone libraries, in both of its runs.
    import workload

    hooks[case] = (workload.default, workload.VALUES["local ObjectId"])


def run(function, argument, n):
    for _ in range(n):
        function(argument)


def loop_only(n):
    for _ in range(n):
        pass


if case == "empty loop":
    loop_only(1)
    loop_only(count)
else:
    function, argument = hooks[case]
    run(function, argument, 1)  # the first call imports the date-time API
    run(function, argument, count)
