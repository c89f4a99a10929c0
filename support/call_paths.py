"""Every public call path of tevo, with the outcome it must have.

The one list that the leak check, the allocation-failure sweep and the
lifecycle scenarios (in each interpreter) all run. Each path names the
function, its arguments and its expected outcome: a value (compared by
equality and exact type) or an exception (exact class and message). The
stand-ins come from support.stand_ins and the messages from support.model;
tevo is imported only when a path is called, so the lifecycle's control runs
can take the values without it.
"""

from __future__ import annotations

import datetime as dt
import sys
from dataclasses import dataclass
from typing import Any, Callable

from support.model import (
    MISSING,
    MULTIPLE,
    OUT_OF_RANGE,
    REFUSAL,
    TOO_MANY,
    UNEXPECTED,
    UNSUPPORTED,
    YEAR_RULE,
    cannot_convert,
)
from support.stand_ins import (
    Claiming,
    ConvertZone,
    DstZone,
    HidingZone,
    NormalizeZone,
    ObjectId,
    fixed,
    stored_datetime,
    str_ran,
)

if sys.version_info < (3, 12):
    # Before 3.12 the C zoneinfo keeps one interpreter's objects in
    # process-wide state and breaks other interpreters by itself; the Python
    # implementation follows the same time-zone rule.
    from zoneinfo._zoneinfo import ZoneInfo
else:
    from zoneinfo import ZoneInfo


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
    function: str  # "serialize" or "do_nothing"
    args: tuple
    kwargs: dict
    expect: Outcome
    # Paths whose date-time carries a time zone probe it with hasattr; a probe
    # that fails for lack of memory counts as absent.
    probes_time_zone: bool = False
    # What a later time-zone rule gives when an earlier probe fails and so
    # counts as absent; only an allocation failure can bring that about here.
    fallback: Outcome | None = None
    # Makes the arguments anew for every call, where each call must meet a
    # type that the module has never judged; `args` holds one such set.
    fresh: Callable[[], tuple] | None = None
    # Whether, once a call has judged the type, the next call on the same
    # object writes the id without running its __str__: what shows that the
    # judgement ran to its end, so that a proof over the path is not empty.
    shortcut: bool = False

    def target(self):
        import tevo

        return getattr(tevo, self.function)

    def arguments(self) -> tuple:
        return self.args if self.fresh is None else self.fresh()

    def call(self) -> Any:
        return self.target()(*self.arguments(), **self.kwargs)

    def failure(self) -> str | None:
        """None if a call gives the expected outcome, else what went wrong."""
        try:
            result = self.call()
        except Exception as exc:  # noqa: BLE001 - the outcome is what is checked
            if self.expect.matches_error(exc):
                return None
            got = f"raised {exc!r}"
        else:
            if self.expect.matches_value(result):
                return None
            got = f"returned {result!r}"
        return f"{self.name}: expected it to {self.expect.describe()}, but it {got}"


class OddQualname(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            return 42
        return super().__getattribute__(name)


class OddName(metaclass=OddQualname):
    pass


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


# bson_like_object_id's class, and a plain one, as source compiled anew for
# each type: a fresh code object for __str__ too, whose attributes are made
# on their first read, as a newly imported module's would be.
FRESH_SOURCES = {
    "bson": """
class ObjectId:
    __slots__ = ("__id",)

    def __init__(self, raw):
        self.__id = raw

    def __str__(self):
        return self.__id.hex()
""",
    "text": """
class ObjectId:
    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text
""",
}


def fresh_object_id_type(shape: str) -> type:
    namespace: dict[str, Any] = {"__name__": "bson.objectid"}
    exec(compile(FRESH_SOURCES[shape], "<fresh ObjectId>", "exec"), namespace)
    return namespace["ObjectId"]


def fresh_subclass(base: type) -> type:
    """A new, empty subclass of `base`, named as bson names its class: it
    inherits __str__ and the slot, so only the type is new."""

    class ObjectId(base):
        __slots__ = ()

    ObjectId.__qualname__ = "ObjectId"
    return ObjectId


def str_runs(path: Path) -> list[bool]:
    """For a path made of fresh types: whether the object's __str__ ran, on a
    first and a second call on the same object (told by memory: under a
    profiler the shortcut steps aside)."""
    (obj,) = path.arguments()
    function = path.target()
    return [str_ran(function, obj) for _ in range(2)]


def hours(h: float, minutes: int = 0) -> dt.timedelta:
    return dt.timedelta(hours=h, minutes=minutes)


def build_paths() -> list[Path]:
    s, d = "serialize", "do_nothing"
    # Arguments are made once, so a call spends its allocations in tevo only.
    # The zones keep no record of their calls, which would grow with them.
    oid = ObjectId("5f43a1b2c3d4e5f6a7b8c9d0")
    surrogate_oid = ObjectId("a\udc80b")
    nul_oid = ObjectId("a\0\u00e9\u4e2d")
    raw_id = bytes.fromhex("5f43a1b2c3d4e5f6a7b8c9d0")
    bson_oid = bson_like_object_id()(raw_id)
    bson_base = bson_like_object_id()

    def fresh_bson() -> tuple:
        return (fresh_object_id_type("bson")(raw_id),)

    def fresh_bson_subclass() -> tuple:
        return (fresh_subclass(bson_base)(raw_id),)

    def fresh_text() -> tuple:
        return (fresh_object_id_type("text")("5f43a1b2c3d4e5f6a7b8c9d0"),)

    surrogate_kw = {"k\ud800": 1}
    when = dt.datetime(2021, 1, 1, 12, 0)
    dst = dt.datetime(1970, 1, 1, tzinfo=DstZone(hours(-5), record=False))
    # The zones, then the date-times in them.
    zoned: dict[str, Any] = {
        "convert": ConvertZone(hours(5, 30), record=False),
        "normalize": NormalizeZone(hours(-5), own=hours(1), record=False),
        "raising": DstZone(ValueError("offset unavailable"), record=False),
        "no convention": HidingZone(record=False),
        "one day unchecked": DstZone(dt.timedelta(days=1, hours=1), record=False),
        "None, dst": DstZone(None, record=False),
        "None, convert": ConvertZone(None, record=False),
        "not a timedelta": DstZone(5, record=False),
    }
    zoned = {name: when.replace(tzinfo=zone) for name, zone in zoned.items()}

    paths = [
        # Binding failures of serialize.
        Path("serialize()", s, (), {}, raises(TypeError, MISSING.format(s, "obj"))),
        Path("serialize(a, b)", s, (1, 2), {}, raises(TypeError, TOO_MANY.format(s, 2))),
        Path("serialize(a, obj=)", s, (1,), {"obj": 2}, raises(TypeError, MULTIPLE.format(s, "obj"))),
        Path("serialize(a, b, extra=)", s, (1, 2), {"extra": 3}, raises(TypeError, UNEXPECTED.format(s, "extra"))),
        Path("serialize(extra=)", s, (), {"extra": 1}, raises(TypeError, MISSING.format(s, "obj"))),
        Path(
            "serialize(a, <surrogate>=)",
            s,
            (1,),
            surrogate_kw,
            raises(TypeError, UNEXPECTED.format(s, "k\ufffd\ufffd\ufffd")),
        ),
        # Binding failures and results of do_nothing.
        Path("do_nothing()", d, (), {}, raises(TypeError, MISSING.format(d, "_obj"))),
        Path("do_nothing(a, b)", d, (1, 2), {}, raises(TypeError, TOO_MANY.format(d, 2))),
        Path("do_nothing(obj=)", d, (), {"obj": 1}, raises(TypeError, MISSING.format(d, "_obj"))),
        Path("do_nothing(a, obj=)", d, (1,), {"obj": 1}, raises(TypeError, UNEXPECTED.format(d, "obj"))),
        Path("do_nothing(a, _obj=)", d, (1,), {"_obj": 1}, raises(TypeError, MULTIPLE.format(d, "_obj"))),
        Path("do_nothing(a)", d, (oid,), {}, returns("{}")),
        Path("do_nothing(_obj=)", d, (), {"_obj": oid}, returns("{}")),
        Path("do_nothing(_obj=None)", d, (), {"_obj": None}, returns("{}")),
        # ObjectId rule, refusal and type mismatches.
        Path("ObjectId", s, (oid,), {}, returns({"$oid": "5f43a1b2c3d4e5f6a7b8c9d0"})),
        Path("ObjectId by keyword", s, (), {"obj": oid}, returns({"$oid": "5f43a1b2c3d4e5f6a7b8c9d0"})),
        Path("ObjectId surrogate text", s, (surrogate_oid,), {}, returns({"$oid": "a\ufffd\ufffd\ufffdb"})),
        Path("ObjectId NUL text", s, (nul_oid,), {}, returns({"$oid": "a\0\u00e9\u4e2d"})),
        Path("ObjectId shaped as bson's", s, (bson_oid,), {}, returns({"$oid": "5f43a1b2c3d4e5f6a7b8c9d0"})),
        # A type never seen before on every call: each call judges one.
        Path(
            "ObjectId shaped as bson's, first judgement",
            s,
            fresh_bson(),
            {},
            returns({"$oid": "5f43a1b2c3d4e5f6a7b8c9d0"}),
            fresh=fresh_bson,
            shortcut=True,
        ),
        Path(
            "subclass of bson's shape, first judgement",
            s,
            fresh_bson_subclass(),
            {},
            returns({"$oid": "5f43a1b2c3d4e5f6a7b8c9d0"}),
            fresh=fresh_bson_subclass,
            shortcut=True,
        ),
        Path(
            "ObjectId, first judgement of another shape",
            s,
            fresh_text(),
            {},
            returns({"$oid": "5f43a1b2c3d4e5f6a7b8c9d0"}),
            fresh=fresh_text,
        ),
        Path("refusal", s, ([1, 2],), {}, raises(TypeError, REFUSAL)),
        Path("refused None", s, (None,), {}, raises(TypeError, REFUSAL)),
        Path("refused date", s, (dt.date(2021, 1, 1),), {}, raises(TypeError, REFUSAL)),
        Path(
            "__class__ claims datetime",
            s,
            (Claiming(dt.datetime),),
            {},
            raises(TypeError, cannot_convert("Claiming", "datetime")),
        ),
        Path("__qualname__ not a str", s, (OddName(),), {}, raises(TypeError, cannot_convert("int", "str"))),
        Path(
            "__class__ raises", s, (Claiming(LookupError("no class today")),), {}, raises(LookupError, "no class today")
        ),
        # Date-times.
        Path(
            "naive", s, (dt.datetime(2021, 3, 4, 5, 6, 7, 890123),), {}, returns({"$date": "2021-03-04T05:06:07.890Z"})
        ),
        Path(
            "naive before 1970",
            s,
            (dt.datetime(1969, 12, 31, 23, 59, 59),),
            {},
            returns({"$date": "1969-12-31T23:59:59.000Z"}),
        ),
        Path(
            "timezone.utc",
            s,
            (when.replace(tzinfo=dt.timezone.utc),),
            {},
            returns({"$date": "2021-01-01T12:00:00Z"}),
            True,
        ),
        Path(
            "timezone offset",
            s,
            (when.replace(tzinfo=fixed(hours=5, minutes=30)),),
            {},
            returns({"$date": "2021-01-01T12:00:00+0530"}),
            True,
        ),
        Path(
            "zoneinfo",
            s,
            (dt.datetime(2021, 7, 1, 9, 30, tzinfo=ZoneInfo("America/New_York")),),
            {},
            returns({"$date": "2021-07-01T09:30:00-0400"}),
            True,
        ),
        Path("convert rule", s, (zoned["convert"],), {}, returns({"$date": "2021-01-01T12:00:00+0530"}), True),
        Path(
            "normalize rule",
            s,
            (zoned["normalize"],),
            {},
            returns({"$date": "2021-01-01T12:00:00-0500"}),
            True,
            returns({"$date": "2021-01-01T12:00:00+0100"}),
        ),
        Path("dst rule", s, (dst,), {}, returns({"$date": "1970-01-01T00:00:00-0500"}), True),
        Path(
            "dst rule, one day unchecked",
            s,
            (zoned["one day unchecked"],),
            {},
            returns({"$date": "2021-01-01T12:00:00+0100"}),
            True,
        ),
        Path("time zone raises", s, (zoned["raising"],), {}, raises(ValueError, "offset unavailable"), True),
        Path("Unsupported Library", s, (zoned["no convention"],), {}, raises(TypeError, UNSUPPORTED), True),
        Path(
            "year rule",
            s,
            (dt.datetime(1969, 6, 1, tzinfo=DstZone(hours(1), record=False)),),
            {},
            raises(ValueError, YEAR_RULE),
            True,
        ),
        Path(
            "year rule, timezone",
            s,
            (dt.datetime(1969, 6, 1, tzinfo=fixed(hours=1)),),
            {},
            raises(ValueError, YEAR_RULE),
            True,
        ),
        Path(
            "UTC before 1970",
            s,
            (dt.datetime(1969, 6, 1, tzinfo=dt.timezone.utc),),
            {},
            returns({"$date": "1969-06-01T00:00:00.000Z"}),
            True,
        ),
        Path("offset None, dst rule", s, (zoned["None, dst"],), {}, returns({"$date": "2021-01-01T12:00:00Z"}), True),
        Path(
            "offset None, convert rule",
            s,
            (zoned["None, convert"],),
            {},
            returns({"$date": "2021-01-01T12:00:00Z"}),
            True,
        ),
        Path(
            "stored hour out of range",
            s,
            (stored_datetime(2021, 1, 1, 25),),
            {},
            raises(ValueError, OUT_OF_RANGE["hour"]),
        ),
        Path(
            "stored day out of range, zoned",
            s,
            (stored_datetime(2021, 1, 255, tz=DstZone(hours(1), record=False)),),
            {},
            raises(ValueError, OUT_OF_RANGE["day"]),
        ),
        Path(
            "offset not a timedelta",
            s,
            (zoned["not a timedelta"],),
            {},
            raises(TypeError, cannot_convert("int", "timedelta")),
            True,
        ),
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
