"""Hostile arguments: huge texts, and __str__ methods, time zones and
metaclasses that misbehave. Each gets its defined result or a clear
exception; none may bring the process down."""

import datetime as dt
import subprocess
import sys

import pytest

import tevo
from support import child_environment
from support.stand_ins import NormalizeZone

WHEN = dt.datetime(2021, 1, 1, 12, 0)

HUGE = "0123456789abcdef" * (10 * 1024 * 1024 // 16)


@pytest.mark.parametrize(
    "text, expected",
    [
        (HUGE, HUGE),
        ("\u4e2d" * 1_000_000 + "\U0001f600", "\u4e2d" * 1_000_000 + "\U0001f600"),
        ("\ud800" * 1_000_000, "\ufffd" * 3_000_000),
    ],
    ids=["10-MiB-ascii", "million-cjk-and-emoji", "million-lone-surrogates"],
)
def test_huge_object_id_text(text, expected, object_id):
    result = tevo.serialize(object_id(text))
    assert result == {"$oid": expected}
    assert type(result["$oid"]) is str


@pytest.mark.parametrize("returned", [5, None, b"5f43", ["x"]])
def test_str_returning_no_str_is_an_error(returned, object_id):
    value = object_id(returned)
    with pytest.raises(TypeError) as from_str:
        str(value)
    with pytest.raises(TypeError) as from_serialize:
        tevo.serialize(value)
    assert from_serialize.value.args == from_str.value.args


@pytest.mark.parametrize("returned", [None, 5, "2021-01-01", object()])
def test_normalize_returning_no_date_time_fails_on_its_utcoffset(returned):
    with pytest.raises(AttributeError, match="utcoffset"):
        tevo.serialize(WHEN.replace(tzinfo=NormalizeZone(normalized=returned)))


def test_normalize_result_is_used_unchecked():
    zone = NormalizeZone(dt.timedelta(days=999999999, hours=2))
    assert tevo.serialize(WHEN.replace(tzinfo=zone)) == {"$date": "2021-01-01T12:00:00+0200"}


class SelfNamed(type):
    """Its instances' types name themselves with an instance of such a type."""

    def __getattribute__(cls, name):
        if name == "__qualname__":
            return cls()
        return super().__getattribute__(name)


class Recursive(metaclass=SelfNamed):
    pass


def test_qualname_whose_own_type_is_unnamed_fails_cleanly():
    # The mismatch would name the value's type, whose __qualname__ is again
    # no str: a plain TypeError instead of endless recursion.
    with pytest.raises(TypeError):
        tevo.serialize(Recursive())


# Recursion through serialize: a time zone whose utcoffset is serialize itself
# recurses through C alone, with no Python frame for the interpreter to count.
# Each case runs in a child, since a failure here is a crash. The pure-Python
# twin runs the same recursion first: where it survives, so must the module.
RECURSION = """
import sys, threading
from datetime import datetime, tzinfo
import tevo
from support import model

serialize = tevo.serialize if {which!r} == "module" else model.serialize

class Zone(tzinfo):
    utcoffset = staticmethod(serialize)
    def dst(self, dt):
        return None

class ObjectId:
    def __str__(self):
        return serialize(self)["$oid"]

values = {{"time zone": datetime(2021, 1, 1, tzinfo=Zone()), "__str__": ObjectId()}}

def run():
    try:
        serialize(values[{via!r}])
    except RecursionError:
        print("RecursionError")

if {stack!r}:
    threading.stack_size({stack!r})
    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
else:
    run()
"""


def recursion_outcome(which, via, stack):
    code = RECURSION.format(which=which, via=via, stack=stack)
    child = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, timeout=120, env=child_environment()
    )
    if child.returncode != 0:
        return f"crashed ({child.returncode}): {child.stderr[-2000:]}"
    return child.stdout.strip()


@pytest.mark.parametrize("via", ["time zone", "__str__"])
@pytest.mark.parametrize("stack", [0, 1 << 20, 512 << 10], ids=["main", "1MiB", "512KiB"])
def test_recursion_raises_recursion_error(via, stack):
    twin = recursion_outcome("model", via, stack)
    if twin != "RecursionError":
        pytest.skip(f"the pure-Python twin does not survive this either: {twin[:200]}")
    assert recursion_outcome("module", via, stack) == "RecursionError"
