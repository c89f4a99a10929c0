"""Every call path of tevo with its exact result, run inside one interpreter.

Each interpreter (main, sub or embedded) imports this module afresh, so the
values it checks are made from that interpreter's own datetime and zoneinfo.
The paths are those of the leak and allocation-failure proofs
(support/call_paths.py). `run` raises on the first wrong result and prints one
line per interpreter that got through, which the test compares in order.
"""

import datetime as dt
import sys

from support.call_paths import build_paths
from support.stand_ins import outcome


def datetime_paths():
    """The date-times of the paths through the interpreter's own datetime,
    without tevo: (name, call, expected)."""

    def capsule():
        # Absent where only the Python implementation of datetime loads.
        return type(getattr(dt, "datetime_CAPI", None)).__name__

    paths = [("datetime_CAPI", capsule, outcome(capsule))]
    for path in build_paths():
        if len(path.args) == 1 and issubclass(type(path.args[0]), dt.datetime):

            def call(value=path.args[0]):
                return outcome(value.isoformat), outcome(value.utcoffset)

            paths.append((path.name, call, outcome(call)))
    return paths


def run(label, control=False):
    if not sys.flags.dev_mode:
        raise AssertionError(f"{label}: not in development mode (-X dev)")
    # Twice: the first round fills whatever the module keeps between calls,
    # the second reads it back.
    if control:
        paths = datetime_paths()
        for _ in range(2):
            for name, call, expected in paths:
                got = outcome(call)
                if got != expected:
                    raise AssertionError(f"{label}: {name}: got {got!r}, expected {expected!r}")
    else:
        paths = build_paths()
        for _ in range(2):
            for path in paths:
                failure = path.failure()
                if failure is not None:
                    raise AssertionError(f"{label}: {failure}")
    print(f"{label}: {len(paths)} paths", flush=True)
