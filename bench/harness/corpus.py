"""Seeded corpora of database-style documents, as pymongo hands them back from a collection.

dense: users with their history: ObjectIds for `_id`, the owner and each event's reference,
       date-times for creation, update and each event: 6 or 8 hook values per document (7 on
       average) among 15 or 16 plain values (text, numbers, booleans, a null, nested lists and
       dicts).
sparse: catalogue items: many plain values (text, numbers, lists, nested dicts) and exactly one
       hook value: an ObjectId `_id` in three documents of four, otherwise an integer `_id` and one
       date-time.

Date-times are naive in half of the cases (pymongo's default), UTC in a quarter (half of those
with `datetime.timezone.utc`, half with bson's own UTC, what pymongo's tz_aware=True gives), and in
the last quarter carry a fixed offset, a zoneinfo zone or a localized pytz zone, a third each.
"""

import random
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

import bson
import pytz
from bson.tz_util import utc as bson_utc

WORDS = [
    "alpha",
    "bravo",
    "charlie",
    "delta",
    "echo",
    "foxtrot",
    "golf",
    "hotel",
    "india",
    "juliett",
    "kilo",
    "lima",
    "mike",
    "november",
    "oscar",
    "papa",
]
CITIES = ["Berlin", "Pune", "Austin", "Lyon", "München", "Łódź", "São Paulo", "Zürich"]
NAMES = ["Ana", "Björn", "Chloé", "Dmitri", "Emma", "Farid", "Grace", "Hiro", "Zoë", "Noor"]
BASE = datetime(2020, 1, 1)


class _Maker:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.aware = [timezone(timedelta(hours=-5)), ZoneInfo("Europe/Berlin"), pytz.timezone("Asia/Kolkata")]

    def oid(self):
        return bson.ObjectId(self.rng.randbytes(12))

    def when(self):
        rng = self.rng
        moment = BASE + timedelta(seconds=rng.randrange(4 * 365 * 86400), microseconds=rng.randrange(1_000_000))
        kind = rng.randrange(4)
        if kind < 2:
            return moment
        if kind == 2:
            return moment.replace(tzinfo=rng.choice((timezone.utc, bson_utc)))
        zone = rng.choice(self.aware)
        if hasattr(zone, "localize"):
            return zone.localize(moment)
        return moment.replace(tzinfo=zone)

    def words(self, k):
        return " ".join(self.rng.choice(WORDS) for _ in range(k))


def dense(count, seed=11):
    m = _Maker(seed)
    rng = m.rng
    docs = []
    for i in range(count):
        docs.append(
            {
                "_id": m.oid(),
                "owner": m.oid(),
                "name": f"{rng.choice(NAMES)} {rng.choice(WORDS).title()}",
                "email": f"user{i}@example.com",
                "status": rng.choice(["active", "invited", "suspended"]),
                "verified": rng.random() < 0.8,
                "score": round(rng.uniform(0, 100), 3),
                "visits": rng.randrange(10_000),
                "tags": rng.sample(WORDS, 3),
                "created": m.when(),
                "updated": m.when(),
                "address": {
                    "street": f"{rng.randrange(1, 999)} {rng.choice(WORDS).title()} St",
                    "city": rng.choice(CITIES),
                    "geo": [round(rng.uniform(-180, 180), 6), round(rng.uniform(-90, 90), 6)],
                },
                "events": [
                    {"at": m.when(), "kind": rng.choice(["login", "view", "buy"]), "ref": m.oid()}
                    for _ in range(rng.randrange(1, 3))
                ],
                "parent": None,
            }
        )
    return docs


def sparse(count, seed=12):
    m = _Maker(seed)
    rng = m.rng
    docs = []
    for i in range(count):
        doc = {"_id": m.oid() if rng.randrange(4) else 100_000 + i}
        doc.update(
            {
                "sku": f"SKU-{rng.randrange(10**8):08}",
                "name": m.words(3).title(),
                "description": m.words(rng.randrange(8, 20)).capitalize() + ".",
                "price": round(rng.uniform(1, 500), 2),
                "currency": rng.choice(["EUR", "USD", "INR"]),
                "stock": rng.randrange(1000),
                "active": rng.random() < 0.9,
                "rating": round(rng.uniform(1, 5), 1),
                "reviews": rng.randrange(5000),
                "tags": rng.sample(WORDS, 5),
                "dimensions": {
                    "w": rng.randrange(1, 100),
                    "h": rng.randrange(1, 100),
                    "d": rng.randrange(1, 100),
                    "unit": "cm",
                },
                "warehouse": {
                    "city": rng.choice(CITIES),
                    "aisle": rng.randrange(1, 40),
                    "shelf": rng.choice("ABCDEFGH"),
                },
                "attributes": {rng.choice(WORDS): m.words(2) for _ in range(4)},
                "discontinued": None,
            }
        )
        if not isinstance(doc["_id"], bson.ObjectId):
            doc["modified"] = m.when()
        docs.append(doc)
    return docs


CORPORA = {"dense": dense, "sparse": sparse}


def _walk(value, leaf):
    if isinstance(value, dict):
        return {k: _walk(v, leaf) for k, v in value.items()}
    if isinstance(value, list):
        return [_walk(v, leaf) for v in value]
    return leaf(value)


def replaced(docs, hook):
    """The documents with every date-time and ObjectId already replaced by hook(value)."""

    def leaf(value):
        return hook(value) if isinstance(value, (datetime, bson.ObjectId)) else value

    return [_walk(d, leaf) for d in docs]


def hook_values(docs):
    """Average count of values per document that a JSON encoder hands to the hook."""
    found = 0

    def leaf(value):
        nonlocal found
        found += isinstance(value, (datetime, bson.ObjectId))
        return value

    for d in docs:
        _walk(d, leaf)
    return found / len(docs)


def kind_of(value):
    if isinstance(value, bson.ObjectId):
        return "ObjectId"
    zone = value.tzinfo
    if zone is None:
        return "naive"
    if zone is timezone.utc:
        return "UTC"
    if zone is bson_utc:
        return "bson UTC"
    if isinstance(zone, timezone):
        return "fixed offset"
    if isinstance(zone, ZoneInfo):
        return "zoneinfo"
    return "pytz"


def by_kind(docs):
    """kind -> every hook value of that kind in the documents, in document order."""
    found: dict[str, list[datetime | bson.ObjectId]] = {}

    def leaf(value):
        if isinstance(value, (datetime, bson.ObjectId)):
            found.setdefault(kind_of(value), []).append(value)
        return value

    for d in docs:
        _walk(d, leaf)
    return dict(sorted(found.items(), key=lambda kv: -len(kv[1])))


def plain_values(docs):
    """Average count of scalar values per document the encoder writes itself."""
    found = 0

    def leaf(value):
        nonlocal found
        found += not isinstance(value, (datetime, bson.ObjectId))
        return value

    for d in docs:
        _walk(d, leaf)
    return found / len(docs)
