"""What the test files share: the exact messages, time zones of each
convention, an ObjectId stand-in, native calls, and the `serialize` fixture
that runs one table against the module and its pure-Python model."""

import ctypes
import sys
from datetime import datetime, timedelta, tzinfo

import pytest

import model
import tevo

REFUSAL = "Type is not JSON serializable"
UNSUPPORTED = "Unsupported Library"
YEAR_RULE = "Module does not support year less than 1970 with tzinfo"

# Binding failures: format with the function's name, then the parameter,
# the number of positional arguments or the surplus keyword.
MISSING = "{}() missing required positional argument: {}"
TOO_MANY = "{}() takes at most 1 positional argument ({} given)"
MULTIPLE = "{}() got multiple values for argument: {}"
UNEXPECTED = "{}() got an unexpected keyword argument: {}"


# A stored field out of range, by field, in the order they are checked.
OUT_OF_RANGE = {
    "year": "year must be in 1..9999",
    "day": "day is out of range for month",
    "hour": "hour must be in 0..23",
    "minute": "minute must be in 0..59",
    "second": "second must be in 0..59",
    "microsecond": "microsecond must be in 0..999999",
}


def cannot_convert(type_name, target):
    """A value of the wrong type where `target` is needed."""
    return f"'{type_name}' object cannot be converted to '{target}'"


@pytest.fixture(params=[tevo.serialize, model.serialize], ids=["module", "model"])
def serialize(request):
    return request.param


class ObjectId:
    """Stands in for any user type named ObjectId: defined at module level so
    its __qualname__ is exactly "ObjectId"."""

    def __init__(self, text="5f43a1b2c3d4e5f6a7b8c9d0"):
        self.text = text

    def __str__(self):
        return self.text


@pytest.fixture
def object_id():
    return ObjectId


def reply(answer):
    if isinstance(answer, BaseException):
        raise answer
    return answer


class DstZone(tzinfo):
    """The dst convention (datetime.timezone, zoneinfo, dateutil): the zone's
    own utcoffset(dt) is asked. Answers `answer` unchecked, or raises it if it
    is an exception, and records each call in `calls`."""

    def __init__(self, answer=timedelta(hours=2)):
        self.answer = answer
        self.calls = []

    def utcoffset(self, dt):
        self.calls.append(("tz.utcoffset", dt))
        return reply(self.answer)

    def __repr__(self):
        return f"{type(self).__name__}({self.answer!r})"


class ConvertZone(DstZone):
    """pendulum's convention: the date-time's own utcoffset() is asked, which
    for a plain datetime checks the zone's answer before handing it over."""

    def convert(self, dt):
        self.calls.append(("convert", dt))
        return dt


class Normalized:
    """What a normalize call hands back; only its utcoffset() is used."""

    def __init__(self, calls, answer):
        self.calls = calls
        self.answer = answer

    def utcoffset(self, *args):
        self.calls.append(("normalized.utcoffset", *args))
        return reply(self.answer)


_RECORDER = object()


class NormalizeZone(DstZone):
    """pytz's convention: tz.normalize(dt).utcoffset(). By default normalize
    returns a recorder that answers `answer`; `normalized` replaces it with
    any value (raised if it is an exception). The zone's own utcoffset answers
    +02:00, which this convention never asks."""

    def __init__(self, answer=timedelta(hours=-7), normalized=_RECORDER):
        super().__init__(timedelta(hours=2))
        self.normalized = Normalized(self.calls, answer) if normalized is _RECORDER else normalized

    def normalize(self, *args):
        self.calls.append(("normalize", *args))
        return reply(self.normalized)


class ProbedZone(tzinfo):
    """Has the names of all three conventions and logs each lookup of them or
    of utcoffset in `log`; looking up a name in `hidden` raises error(name).
    With all three hidden, the zone follows no convention."""

    def __init__(self, hidden=("convert", "normalize", "dst"), error=AttributeError):
        self.hidden = hidden
        self.error = error
        self.log = []

    def __getattribute__(self, name):
        if name in ("convert", "normalize", "dst", "utcoffset"):
            object.__getattribute__(self, "log").append(name)
            if name in object.__getattribute__(self, "hidden"):
                raise object.__getattribute__(self, "error")(name)
        return object.__getattribute__(self, name)

    convert = None

    def normalize(self, dt):
        return dt

    def utcoffset(self, dt):
        return timedelta(hours=1)


ZONES = {"convert": ConvertZone, "normalize": NormalizeZone, "dst": DstZone}


def make_zone(convention, answer):
    """A zone whose offset under `convention` comes from `answer`."""
    return ZONES[convention](answer)


class OwnOffset(datetime):
    """A date-time whose own utcoffset answers its zone's `own_answer`,
    unchecked by datetime."""

    def utcoffset(self):
        self.tzinfo.calls.append(("dt.utcoffset",))
        return reply(getattr(self.tzinfo, "own_answer", timedelta(hours=-3)))


def aware(convention, answer, year=2021):
    """(date-time, zone): the offset call made under `convention` answers
    `answer` as it is, without datetime's own checks in between."""
    if convention == "convert":
        zone = ConvertZone()
        zone.own_answer = answer
        return OwnOffset(year, 5, 6, 7, 8, 9, tzinfo=zone), zone
    zone = make_zone(convention, answer)
    return datetime(year, 5, 6, 7, 8, 9, tzinfo=zone), zone


def stored_datetime(year, month, day, hour=0, minute=0, second=0, microsecond=0, tz=None):
    """A datetime with these fields as stored, unchecked except the month: made
    from a pickled state, the one way to get fields out of range."""
    state = bytes([year >> 8, year & 0xFF, month, day, hour, minute, second,
                   microsecond >> 16, (microsecond >> 8) & 0xFF, microsecond & 0xFF])
    return datetime(state) if tz is None else datetime(state, tz)


# Prototypes of their own, so that no argtypes set elsewhere on
# ctypes.pythonapi.PyObject_Call change how these calls are made.
_call_with_kwargs = ctypes.PYFUNCTYPE(
    ctypes.py_object, ctypes.py_object, ctypes.py_object, ctypes.py_object
)(("PyObject_Call", ctypes.pythonapi))
_call_without_kwargs = ctypes.PYFUNCTYPE(
    ctypes.py_object, ctypes.py_object, ctypes.py_object, ctypes.c_void_p
)(("PyObject_Call", ctypes.pythonapi))


def native_call(function, args, kwargs=None):
    """Call as C code does: this very kwargs dict, whatever its keys (even
    ones Python syntax cannot pass), reaches the function; None passes none."""
    if kwargs is None:
        return _call_without_kwargs(function, tuple(args), None)
    return _call_with_kwargs(function, tuple(args), kwargs)


def error_while_handling(call):
    """The exception that `call` raises while another one is being handled."""
    try:
        raise KeyError("being handled")
    except KeyError:
        try:
            call()
        except BaseException as error:
            return error
    raise AssertionError("no exception")


@pytest.fixture
def raise_while_handling():
    return error_while_handling


@pytest.fixture
def nothing_reported(monkeypatch, capfd):
    """Returns a check: nothing was printed and nothing reached
    sys.unraisablehook, where newer interpreters report swallowed errors."""
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", reported.append)

    def check():
        assert [repr(r.exc_value) for r in reported] == []
        assert capfd.readouterr() == ("", "")

    return check
