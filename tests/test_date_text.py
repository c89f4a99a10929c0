"""The "$date" text: the wall-clock fields as stored, the fraction, and the
zone suffix. Each table runs against the module and its model; a property
test compares the two over the whole date range."""

import re
from datetime import datetime, timedelta, timezone

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tevo
from support import model
from support.model import OUT_OF_RANGE
from support.stand_ins import DstZone, fixed, outcome, stored_datetime, text_of


def minus(**kwargs):
    return timezone(-timedelta(**kwargs))


@pytest.mark.parametrize(
    "dt, text",
    [
        (datetime(2021, 3, 4, 5, 6, 7, 890123), "2021-03-04T05:06:07.890Z"),
        (datetime(2021, 3, 4, 5, 6, 7, 999), "2021-03-04T05:06:07Z"),
        (datetime(2021, 3, 4, 5, 6, 7, 1000), "2021-03-04T05:06:07.001Z"),
        (datetime(2021, 3, 4, 5, 6, 7, 999999), "2021-03-04T05:06:07.999Z"),
        (datetime(1970, 1, 1), "1970-01-01T00:00:00Z"),
        (datetime(1970, 1, 1, 0, 0, 0, 999), "1970-01-01T00:00:00Z"),
        (datetime(1969, 12, 31, 23, 59, 59), "1969-12-31T23:59:59.000Z"),
        (datetime(1969, 12, 31, 23, 59, 59, 999), "1969-12-31T23:59:59.000Z"),
        (datetime(1969, 12, 31, 23, 59, 59, tzinfo=timezone.utc), "1969-12-31T23:59:59.000Z"),
        (datetime(1969, 1, 1, tzinfo=timezone.utc), "1969-01-01T00:00:00.000Z"),
        (datetime(5, 1, 2, 3, 4, 5), "5-01-02T03:04:05.000Z"),
        (datetime(999, 12, 31, 23, 59, 59, 123456), "999-12-31T23:59:59.123Z"),
        (datetime(1, 1, 1), "1-01-01T00:00:00.000Z"),
        (datetime(9999, 12, 31, 23, 59, 59, 999999), "9999-12-31T23:59:59.999Z"),
        # Wall-clock fields as stored, never shifted to UTC.
        (datetime(2021, 1, 1, 12, 0, tzinfo=fixed(hours=5, minutes=30)), "2021-01-01T12:00:00+0530"),
        (datetime(1970, 1, 1, 0, 0, tzinfo=minus(hours=5)), "1970-01-01T00:00:00-0500"),
        (datetime(2021, 12, 31, 23, 59, 59, 5000, tzinfo=fixed(hours=14)), "2021-12-31T23:59:59.005+1400"),
        (datetime(2021, 1, 1, 12, tzinfo=fixed(hours=5, minutes=30, seconds=59)), "2021-01-01T12:00:00+0530"),
        (datetime(2021, 1, 1, tzinfo=minus(seconds=30)), "2021-01-01T00:00:00-0000"),
        (datetime(2021, 1, 1, tzinfo=minus(hours=23, minutes=59, seconds=59)), "2021-01-01T00:00:00-2359"),
    ],
    ids=repr,
)
def test_date_text(dt, text, serialize):
    assert text_of(serialize, dt) == text


@pytest.mark.parametrize("tz", [None, fixed(hours=-4)])
def test_fold_does_not_change_the_text(tz, serialize):
    first = datetime(2021, 11, 7, 1, 30, tzinfo=tz, fold=0)
    second = first.replace(fold=1)
    assert text_of(serialize, first) == text_of(serialize, second)


class LyingDelta(timedelta):
    """The attributes lie; the stored fields do not."""

    days = property(lambda self: 0)
    seconds = property(lambda self: 0)


@pytest.mark.parametrize(
    "tz, suffix",
    [
        (timezone.utc, "Z"),
        (fixed(), "Z"),
        (fixed(hours=5, minutes=30), "+0530"),
        (minus(hours=5), "-0500"),
        (minus(minutes=30), "-0030"),
        (fixed(hours=14), "+1400"),
        (minus(hours=12), "-1200"),
        (fixed(hours=23, minutes=59), "+2359"),
        (minus(hours=23, minutes=59), "-2359"),
        (fixed(seconds=30), "+0000"),
        (minus(seconds=30), "-0000"),
        (fixed(hours=5, minutes=30, seconds=45), "+0530"),
        (minus(hours=5, minutes=30, seconds=45), "-0530"),
        (fixed(microseconds=1), "Z"),
        (minus(microseconds=1), "-0000"),
        (minus(hours=1, microseconds=500000), "-0100"),
        (minus(hours=23, minutes=59, seconds=59, microseconds=999999), "-2400"),
        (DstZone(LyingDelta(hours=5)), "+0500"),
        # Out-of-range answers reach the text only through the dst convention;
        # only the sign of the days counts.
        (DstZone(timedelta(days=1)), "+0000"),
        (DstZone(timedelta(days=1, hours=1)), "+0100"),
        (DstZone(timedelta(days=-1)), "-2400"),
        (DstZone(timedelta(days=3, minutes=5)), "+0005"),
        (DstZone(timedelta(days=-2, hours=1)), "-2300"),
        (DstZone(timedelta(days=999999999)), "+0000"),
        (DstZone(timedelta(days=999999999, hours=7)), "+0700"),
        (DstZone(timedelta.max), "+2359"),
        (DstZone(timedelta(days=-999999999)), "-2400"),
        (DstZone(timedelta.min), "-2400"),
        (DstZone(timedelta(days=-999999999, hours=23)), "-0100"),
    ],
    ids=repr,
)
def test_zone_suffix_by_offset(tz, suffix, serialize):
    assert text_of(serialize, datetime(2021, 6, 7, 8, 9, 10, tzinfo=tz)) == "2021-06-07T08:09:10" + suffix


class ObjectId(datetime):
    """A date-time subclass carrying the identifier's name: the date-time rule comes first."""


class LoudYear(datetime):
    year = property(lambda self: 1234)
    month = property(lambda self: 11)
    microsecond = property(lambda self: 999999)

    def isoformat(self, *args, **kwargs):
        return "not this"

    def __str__(self):
        return "nor this"


@pytest.mark.parametrize("cls", [ObjectId, LoudYear], ids=lambda c: c.__name__)
def test_datetime_subclass_uses_stored_fields(cls, serialize):
    dt = cls(2021, 3, 4, 5, 6, 7, 8000, tzinfo=fixed(hours=2))
    assert text_of(serialize, dt) == "2021-03-04T05:06:07.008+0200"


# Real zones keep to whole minutes; whole seconds cover the cut to the minute.
offset_seconds = st.integers(min_value=-1439, max_value=1439).map(lambda minutes: minutes * 60) | st.integers(
    min_value=-86399, max_value=86399
)
fixed_offsets = offset_seconds.map(lambda seconds: timezone(timedelta(seconds=seconds)))
date_times = st.datetimes(
    min_value=datetime(1, 1, 1),
    max_value=datetime(9999, 12, 31, 23, 59, 59, 999999),
    timezones=st.none() | st.just(timezone.utc) | fixed_offsets,
)


@settings(max_examples=2000, deadline=None)
@given(date_times)
def test_module_matches_the_model(dt):
    assert outcome(tevo.serialize, dt) == outcome(model.serialize, dt)


# Unpickling checks only the month, so every other stored field may hold any
# value its bytes can carry; such a date-time is refused, naming the field.
@pytest.mark.parametrize(
    "field, value",
    [
        ("year", 0),
        ("year", 10000),
        ("year", 0xFFFF),
        ("day", 0),
        ("day", 32),
        ("day", 0xFF),
        ("hour", 24),
        ("hour", 0xFF),
        ("minute", 60),
        ("minute", 0xFF),
        ("second", 60),
        ("second", 0xFF),
        ("microsecond", 1_000_000),
        ("microsecond", 2**24 - 1),
    ],
)
@pytest.mark.parametrize("zoned", [False, True], ids=["naive", "zoned"])
def test_stored_field_out_of_range_is_refused(field, value, zoned, serialize):
    fields = {"year": 2021, "month": 1, "day": 1, field: value}
    zone = DstZone(timedelta(hours=1)) if zoned else None
    dt = stored_datetime(**fields, tz=zone)
    with pytest.raises(ValueError, match=f"^{re.escape(OUT_OF_RANGE[field])}$"):
        serialize(dt)
    # Refused before anything else looks at it, the time zone included.
    assert zone is None or zone.calls == []


@pytest.mark.parametrize(
    "year, month, day, accepted",
    [
        (2021, 2, 28, True),
        (2021, 2, 29, False),
        (2020, 2, 29, True),
        (2000, 2, 29, True),
        (1900, 2, 29, False),
        (2021, 4, 30, True),
        (2021, 4, 31, False),
        (2021, 12, 31, True),
    ],
)
def test_stored_day_is_checked_against_its_month(year, month, day, accepted, serialize):
    dt = stored_datetime(year, month, day)
    if accepted:
        assert text_of(serialize, dt) == f"{year}-{month:02d}-{day:02d}T00:00:00Z"
    else:
        with pytest.raises(ValueError, match=f"^{re.escape(OUT_OF_RANGE['day'])}$"):
            serialize(dt)


@pytest.mark.parametrize(
    "fields, text",
    [((1, 1, 1), "1-01-01T00:00:00.000Z"), ((9999, 12, 31, 23, 59, 59, 999_999), "9999-12-31T23:59:59.999Z")],
)
def test_stored_fields_at_their_limits_are_written(fields, text, serialize):
    written = text_of(serialize, stored_datetime(*fields))
    assert written == text
    assert written.encode("ascii").decode("ascii") == text  # a sound ASCII str


class PlainSubclass(datetime):
    pass


def around(*edges, top):
    """Any value up to `top`, the edges of a range more often."""
    return st.sampled_from(edges) | st.integers(min_value=0, max_value=top)


# An exact datetime without a zone is written from its stored bytes without a
# call into the interpreter; a subclass takes the general path. Whatever the
# bytes, both give what the model gives.
@settings(max_examples=3000, deadline=None)
@given(
    year=around(0, 1, 999, 1000, 1969, 1970, 9999, 10000, top=0xFFFF),
    month=st.integers(min_value=1, max_value=12),
    day=around(0, 1, 28, 29, 30, 31, 32, 0x7F, 0x80, top=0xFF),
    hour=around(0, 23, 24, 0x7F, 0x80, top=0xFF),
    minute=around(0, 59, 60, 0x80, top=0xFF),
    second=around(0, 59, 60, 0x80, top=0xFF),
    microsecond=around(0, 999, 1000, 999_999, 1_000_000, top=2**24 - 1),
)
@pytest.mark.parametrize("cls", [datetime, PlainSubclass], ids=["exact", "subclass"])
def test_any_stored_fields_match_the_model(cls, year, month, day, hour, minute, second, microsecond):
    dt = stored_datetime(year, month, day, hour, minute, second, microsecond, cls=cls)
    assert outcome(tevo.serialize, dt) == outcome(model.serialize, dt)
