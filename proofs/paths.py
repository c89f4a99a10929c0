"""Every public call path of tevo, with the outcome it must have.

Shared by the leak check and the allocation-failure sweep, so both walk the
same ground. Each path is a zero-argument callable plus its expected outcome:
a value (compared by equality and exact type) or an exception (exact class
and message).
"""

from __future__ import annotations

import datetime as dt
from dataclasses import dataclass
from typing import Any, Callable

UNSUPPORTED = "Unsupported Library"
YEAR_RULE = "Module does not support year less than 1970 with tzinfo"
REFUSAL = "Type is not JSON serializable"


@dataclass(frozen=True)
class Outcome:
    value: Any = None
    error: type[BaseException] | None = None
    message: str = ""

    def matches_value(self, result: Any) -> bool:
        if self.error is not None or type(result) is not type(self.value) or result != self.value:
            return False
        # The result mapping must hold exact str objects, not just equal ones.
        if isinstance(result, dict):
            return all(type(k) is str and type(v) is str for k, v in result.items())
        return True

    def matches_error(self, exc: BaseException) -> bool:
        return self.error is not None and type(exc) is self.error and str(exc) == self.message

    def describe(self) -> str:
        if self.error is None:
            return f"returns {self.value!r}"
        return f"raises {self.error.__name__}({self.message!r})"


def returns(value: Any) -> Outcome:
    return Outcome(value=value)


def raises(error: type[BaseException], message: str) -> Outcome:
    return Outcome(error=error, message=message)


@dataclass(frozen=True)
class Path:
    name: str
    function: Callable[..., Any]
    args: tuple
    kwargs: dict
    expect: Outcome
    # Paths whose date-time carries a time zone probe it with hasattr; a probe
    # that fails for lack of memory counts as absent.
    probes_time_zone: bool = False
    # What a later time-zone rule gives when an earlier probe fails and so
    # counts as absent; only an allocation failure can bring that about here.
    fallback: Outcome | None = None

    def call(self) -> Any:
        return self.function(*self.args, **self.kwargs)


# Small time zones, one per convention. All subclass tzinfo (so a date-time
# accepts them), which also gives every one of them a "dst" attribute.


class Fixed(dt.tzinfo):
    """dst rule: the offset call goes straight to the time zone, unchecked."""

    def __init__(self, offset: Any) -> None:
        self.offset = offset

    def utcoffset(self, _dt):
        return self.offset

    def dst(self, _dt):
        return None


class WithConvert(Fixed):
    """convert rule: the date-time's own utcoffset asks the zone and checks it."""

    def convert(self, moment):
        return moment


class WithNormalize(Fixed):
    """normalize rule: the offset comes from the object normalize returns."""

    def __init__(self, offset: Any, normalized_offset: dt.timedelta) -> None:
        super().__init__(offset)
        self.target = Fixed(normalized_offset)

    def normalize(self, moment):
        return moment.replace(tzinfo=self.target)


class Raising(Fixed):
    def utcoffset(self, _dt):
        raise ValueError("offset unavailable")


class NoConvention(dt.tzinfo):
    """Hides all three names, so no time-zone rule applies."""

    def __getattribute__(self, name):
        if name in ("convert", "normalize", "dst"):
            raise AttributeError(name)
        return super().__getattribute__(name)


class ObjectId:
    def __init__(self, text: str) -> None:
        self.text = text

    def __str__(self) -> str:
        return self.text


class Fake:
    """Claims to be a date-time through __class__ but is not laid out as one."""

    @property
    def __class__(self):
        return dt.datetime


class OddQualname(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            return 42
        return super().__getattribute__(name)


class OddName(metaclass=OddQualname):
    pass


class ClassProbeFails:
    @property
    def __class__(self):
        raise LookupError("no class today")


def bson_like_object_id() -> type:
    """A class shaped as pymongo's bson.ObjectId is (slot name, __str__'s
    module and name), so that its instances take serialize's shortcut here
    without pymongo, which may not build for a debug interpreter."""

    class ObjectId:
        __slots__ = ("__id",)

        def __init__(self, raw: bytes) -> None:
            self.__id = raw

        def __str__(self) -> str:
            return self.__id.hex()

    ObjectId.__qualname__ = "ObjectId"
    ObjectId.__str__.__module__ = "bson.objectid"
    ObjectId.__str__.__qualname__ = "ObjectId.__str__"
    return ObjectId


def stored(*state: int, tz: dt.tzinfo | None = None) -> dt.datetime:
    """A date-time from its pickled state, whose fields are not checked."""
    return dt.datetime(bytes(state)) if tz is None else dt.datetime(bytes(state), tz)


def hours(h: float) -> dt.timedelta:
    return dt.timedelta(hours=h)


def build_paths() -> list[Path]:
    import tevo  # here, so that the helpers above serve runs without tevo too

    s, d = tevo.serialize, tevo.do_nothing
    # Arguments are made once, so a call spends its allocations in tevo only.
    oid = ObjectId("5f43a1b2c3d4e5f6a7b8c9d0")
    surrogate_oid = ObjectId("a\udc80b")
    nul_oid = ObjectId("a\0\u00e9\u4e2d")
    refused = [1, 2]
    fake, odd, class_fails = Fake(), OddName(), ClassProbeFails()
    surrogate_kw = {"k\ud800": 1}
    naive = dt.datetime(2021, 3, 4, 5, 6, 7, 890123)
    naive_1969 = dt.datetime(1969, 12, 31, 23, 59, 59)
    when = dt.datetime(2021, 1, 1, 12, 0)
    convert = when.replace(tzinfo=WithConvert(dt.timedelta(hours=5, minutes=30)))
    normalize = when.replace(tzinfo=WithNormalize(hours(1), hours(-5)))
    dst = dt.datetime(1970, 1, 1, tzinfo=Fixed(hours(-5)))
    unchecked = when.replace(tzinfo=Fixed(dt.timedelta(days=1, hours=1)))
    raising = when.replace(tzinfo=Raising(None))
    unsupported = when.replace(tzinfo=NoConvention())
    year_rule = dt.datetime(1969, 6, 1, tzinfo=Fixed(hours(1)))
    utc_1969 = dt.datetime(1969, 6, 1, tzinfo=dt.timezone.utc)
    none_dst = when.replace(tzinfo=Fixed(None))
    none_convert = when.replace(tzinfo=WithConvert(None))
    not_delta = when.replace(tzinfo=Fixed(5))
    bson_oid = bson_like_object_id()(bytes.fromhex("5f43a1b2c3d4e5f6a7b8c9d0"))
    hour_25 = stored(7, 229, 1, 1, 25, 0, 0, 0, 0, 0)
    day_255_zoned = stored(7, 229, 1, 255, 0, 0, 0, 0, 0, 0, tz=Fixed(hours(1)))

    paths = [
        # Binding failures of serialize.
        Path("serialize()", s, (), {},
             raises(TypeError, "serialize() missing required positional argument: obj")),
        Path("serialize(a, b)", s, (1, 2), {},
             raises(TypeError, "serialize() takes at most 1 positional argument (2 given)")),
        Path("serialize(a, obj=)", s, (1,), {"obj": 2},
             raises(TypeError, "serialize() got multiple values for argument: obj")),
        Path("serialize(a, b, extra=)", s, (1, 2), {"extra": 3},
             raises(TypeError, "serialize() got an unexpected keyword argument: extra")),
        Path("serialize(extra=)", s, (), {"extra": 1},
             raises(TypeError, "serialize() missing required positional argument: obj")),
        Path("serialize(a, <surrogate>=)", s, (1,), surrogate_kw,
             raises(TypeError, "serialize() got an unexpected keyword argument: k\ufffd\ufffd\ufffd")),
        # Binding failures and results of do_nothing.
        Path("do_nothing()", d, (), {},
             raises(TypeError, "do_nothing() missing required positional argument: _obj")),
        Path("do_nothing(a, b)", d, (1, 2), {},
             raises(TypeError, "do_nothing() takes at most 1 positional argument (2 given)")),
        Path("do_nothing(obj=)", d, (), {"obj": 1},
             raises(TypeError, "do_nothing() missing required positional argument: _obj")),
        Path("do_nothing(a, obj=)", d, (1,), {"obj": 1},
             raises(TypeError, "do_nothing() got an unexpected keyword argument: obj")),
        Path("do_nothing(a, _obj=)", d, (1,), {"_obj": 1},
             raises(TypeError, "do_nothing() got multiple values for argument: _obj")),
        Path("do_nothing(a)", d, (oid,), {}, returns("{}")),
        Path("do_nothing(_obj=)", d, (), {"_obj": oid}, returns("{}")),
        # ObjectId rule, refusal and type mismatches.
        Path("ObjectId", s, (oid,), {}, returns({"$oid": "5f43a1b2c3d4e5f6a7b8c9d0"})),
        Path("ObjectId by keyword", s, (), {"obj": oid}, returns({"$oid": "5f43a1b2c3d4e5f6a7b8c9d0"})),
        Path("ObjectId surrogate text", s, (surrogate_oid,), {},
             returns({"$oid": "a\ufffd\ufffd\ufffdb"})),
        Path("ObjectId NUL text", s, (nul_oid,), {}, returns({"$oid": "a\0\u00e9\u4e2d"})),
        Path("ObjectId shaped as bson's", s, (bson_oid,), {},
             returns({"$oid": "5f43a1b2c3d4e5f6a7b8c9d0"})),
        Path("refusal", s, (refused,), {}, raises(TypeError, REFUSAL)),
        Path("__class__ claims datetime", s, (fake,), {},
             raises(TypeError, "'Fake' object cannot be converted to 'datetime'")),
        Path("__qualname__ not a str", s, (odd,), {},
             raises(TypeError, "'int' object cannot be converted to 'str'")),
        Path("__class__ raises", s, (class_fails,), {}, raises(LookupError, "no class today")),
        # Date-times.
        Path("naive", s, (naive,), {},
             returns({"$date": "2021-03-04T05:06:07.890Z"})),
        Path("naive before 1970", s, (naive_1969,), {},
             returns({"$date": "1969-12-31T23:59:59.000Z"})),
        Path("convert rule", s, (convert,), {},
             returns({"$date": "2021-01-01T12:00:00+0530"}), True),
        Path("normalize rule", s, (normalize,), {},
             returns({"$date": "2021-01-01T12:00:00-0500"}), True,
             returns({"$date": "2021-01-01T12:00:00+0100"})),
        Path("dst rule", s, (dst,), {},
             returns({"$date": "1970-01-01T00:00:00-0500"}), True),
        Path("dst rule, one day unchecked", s, (unchecked,), {},
             returns({"$date": "2021-01-01T12:00:00+0100"}), True),
        Path("time zone raises", s, (raising,), {},
             raises(ValueError, "offset unavailable"), True),
        Path("Unsupported Library", s, (unsupported,), {},
             raises(TypeError, UNSUPPORTED), True),
        Path("year rule", s, (year_rule,), {},
             raises(ValueError, YEAR_RULE), True),
        Path("UTC before 1970", s, (utc_1969,), {},
             returns({"$date": "1969-06-01T00:00:00.000Z"}), True),
        Path("offset None, dst rule", s, (none_dst,), {},
             returns({"$date": "2021-01-01T12:00:00Z"}), True),
        Path("offset None, convert rule", s, (none_convert,), {},
             returns({"$date": "2021-01-01T12:00:00Z"}), True),
        Path("stored hour out of range", s, (hour_25,), {},
             raises(ValueError, "hour must be in 0..23")),
        Path("stored day out of range, zoned", s, (day_255_zoned,), {},
             raises(ValueError, "day is out of range for month")),
        Path("offset not a timedelta", s, (not_delta,), {},
             raises(TypeError, "'int' object cannot be converted to 'timedelta'"), True),
    ]

    try:
        import pytz
    except ImportError:
        pass
    else:
        paris = pytz.timezone("Europe/Paris")
        summer = paris.localize(dt.datetime(2021, 7, 1, 12, 0))
        paths.append(Path("pytz", s, (summer,), {}, returns({"$date": "2021-07-01T12:00:00+0200"}), True))
    return paths


def describe_failure(path: Path, got: str) -> str:
    return f"{path.name}: expected it to {path.expect.describe()}, but it {got}"
