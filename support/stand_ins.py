"""Stand-ins and helpers shared by the tests, the proofs, the lifecycle
scripts, the fuzzer and the bench: time zones of each convention, an ObjectId
type, objects that lie about their class, date-times with unchecked fields,
native calls and outcomes. Plain Python, importable without pytest or tevo.
"""

import os
import sys
import sysconfig
from datetime import datetime, timedelta, timezone, tzinfo
from typing import Any, Callable

from support.model import CONVENTIONS


class Hook:
    """An answer decided when it is asked for: what run() returns or raises."""

    def run(self):
        raise NotImplementedError


# A stand-in's answer is a value, a Hook (its run() decides) or an exception,
# which each method raises itself: CPython 3.11 loses an exception that leaves
# a nested Python frame when memory runs out, as the allocation-failure proof
# makes it. Raised without the traceback an earlier raise left, which each
# raise of the same instance would otherwise extend.


def reply(answer):
    """A Hook's run(), or the value itself."""
    return answer.run() if isinstance(answer, Hook) else answer


# The time zones record each call in `calls` unless made with record=False:
# a record holds the date-time, whose hold on its zone the garbage collector
# cannot see, so the proofs and the fuzzer, which make calls by the million,
# keep none.


class DstZone(tzinfo):
    """The dst convention (datetime.timezone, zoneinfo, dateutil): the zone's
    own utcoffset(dt) is asked, and answers `answer` unchecked."""

    def __init__(self, answer=timedelta(hours=2), *, record=True):
        self.answer = answer
        self.calls: list[tuple[Any, ...]] | None = [] if record else None

    def note(self, *call):
        if self.calls is not None:
            self.calls.append(call)

    def utcoffset(self, dt):
        self.note("tz.utcoffset", dt)
        if isinstance(self.answer, BaseException):
            raise self.answer.with_traceback(None)
        return reply(self.answer)

    def __repr__(self):
        return f"{type(self).__name__}({self.answer!r})"


class ConvertZone(DstZone):
    """pendulum's convention: the date-time's own utcoffset() is asked, which
    for a plain datetime checks the zone's answer before handing it over."""

    # Set where an OwnOffset date-time asks it; absent otherwise.
    own_answer: object

    def convert(self, dt):
        self.note("convert", dt)
        return dt


class Normalized:
    """What a normalize call hands back by default; only its utcoffset() is
    used, and answers `answer` unchecked."""

    def __init__(self, answer, calls=None):
        self.answer = answer
        self.calls = calls

    def utcoffset(self, *args):
        if self.calls is not None:
            self.calls.append(("normalized.utcoffset", *args))
        if isinstance(self.answer, BaseException):
            raise self.answer.with_traceback(None)
        return reply(self.answer)


class Moved:
    """A normalize answer: the date-time normalize was given, moved by
    replace() to a DstZone that answers `answer`."""

    def __init__(self, answer):
        self.answer = answer


AS_GIVEN = object()  # a normalize answer: the date-time it was given
_RECORDER = object()


class NormalizeZone(DstZone):
    """pytz's convention: tz.normalize(dt).utcoffset(). normalize answers
    `normalized` (a Moved or AS_GIVEN is made from the date-time),
    by default a Normalized that answers `answer`. The zone's own utcoffset
    answers `own`, which only a date-time handed back as it was asks."""

    def __init__(self, answer=timedelta(hours=-7), normalized=_RECORDER, *, own=timedelta(hours=2), record=True):
        super().__init__(own, record=record)
        self.normalized = Normalized(answer, self.calls) if normalized is _RECORDER else normalized

    def normalize(self, dt):
        self.note("normalize", dt)
        if isinstance(self.normalized, BaseException):
            raise self.normalized.with_traceback(None)
        result = reply(self.normalized)
        if result is AS_GIVEN:
            return dt
        if isinstance(result, Moved):
            return dt.replace(tzinfo=DstZone(result.answer, record=self.calls is not None))
        return result


class HidingZone(NormalizeZone, ConvertZone):
    """Has the names of all three conventions: its own utcoffset answers `own`
    and normalize hands back the date-time by default. Looking up a name in
    `hidden` raises error(name); with all three hidden, the zone follows no
    convention. Each lookup of the three names or of utcoffset is logged in
    `lookups`."""

    def __init__(
        self, hidden=CONVENTIONS, error=AttributeError, *, own=timedelta(hours=1), normalized=AS_GIVEN, record=True
    ):
        super().__init__(normalized=normalized, own=own, record=record)
        self.hidden = hidden
        self.error = error
        self.lookups: list[str] | None = [] if record else None

    def __getattribute__(self, name):
        if name in ("convert", "normalize", "dst", "utcoffset"):
            lookups = object.__getattribute__(self, "lookups")
            if lookups is not None:
                lookups.append(name)
            if name in object.__getattribute__(self, "hidden"):
                raise object.__getattribute__(self, "error")(name)
        return super().__getattribute__(name)


class OwnOffset(datetime):
    """A date-time whose own utcoffset answers its zone's `own_answer`
    (-03:00 by default), unchecked by datetime."""

    def utcoffset(self):
        # Any zone: its calls and own_answer are looked up, not required.
        zone: Any = self.tzinfo
        if getattr(zone, "calls", None) is not None:
            zone.calls.append(("dt.utcoffset",))
        answer = getattr(zone, "own_answer", timedelta(hours=-3))
        if isinstance(answer, BaseException):
            raise answer.with_traceback(None)
        return reply(answer)


def aware(convention, answer, year=2021):
    """(date-time, zone): the offset call made under `convention` answers
    `answer` as it is, without datetime's own checks in between."""
    zone: DstZone
    if convention == "convert":
        zone = ConvertZone()
        zone.own_answer = answer
        return OwnOffset(year, 5, 6, 7, 8, 9, tzinfo=zone), zone
    zone = {"normalize": NormalizeZone, "dst": DstZone}[convention](answer)
    return datetime(year, 5, 6, 7, 8, 9, tzinfo=zone), zone


def fixed(**kwargs):
    """A datetime.timezone at this offset."""
    return timezone(timedelta(**kwargs))


def stored_datetime(
    year, month, day, hour=0, minute=0, second=0, microsecond=0, tz=None, cls: type[datetime] = datetime
):
    """A datetime (or `cls`) with these fields as stored, unchecked except the
    month: made from a pickled state, the one way to get fields out of range."""
    state = bytes(
        [
            year >> 8,
            year & 0xFF,
            month,
            day,
            hour,
            minute,
            second,
            microsecond >> 16,
            (microsecond >> 8) & 0xFF,
            microsecond & 0xFF,
        ]
    )
    # The pickle constructor, which the stubs do not declare.
    return cls(state) if tz is None else cls(state, tz)  # type: ignore[call-arg, arg-type]


class ObjectId:
    """Stands in for any user type named ObjectId: defined at module level so
    its __qualname__ is exactly "ObjectId"."""

    def __init__(self, text="5f43a1b2c3d4e5f6a7b8c9d0"):
        self.text = text

    def __str__(self):
        return self.text


class Claiming:
    """isinstance() believes its __class__, which answers `answer`; its real
    layout is no date-time."""

    def __init__(self, answer=datetime):
        self.answer = answer

    @property  # type: ignore[misc]
    def __class__(self):
        if isinstance(self.answer, BaseException):
            raise self.answer.with_traceback(None)
        return reply(self.answer)


def _nothing() -> None:
    pass


class CollidingKey:
    """A class-dict key whose hash equals `name`'s, so that each type lookup of
    that name that misses the cache runs __eq__, inside the caller's lookup.
    While `active`, until its `nth` such comparison, each one touches `cls`
    where set (so that no lookup is answered from the cache) and the `nth`
    calls `act`; then it does nothing. The tests, their child processes and
    the fuzzer arm it around serialize calls."""

    def __init__(self, name: str, nth: int = 1, act: Callable[[], None] = _nothing, active: bool = False) -> None:
        self.name, self.nth, self.act, self.active = name, nth, act, active
        self.count = 0
        self.cls: type | None = None

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        if self.active and self.count < self.nth and type(other) is str and other == self.name:
            self.count += 1
            self.touch()
            if self.count == self.nth:
                self.act()
        return False

    def touch(self) -> None:
        """Drops what the lookups cached on `cls`, as any change to a class does."""
        if self.cls is not None:
            type.__setattr__(self.cls, "_touched", self.count)


def text_of(serialize, dt):
    """The "$date" text that `serialize` gives, checked to be the only key
    and an exact str."""
    result = serialize(dt)
    assert list(result) == ["$date"]
    assert type(result["$date"]) is str
    return result["$date"]


def outcome(function, *args, **kwargs):
    """What a call gives, comparable across implementations: ("returns", the
    result with the type of each value) or ("raises", type, message)."""
    try:
        result = function(*args, **kwargs)
    except Exception as error:  # noqa: BLE001 - the outcome is what is compared
        return ("raises", type(error), str(error))
    if isinstance(result, dict):
        return ("returns", {key: (type(value), value) for key, value in result.items()})
    return ("returns", (type(result), result))


_PROTOTYPES: list[Callable[..., Any]] = []


def native_call(function, args, kwargs=None):
    """Call as C code does: this very kwargs dict, whatever its keys (even
    ones Python syntax cannot pass), reaches the function; None passes none."""
    if not _PROTOTYPES:
        # Made on first use: a subinterpreter may not load ctypes. Prototypes
        # of their own, so that no argtypes set elsewhere on
        # ctypes.pythonapi.PyObject_Call change how these calls are made.
        import ctypes

        call = ("PyObject_Call", ctypes.pythonapi)
        _PROTOTYPES.append(
            ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.py_object, ctypes.c_void_p)(call)
        )
        _PROTOTYPES.append(
            ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.py_object, ctypes.py_object)(call)
        )
    if kwargs is None:
        return _PROTOTYPES[0](function, tuple(args), None)
    return _PROTOTYPES[1](function, tuple(args), kwargs)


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


# Whether this build of tevo has the ObjectId shortcut: final releases of
# CPython 3.11 to 3.15 with the GIL, unless built without the reads of
# CPython's internals (TEVO_GENERAL_ONLY=1 tells the tests so).
# tests/test_build_gate.py checks this against src/internals.h, which decides.
SHORTCUT_BUILT = (
    (3, 11) <= sys.version_info < (3, 16)
    and sys.version_info.releaselevel == "final"
    and not sysconfig.get_config_var("Py_GIL_DISABLED")
    and os.environ.get("TEVO_GENERAL_ONLY") != "1"
)

# The text that str() of an ObjectId makes: 24 hex digits in a new str.
_HEX_TEXT_SIZE = sys.getsizeof("0" * 24)


def str_ran(function, obj) -> bool:
    """Whether Python's str() of obj ran during function(obj), told by memory
    alone: the hex text it returns is allocated and freed again within the
    call, which the ObjectId shortcut never does. A trace, profile or
    monitoring hook would tell it more directly, but under one the shortcut
    steps aside by design."""
    import tracemalloc

    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        try:
            result = function(obj)
        except Exception as error:  # noqa: BLE001 - kept, like a result, until measured
            result = error
        current, peak = tracemalloc.get_traced_memory()
        del result
    finally:
        tracemalloc.stop()
    return peak - current >= _HEX_TEXT_SIZE


def made_in_c(name: str, base: type) -> type:
    """A subclass of base made from C, as an extension module makes its types
    (PyType_FromSpecWithBases): its C name is the whole `name`, which a class
    statement cannot give, and its __name__ the part after the last dot."""
    import ctypes

    class Slot(ctypes.Structure):
        _fields_ = [("slot", ctypes.c_int), ("pfunc", ctypes.c_void_p)]

    class PyTypeSpec(ctypes.Structure):
        _fields_ = [
            ("name", ctypes.c_char_p),
            ("basicsize", ctypes.c_int),
            ("itemsize", ctypes.c_int),
            ("flags", ctypes.c_uint),
            ("slots", ctypes.POINTER(Slot)),
        ]

    default_flags, base_type_flag = 0, 1 << 10  # Py_TPFLAGS_DEFAULT is 0 from 3.10 on
    # The name and the slot table must outlive the type, which points into them.
    name_buffer, slots = ctypes.create_string_buffer(name.encode()), (Slot * 1)()
    type_spec = PyTypeSpec(
        ctypes.cast(name_buffer, ctypes.c_char_p), base.__basicsize__, 0, default_flags | base_type_flag, slots
    )
    make = ctypes.pythonapi.PyType_FromSpecWithBases
    make.argtypes, make.restype = [ctypes.POINTER(PyTypeSpec), ctypes.py_object], ctypes.py_object
    cls = make(ctypes.byref(type_spec), (base,))
    _KEPT.append((name_buffer, slots))
    return cls


_KEPT: list = []
