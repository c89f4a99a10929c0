"""The values the bench converts, and the proof that the hand-written hook matches tevo."""

from datetime import date, datetime, timedelta, timezone
from decimal import Decimal
from zoneinfo import ZoneInfo

import bson
import pendulum
import pytz

from bench.harness.hook import default, default_private

# The shared pure-Python model of serialize, the reference both sides must match.
from support import model
from support.stand_ins import ObjectId, outcome

WALL = (2021, 3, 4, 5, 6, 7, 890123)
TEXT = "60413a4b5e1f2c3d4e5f6a7b"

# name -> value; every date-time shows the same wall-clock time.
DATE_TIMES = {
    "naive": datetime(*WALL),
    "utc": datetime(*WALL, tzinfo=timezone.utc),
    "+05:30": datetime(*WALL, tzinfo=timezone(timedelta(hours=5, minutes=30))),
    "zoneinfo": datetime(*WALL, tzinfo=ZoneInfo("Europe/Paris")),
    "pytz": pytz.timezone("America/New_York").localize(datetime(*WALL)),
    "pendulum": pendulum.datetime(*WALL, tz="Asia/Tokyo"),
}

OTHERS = {
    "bson ObjectId": bson.ObjectId(TEXT),
    "local ObjectId": ObjectId(TEXT),
    "refused": object(),
}

VALUES = {**DATE_TIMES, **OTHERS}


class NamedObjectId(bson.ObjectId):
    """A subclass that the identity test misses but the __qualname__ rule takes."""


NamedObjectId.__qualname__ = "ObjectId"


class OtherId(bson.ObjectId):
    pass


def _offset(**kwargs):
    return timezone(timedelta(**kwargs))


# Checked like VALUES but not timed: the hook's other branches.
EDGES = [
    datetime(2021, 3, 4, 5, 6, 7, 999),
    datetime(2021, 3, 4, 5, 6, 7, 1000, tzinfo=_offset(hours=-3, minutes=-30)),
    datetime(2021, 3, 4, 5, 6, 7, tzinfo=_offset(hours=-3, minutes=-30)),
    datetime(2021, 3, 4, 5, 6, 7, tzinfo=_offset(seconds=30)),
    datetime(2021, 3, 4, 5, 6, 7, tzinfo=_offset(seconds=-30)),
    datetime(2021, 3, 4, 5, 6, 7, tzinfo=_offset(hours=0)),
    datetime(1969, 7, 20, 20, 17, 40),
    datetime(1969, 7, 20, 20, 17, 40, 999, tzinfo=timezone.utc),
    datetime(1969, 7, 20, 20, 17, tzinfo=_offset(hours=1)),
    datetime(5, 1, 2, 3, 4, 5),
    datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=_offset(hours=23, minutes=59)),
    NamedObjectId(TEXT),
    OtherId(TEXT),
    date(2021, 3, 4),
    Decimal("9.99"),
]


def check_same(serialize):
    """Refuses to time anything unless the hand-written hook and tevo both match the
    shared model exactly."""
    for name, value in [*VALUES.items(), *((repr(v), v) for v in EDGES)]:
        expected = outcome(model.serialize, value)
        for label, hook in (("tevo", serialize), ("default()", default)):
            if outcome(hook, value) != expected:
                raise SystemExit(f"{label} differs from the model for {name}: {outcome(hook, value)} != {expected}")
    value = VALUES["bson ObjectId"]
    if outcome(serialize, value) != outcome(default_private, value):
        raise SystemExit("default_private() differs from tevo for a bson ObjectId")
