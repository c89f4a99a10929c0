"""The values the bench converts, and the hook a user would write by hand."""
import random
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

import bson
import pendulum
import pytz
from object_id import ObjectId


def default(o):
    """What a user writes for json.dumps(default=...) to get the same dicts as tevo."""
    if isinstance(o, datetime):
        offset = o.utcoffset()
        days, seconds = (offset.days, offset.seconds) if offset is not None else (0, 0)
        if o.year < 1970 and (days or seconds):
            raise ValueError("Module does not support year less than 1970 with tzinfo")
        text = f"{o.year}-{o.month:02}-{o.day:02}T{o.hour:02}:{o.minute:02}:{o.second:02}"
        if o.year < 1970 or o.microsecond >= 1000:
            text += f".{o.microsecond // 1000:03}"
        if not days and not seconds:
            return {"$date": text + "Z"}
        if days < 0:
            sign, total = "-", 86400 - seconds
        else:
            sign, total = "+", seconds
        return {"$date": f"{text}{sign}{total // 3600:02}{total // 60 % 60:02}"}
    if type(o).__qualname__ == "ObjectId":
        return {"$oid": str(o)}
    raise TypeError("Type is not JSON serializable")


WALL = (2021, 3, 4, 5, 6, 7, 890123)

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
    "bson ObjectId": bson.ObjectId("60413a4b5e1f2c3d4e5f6a7b"),
    "local ObjectId": ObjectId("60413a4b5e1f2c3d4e5f6a7b"),
    "refused": object(),
}

VALUES = {**DATE_TIMES, **OTHERS}


def outcome(hook, value):
    try:
        result = hook(value)
    except (TypeError, ValueError) as error:
        return ("raises", type(error), str(error))
    return ("returns", {k: (type(v), v) for k, v in result.items()})


def check_same(serialize):
    """Refuses to time anything unless the hand-written hook matches tevo exactly."""
    for name, value in VALUES.items():
        ours, theirs = outcome(serialize, value), outcome(default, value)
        if ours != theirs:
            raise SystemExit(f"default() differs from tevo for {name}: {theirs} != {ours}")


def documents(count, seed=5):
    """Records shaped like a typical MongoDB export: ids, times, nesting, text and numbers."""
    rng = random.Random(seed)
    zones = [None, timezone.utc, timezone(timedelta(hours=-5)), ZoneInfo("Europe/Berlin"),
             pytz.timezone("Asia/Kolkata")]
    base = datetime(2020, 1, 1)
    words = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"]

    def when():
        moment = base + timedelta(seconds=rng.randrange(3 * 365 * 86400),
                                  microseconds=rng.randrange(1_000_000))
        zone = rng.choice(zones)
        if zone is None:
            return moment
        if hasattr(zone, "localize"):
            return zone.localize(moment)
        return moment.replace(tzinfo=zone)

    def oid():
        return bson.ObjectId(rng.randbytes(12))

    docs = []
    for i in range(count):
        docs.append({
            "_id": oid(),
            "owner": oid(),
            "name": f"{rng.choice(words).title()} {rng.choice(words).title()}",
            "email": f"user{i}@example.com",
            "created": when(),
            "updated": when(),
            "active": rng.random() < 0.8,
            "score": round(rng.uniform(0, 100), 3),
            "visits": rng.randrange(10_000),
            "tags": rng.sample(words, 3),
            "address": {
                "street": f"{rng.randrange(1, 999)} {rng.choice(words).title()} St",
                "city": rng.choice(["Berlin", "Pune", "Austin", "Lyon"]),
                "geo": {"lat": rng.uniform(-90, 90), "lng": rng.uniform(-180, 180)},
            },
            "events": [
                {"at": when(), "kind": rng.choice(["login", "view", "buy"]), "ref": oid()}
                for _ in range(rng.randrange(1, 4))
            ],
            "parent": None,
        })
    return docs
