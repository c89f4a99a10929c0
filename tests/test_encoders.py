"""tevo.serialize as the fallback hook of every JSON encoder users reach for.

Each encoder must give the same document as the standard library's json, and
must let tevo's exceptions reach the caller. How each one lets them through is
pinned below, because users catch these exceptions.
"""

import datetime as dt
import json
import zoneinfo

import pytest
from bson import ObjectId as BsonObjectId
from bson import json_util

import tevo
from support.model import REFUSAL, YEAR_RULE
from support.stand_ins import DstZone, ObjectId


def _json(doc):
    return json.dumps(doc, default=tevo.serialize)


def _simplejson(doc):
    simplejson = pytest.importorskip("simplejson")
    return simplejson.dumps(doc, default=tevo.serialize)


def _ujson(doc):
    ujson = pytest.importorskip("ujson")
    return ujson.dumps(doc, default=tevo.serialize)


def _orjson(doc):
    orjson = pytest.importorskip("orjson")
    # Without the option orjson writes datetimes itself and never calls the hook.
    return orjson.dumps(doc, default=tevo.serialize, option=orjson.OPT_PASSTHROUGH_DATETIME)


def _rapidjson(doc):
    rapidjson = pytest.importorskip("rapidjson")
    # Its own datetime handling is off unless datetime_mode is given.
    return rapidjson.dumps(doc, default=tevo.serialize)


ENCODERS = [
    pytest.param(_json, id="json"),
    pytest.param(_simplejson, id="simplejson"),
    pytest.param(_ujson, id="ujson"),
    pytest.param(_orjson, id="orjson"),
    pytest.param(_rapidjson, id="rapidjson"),
]
OTHER_ENCODERS = [p for p in ENCODERS if p.id != "json"]


class Stamp(dt.datetime):
    """A datetime subclass: encoders that test the exact type must still hand it over."""


def _documents():
    bson = pytest.importorskip("bson")
    utc = dt.timezone.utc
    india = dt.timezone(dt.timedelta(hours=5, minutes=30))
    new_york = zoneinfo.ZoneInfo("America/New_York")
    return {
        "flat": {
            "_id": bson.ObjectId("5f43a1b2c3d4e5f6a7b8c9d0"),
            "created": dt.datetime(2021, 3, 4, 5, 6, 7, 890123),
            "name": "ünïcode ✓",
            "count": 3,
            "ratio": 0.1,
            "flag": True,
            "none": None,
        },
        "aware": [
            dt.datetime(2021, 1, 1, 12, tzinfo=india),
            dt.datetime(2021, 1, 1, 12, tzinfo=utc),
            dt.datetime(2021, 7, 1, 9, 30, tzinfo=new_york),
            dt.datetime(1969, 12, 31, 23, 59, 59, tzinfo=utc),
        ],
        "nested": {
            "owner": {"ref": ObjectId("0123456789abcdef01234567"), "seen": [dt.datetime(5, 1, 2, 3, 4, 5)]},
            "events": [
                {"at": Stamp(2022, 2, 2, 2, 2, 2, 2000), "by": bson.ObjectId("000000000000000000000000")},
                {"at": dt.datetime(1900, 1, 1), "tags": ["a", [dt.datetime(9999, 12, 31, 23, 59, 59, 999999)]]},
            ],
        },
        "top_level_datetime": dt.datetime(2000, 1, 1, tzinfo=dt.timezone(-dt.timedelta(hours=5))),
        "top_level_oid": ObjectId(""),
    }


def test_json_output_is_the_reference():
    # Everything else is compared with json, so pin json itself on one document.
    bson = pytest.importorskip("bson")
    india = dt.timezone(dt.timedelta(hours=5, minutes=30))
    doc = {
        "_id": bson.ObjectId("5f43a1b2c3d4e5f6a7b8c9d0"),
        "at": [dt.datetime(2021, 1, 1, 12, tzinfo=india), Stamp(2022, 2, 2, 2, 2, 2, 2000)],
        "refs": [ObjectId("abc"), 1, None],
    }
    assert _json(doc) == (
        '{"_id": {"$oid": "5f43a1b2c3d4e5f6a7b8c9d0"}, '
        '"at": [{"$date": "2021-01-01T12:00:00+0530"}, {"$date": "2022-02-02T02:02:02.002Z"}], '
        '"refs": [{"$oid": "abc"}, 1, null]}'
    )


@pytest.mark.parametrize("encode", OTHER_ENCODERS)
@pytest.mark.parametrize("name", ["flat", "aware", "nested", "top_level_datetime", "top_level_oid"])
def test_same_document_as_json(encode, name):
    doc = _documents()[name]
    assert json.loads(encode(doc)) == json.loads(_json(doc))


class Boom(Exception):
    pass


class Opaque:
    pass


def _refused():
    return Opaque(), TypeError(REFUSAL)


def _before_1970_with_offset():
    value = dt.datetime(1969, 1, 1, tzinfo=dt.timezone(dt.timedelta(hours=1)))
    return value, ValueError(YEAR_RULE)


def _zone_raises():
    # A fresh exception per test: simplejson attaches notes to the one it sees.
    boom = Boom("zone failed")
    return dt.datetime(2021, 1, 1, tzinfo=DstZone(boom)), boom


FAILURES = [
    pytest.param(_refused, id="refused"),
    pytest.param(_before_1970_with_offset, id="year-rule"),
    pytest.param(_zone_raises, id="zone-raises"),
]


def _same_error(actual, expected):
    return type(actual) is type(expected) and actual.args == expected.args


@pytest.mark.parametrize("encode", [p for p in ENCODERS if p.id != "orjson"])
@pytest.mark.parametrize("failure", FAILURES)
def test_error_reaches_caller_unchanged(encode, failure):
    value, expected = failure()
    with pytest.raises(BaseException) as info:
        encode({"outer": [value]})
    assert _same_error(info.value, expected)
    if type(expected) is Boom:
        # Python code's own exception arrives as the very object it raised.
        assert info.value is expected


@pytest.mark.parametrize("failure", FAILURES)
def test_orjson_wraps_the_error(failure):
    # orjson raises its own JSONEncodeError (a TypeError) from the hook's exception,
    # so even a ValueError from tevo arrives as TypeError; the original is __cause__.
    orjson = pytest.importorskip("orjson")
    value, expected = failure()
    with pytest.raises(orjson.JSONEncodeError) as info:
        _orjson({"outer": [value]})
    assert isinstance(info.value, TypeError)
    assert str(info.value).startswith("Type is not JSON serializable: ")
    assert _same_error(info.value.__cause__, expected)
    if type(expected) is Boom:
        assert info.value.__cause__ is expected


# The output is MongoDB Extended JSON as pymongo's json_util writes it, so
# json_util reads it back: ids as ObjectIds, date-times converted to UTC (and
# naive, as json_util gives them), to the millisecond. A year below 1000 is
# written without leading zeros, which json_util refuses.
ROUND_TRIP = [
    dt.datetime(2021, 3, 4, 5, 6, 7, 890123),
    dt.datetime(2021, 1, 1, 12, tzinfo=dt.timezone(dt.timedelta(hours=5, minutes=30))),
    dt.datetime(2021, 7, 1, 9, 30, tzinfo=zoneinfo.ZoneInfo("America/New_York")),
    dt.datetime(1969, 7, 20, 20, 17, 40),
    dt.datetime(1000, 1, 1),
]


@pytest.mark.parametrize("value", ROUND_TRIP, ids=str)
def test_json_util_reads_dates_back(value):
    read = json_util.loads(json.dumps({"v": value}, default=tevo.serialize))["v"]
    expected = value.astimezone(dt.timezone.utc).replace(tzinfo=None) if value.tzinfo else value
    assert read == expected.replace(microsecond=expected.microsecond // 1000 * 1000)


def test_json_util_reads_ids_back():
    oid = BsonObjectId()
    assert json_util.loads(json.dumps({"v": oid}, default=tevo.serialize))["v"] == oid


def test_json_util_refuses_years_below_1000():
    with pytest.raises(ValueError):
        json_util.loads(json.dumps({"v": dt.datetime(999, 1, 1)}, default=tevo.serialize))
