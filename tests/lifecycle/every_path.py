"""Every call path of tevo with its exact result, run inside one interpreter.

Each interpreter (main, sub or embedded) imports this module afresh, so the
values it checks are made from that interpreter's own datetime and zoneinfo.
Time zones are small local classes: third-party extensions may not load in a
subinterpreter. `run` raises on the first wrong result and prints one line
per interpreter that got through, which the test compares in order.
"""

import datetime as dt
import os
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

# The small time zones and odd types of the leak and allocation proofs.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "proofs"))
from paths import (  # noqa: E402
    Fake,
    Fixed,
    NoConvention,
    ObjectId,
    OddName,
    Raising,
    WithConvert,
    WithNormalize,
    bson_like_object_id,
)

BsonObjectId = bson_like_object_id()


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
        ("convert rule", when.replace(tzinfo=WithConvert(hours(9))), "2021-01-01T12:00:00+0900"),
        ("normalize rule", when.replace(tzinfo=WithNormalize(hours(1), hours(-5))),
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
         (ValueError, "offset unavailable")),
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
