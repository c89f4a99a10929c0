"""Every call path of tevo with its exact result, run inside one interpreter.

Each interpreter (main, sub or embedded) imports this module afresh, so the
values it checks are made from that interpreter's own datetime and zoneinfo.
Time zones are small local classes: third-party extensions may not load in a
subinterpreter. `run` raises on the first wrong result and prints one line
per interpreter that got through, which the test compares in order.
"""

import datetime as dt
import sys
import zoneinfo

if sys.version_info < (3, 12):
    # Before 3.12 the C zoneinfo keeps one interpreter's objects in
    # process-wide state and breaks other interpreters by itself; the Python
    # implementation follows the same time-zone rule.
    from zoneinfo._zoneinfo import ZoneInfo
else:
    from zoneinfo import ZoneInfo

YEAR_RULE = "Module does not support year less than 1970 with tzinfo"


class Fixed(dt.tzinfo):
    def __init__(self, offset):
        self.offset = offset

    def utcoffset(self, _moment):
        return self.offset

    def dst(self, _moment):
        return None


class PendulumLike(Fixed):
    def convert(self, moment):
        return moment


class PytzLike(Fixed):
    """The offset written is the one of the date-time normalize returns."""

    def __init__(self, offset, normalized_offset):
        super().__init__(offset)
        self.target = Fixed(normalized_offset)

    def normalize(self, moment):
        return moment.replace(tzinfo=self.target)


class Raising(Fixed):
    def utcoffset(self, _moment):
        raise LookupError("offset unavailable")


class NoConvention(dt.tzinfo):
    def __getattribute__(self, name):
        if name in ("convert", "normalize", "dst"):
            raise AttributeError(name)
        return super().__getattribute__(name)


class ObjectId:
    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


# Laid out as pymongo's bson.ObjectId (its module name, a private slot holding
# the twelve bytes, str() their hex form), which the module may read directly.
_bson_like = {"__name__": "bson.objectid"}
exec(
    "class ObjectId:\n"
    "    __slots__ = ('__id',)\n"
    "    def __init__(self, oid):\n"
    "        self.__id = oid\n"
    "    def __str__(self):\n"
    "        return self.__id.hex()\n",
    _bson_like,
)
BsonObjectId = _bson_like["ObjectId"]


class Fake:
    @property
    def __class__(self):
        return dt.datetime


class IntQualname(type):
    def __getattribute__(cls, name):
        return 42 if name == "__qualname__" else super().__getattribute__(name)


class OddName(metaclass=IntQualname):
    pass


def hours(h, minutes=0):
    return dt.timedelta(hours=h, minutes=minutes)


def date_paths():
    """(name, value, date text or (exception class, message)) per date-time path."""
    when = dt.datetime(2021, 1, 1, 12)
    return [
        ("naive", dt.datetime(2021, 3, 4, 5, 6, 7, 890123), "2021-03-04T05:06:07.890Z"),
        ("naive before 1970", dt.datetime(1969, 7, 20, 20, 17, 40), "1969-07-20T20:17:40.000Z"),
        ("timezone.utc", when.replace(tzinfo=dt.timezone.utc), "2021-01-01T12:00:00Z"),
        ("timezone offset", when.replace(tzinfo=dt.timezone(hours(5, 30))),
         "2021-01-01T12:00:00+0530"),
        ("zoneinfo", dt.datetime(2021, 7, 1, 9, 30, tzinfo=ZoneInfo("America/New_York")),
         "2021-07-01T09:30:00-0400"),
        ("convert rule", when.replace(tzinfo=PendulumLike(hours(9))), "2021-01-01T12:00:00+0900"),
        ("normalize rule", when.replace(tzinfo=PytzLike(hours(1), hours(-5))),
         "2021-01-01T12:00:00-0500"),
        ("dst rule, None offset", when.replace(tzinfo=Fixed(None)), "2021-01-01T12:00:00Z"),
        ("year rule", dt.datetime(1969, 6, 1, tzinfo=dt.timezone(hours(1))),
         (ValueError, YEAR_RULE)),
        ("UTC before 1970", dt.datetime(1969, 6, 1, tzinfo=dt.timezone.utc),
         "1969-06-01T00:00:00.000Z"),
        ("Unsupported Library", when.replace(tzinfo=NoConvention()),
         (TypeError, "Unsupported Library")),
        ("offset not a timedelta", when.replace(tzinfo=Fixed(5)),
         (TypeError, "'int' object cannot be converted to 'timedelta'")),
        ("raising time zone", when.replace(tzinfo=Raising(None)),
         (LookupError, "offset unavailable")),
    ]


def tevo_paths(tevo):
    """(name, call, expected value or (exception class, message)) for every path."""
    s, d = tevo.serialize, tevo.do_nothing
    paths = [
        (name, (lambda value=value: s(value)),
         expected if isinstance(expected, tuple) else {"$date": expected})
        for name, value, expected in date_paths()
    ]
    oid = ObjectId("5f43a1b2c3d4e5f6a7b8c9d0")
    bson_oid = BsonObjectId(bytes.fromhex("5f43a1b2c3d4e5f60718293a"))
    refused = (TypeError, "Type is not JSON serializable")
    paths += [
        ("ObjectId", lambda: s(oid), {"$oid": "5f43a1b2c3d4e5f6a7b8c9d0"}),
        ("ObjectId by keyword", lambda: s(obj=oid), {"$oid": "5f43a1b2c3d4e5f6a7b8c9d0"}),
        ("bson's ObjectId", lambda: s(bson_oid), {"$oid": "5f43a1b2c3d4e5f60718293a"}),
        ("refused date", lambda: s(dt.date(2021, 1, 1)), refused),
        ("refused None", lambda: s(None), refused),
        ("lying __class__", lambda: s(Fake()),
         (TypeError, "'Fake' object cannot be converted to 'datetime'")),
        ("__qualname__ not a str", lambda: s(OddName()),
         (TypeError, "'int' object cannot be converted to 'str'")),
        ("no argument", lambda: s(),
         (TypeError, "serialize() missing required positional argument: obj")),
        ("two arguments", lambda: s(1, 2),
         (TypeError, "serialize() takes at most 1 positional argument (2 given)")),
        ("twice", lambda: s(1, obj=2),
         (TypeError, "serialize() got multiple values for argument: obj")),
        ("unknown keyword", lambda: s(1, extra=2),
         (TypeError, "serialize() got an unexpected keyword argument: extra")),
        ("do_nothing", lambda: d(oid), "{}"),
        ("do_nothing by keyword", lambda: d(_obj=None), "{}"),
        ("do_nothing()", lambda: d(),
         (TypeError, "do_nothing() missing required positional argument: _obj")),
    ]
    return paths


def datetime_paths():
    """The same values through the interpreter's own datetime, without tevo."""
    def capsule():
        # Absent where only the Python implementation of datetime loads.
        return type(getattr(dt, "datetime_CAPI", None)).__name__

    paths = [("datetime_CAPI", capsule, capsule())]
    for name, value, _ in date_paths():
        def call(value=value):
            return outcome(value.isoformat), outcome(value.utcoffset)
        paths.append((name, call, call()))
    return paths


def outcome(call):
    try:
        return call()
    except Exception as error:
        return (type(error), str(error))


def run(label, control=False):
    if not sys.flags.dev_mode:
        raise AssertionError(f"{label}: not in development mode (-X dev)")
    if control:
        paths = datetime_paths()
    else:
        import tevo

        paths = tevo_paths(tevo)
    # Twice: the first round fills whatever the module keeps between calls,
    # the second reads it back.
    for _ in range(2):
        for name, call, expected in paths:
            got = outcome(call)
            if type(got) is not type(expected) or got != expected:
                raise AssertionError(f"{label}: {name}: got {got!r}, expected {expected!r}")
            if isinstance(got, dict) and not all(
                type(k) is str and type(v) is str for k, v in got.items()
            ):
                raise AssertionError(f"{label}: {name}: not exact str: {got!r}")
    print(f"{label}: {len(paths)} paths", flush=True)
