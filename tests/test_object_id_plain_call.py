"""The ObjectId shortcut leaves out a call of __str__ only where that call
would be the interpreter's plain one. Each host below changes or sees that
call in a way no type, code or tool check shows; serialize must then give
what the call gives. Each runs in a child process, since what it installs
cannot always be taken back (a function's vectorcall)."""

import subprocess
import sys

import pytest

from support import child_environment

# The child judges a type of bson's shape (two calls: the first judges, the
# second takes the shortcut wherever it is built), then installs the fault.
PRELUDE = """
import sys
import tevo
from support.call_paths import bson_like_object_id

ObjectId = bson_like_object_id()
value = ObjectId(bytes.fromhex("5f43a1b2c3d4e5f6a7b8c9d0"))
assert tevo.serialize(value) == tevo.serialize(value) == {"$oid": str(value)}
"""

VECTORCALL = """
import _testcapi

_testcapi.function_setvectorcall(ObjectId.__str__)
assert str(value) == "overridden", str(value)
assert tevo.serialize(value) == {"$oid": "overridden"}, tevo.serialize(value)
"""

FRAME_EVALUATION_HOOK = """
import _testinternalcapi

def frames_seen(call):
    seen = []
    _testinternalcapi.set_eval_frame_record(seen)
    try:
        call(value)
    finally:
        _testinternalcapi.set_eval_frame_default()
    return seen

assert frames_seen(str) == ["__str__"]
assert frames_seen(tevo.serialize) == ["__str__"], frames_seen(tevo.serialize)
# Hook gone, shortcut back: the judgement held.
assert tevo.serialize(value) == {"$oid": str(value)}
"""

# With a low limit, each depth near it: serialize of the judged type must
# fail or succeed exactly where it does for a type of the same shape that no
# call has judged (which takes the general path, and calls __str__). The
# module keeps one verdict of this shape, so the fresh type's judgement
# replaces it: the judged type is judged again before each depth.
RECURSION_LIMIT = """
def outcome_at(depth, obj):
    def descend(n):
        if n:
            return descend(n - 1)
        try:
            tevo.serialize(obj)
        except RecursionError:
            return "RecursionError"
        return "ok"
    try:
        return descend(depth)
    except RecursionError:
        return "too deep to call"

sys.setrecursionlimit(300)
outcomes = set()
for depth in range(250, 310):
    tevo.serialize(value)
    judged = outcome_at(depth, value)
    unjudged = outcome_at(depth, bson_like_object_id()(bytes(12)))
    assert judged == unjudged, (depth, judged, unjudged)
    outcomes.add(judged)
assert outcomes == {"ok", "RecursionError", "too deep to call"}, outcomes
"""


def run_child(fault):
    child = subprocess.run(
        [sys.executable, "-c", PRELUDE + fault + "\nprint('ok')\n"],
        env=child_environment(),
        capture_output=True,
        text=True,
        timeout=120,
        check=False,
    )
    assert (child.returncode, child.stdout) == (0, "ok\n"), child.stderr[-2000:]


def test_an_installed_vectorcall_runs_instead_of_str():
    testcapi = pytest.importorskip("_testcapi", reason="needs CPython's _testcapi")
    if not hasattr(testcapi, "function_setvectorcall"):
        pytest.skip("_testcapi installs a function's vectorcall from CPython 3.12")
    run_child(VECTORCALL)


def test_a_frame_evaluation_hook_sees_str_run():
    testinternalcapi = pytest.importorskip("_testinternalcapi", reason="needs CPython's _testinternalcapi")
    if not hasattr(testinternalcapi, "set_eval_frame_record"):
        pytest.skip("_testinternalcapi installs a recording frame-evaluation hook from CPython 3.11")
    run_child(FRAME_EVALUATION_HOOK)


def test_recursion_error_where_the_call_would_raise_it():
    run_child(RECURSION_LIMIT)
