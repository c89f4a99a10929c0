"""How `tevo.serialize` finds the UTC offset of an aware date-time, and the
year rule that the offset decides.

Three conventions, probed in this order on the time-zone object:
"convert" (ask the date-time's own utcoffset), "normalize" (normalize the
date-time, then ask the result) and "dst" (ask the time zone directly).
Real libraries first, then small zones that record what they are asked.
Every table but the reference counts runs against the module and its model.
"""

import sys
import zoneinfo
from datetime import date, datetime, time, timedelta, timezone

import pendulum
import pytest
import pytz
from dateutil import tz as dateutil_tz

import tevo
from support.model import CONVENTIONS, UNSUPPORTED, YEAR_RULE, cannot_convert
from support.stand_ins import ConvertZone, DstZone, HidingZone, NormalizeZone, OwnOffset, aware, fixed, text_of


def convention(tz):
    return next((name for name in CONVENTIONS if hasattr(tz, name)), None)


NEW_YORK_PYTZ = pytz.timezone("America/New_York")
NEW_YORK_ZONEINFO = zoneinfo.ZoneInfo("America/New_York")


@pytest.mark.parametrize(
    "dt, rule, text",
    [
        (pendulum.datetime(2021, 7, 1, 12, tz="America/New_York"), "convert", "2021-07-01T12:00:00-0400"),
        (pendulum.datetime(2021, 1, 15, 12, tz="America/New_York"), "convert", "2021-01-15T12:00:00-0500"),
        (pendulum.datetime(2021, 1, 1, 12, 0, 0, 250000, tz="Asia/Kolkata"), "convert", "2021-01-01T12:00:00.250+0530"),
        (pendulum.datetime(2021, 1, 1, tz=pendulum.fixed_timezone(-9000)), "convert", "2021-01-01T00:00:00-0230"),
        (pendulum.datetime(1969, 7, 20, 20, 17, 40), "convert", "1969-07-20T20:17:40.000Z"),
        # Attached with tzinfo=, pytz zones carry their first historical
        # offset (local mean time); normalize moves to the real one while
        # the text keeps the fields that were written.
        (datetime(2021, 1, 1, 12, tzinfo=pytz.timezone("Asia/Kolkata")), "normalize", "2021-01-01T12:00:00+0530"),
        (datetime(2021, 7, 1, 12, tzinfo=NEW_YORK_PYTZ), "normalize", "2021-07-01T12:00:00-0400"),
        (NEW_YORK_PYTZ.localize(datetime(2021, 7, 1, 12)), "normalize", "2021-07-01T12:00:00-0400"),
        (NEW_YORK_PYTZ.localize(datetime(2021, 1, 15, 12)), "normalize", "2021-01-15T12:00:00-0500"),
        (pytz.utc.localize(datetime(1969, 12, 31, 23, 59, 59)), "normalize", "1969-12-31T23:59:59.000Z"),
        (datetime(2021, 1, 1, tzinfo=pytz.FixedOffset(330)), "normalize", "2021-01-01T00:00:00+0530"),
        (datetime(2021, 7, 1, 12, tzinfo=dateutil_tz.gettz("America/New_York")), "dst", "2021-07-01T12:00:00-0400"),
        (datetime(2021, 1, 15, 12, tzinfo=dateutil_tz.gettz("America/New_York")), "dst", "2021-01-15T12:00:00-0500"),
        (datetime(2021, 1, 1, tzinfo=dateutil_tz.tzoffset(None, 19800)), "dst", "2021-01-01T00:00:00+0530"),
        (datetime(1969, 1, 1, tzinfo=dateutil_tz.UTC), "dst", "1969-01-01T00:00:00.000Z"),
        (datetime(2021, 7, 1, 12, tzinfo=NEW_YORK_ZONEINFO), "dst", "2021-07-01T12:00:00-0400"),
        (datetime(2021, 1, 15, 12, tzinfo=NEW_YORK_ZONEINFO), "dst", "2021-01-15T12:00:00-0500"),
        # The repeated hour at the end of summer time: fold picks the offset.
        (datetime(2021, 11, 7, 1, 30, tzinfo=NEW_YORK_ZONEINFO, fold=0), "dst", "2021-11-07T01:30:00-0400"),
        (datetime(2021, 11, 7, 1, 30, tzinfo=NEW_YORK_ZONEINFO, fold=1), "dst", "2021-11-07T01:30:00-0500"),
        (datetime(2021, 1, 1, tzinfo=zoneinfo.ZoneInfo("Asia/Kolkata")), "dst", "2021-01-01T00:00:00+0530"),
        (datetime(1969, 1, 1, tzinfo=zoneinfo.ZoneInfo("UTC")), "dst", "1969-01-01T00:00:00.000Z"),
        (datetime(2021, 1, 1, tzinfo=timezone.utc), "dst", "2021-01-01T00:00:00Z"),
        (datetime(2021, 1, 1, tzinfo=timezone(timedelta(hours=-3))), "dst", "2021-01-01T00:00:00-0300"),
    ],
    ids=lambda v: v if isinstance(v, str) else None,
)
def test_real_time_zone_libraries(dt, rule, text, serialize):
    assert convention(dt.tzinfo) == rule
    assert serialize(dt) == {"$date": text}


def test_pytz_zone_attached_directly_is_normalized(serialize):
    dt = datetime(2021, 1, 1, 12, tzinfo=pytz.timezone("Asia/Kolkata"))
    # Otherwise the dst rule would write the local mean time offset.
    assert dt.utcoffset() != timedelta(hours=5, minutes=30)
    assert serialize(dt) == {"$date": "2021-01-01T12:00:00+0530"}


@pytest.mark.parametrize(
    "dt",
    [
        pendulum.datetime(1969, 7, 1, tz="America/New_York"),
        NEW_YORK_PYTZ.localize(datetime(1969, 7, 1)),
        datetime(1969, 7, 1, tzinfo=dateutil_tz.gettz("Europe/Paris")),
        datetime(1969, 7, 1, tzinfo=NEW_YORK_ZONEINFO),
    ],
    ids=["pendulum", "pytz", "dateutil", "zoneinfo"],
)
def test_real_zones_before_1970_are_refused(dt, serialize):
    with pytest.raises(ValueError) as excinfo:
        serialize(dt)
    assert excinfo.value.args == (YEAR_RULE,)


class BothZone(ConvertZone, NormalizeZone):
    pass


@pytest.mark.parametrize("zone_class", [ConvertZone, BothZone], ids=["convert", "convert and normalize"])
def test_convert_rule_asks_the_date_time(zone_class, serialize):
    zone = zone_class()
    dt = datetime(2021, 5, 6, 7, 8, 9, tzinfo=zone)
    assert text_of(serialize, dt) == "2021-05-06T07:08:09+0200"
    # datetime.utcoffset hands itself to the zone; convert and normalize are
    # only probed, never called.
    assert zone.calls == [("tz.utcoffset", dt)]


# The convert rule calls a subclass's own utcoffset; the dst rule asks the
# zone and so bypasses it.
@pytest.mark.parametrize(
    "zone_class, suffix, calls",
    [(ConvertZone, "-0300", lambda dt: [("dt.utcoffset",)]), (DstZone, "+0200", lambda dt: [("tz.utcoffset", dt)])],
    ids=["convert rule calls it", "dst rule bypasses it"],
)
def test_overriding_utcoffset(zone_class, suffix, calls, serialize):
    zone = zone_class()
    dt = OwnOffset(2021, 5, 6, 7, 8, 9, tzinfo=zone)
    assert text_of(serialize, dt) == f"2021-05-06T07:08:09{suffix}"
    assert zone.calls == calls(dt)


def test_normalize_rule_calls_normalize_then_the_result(serialize):
    zone = NormalizeZone()
    dt = datetime(2021, 5, 6, 7, 8, 9, 10000, tzinfo=zone)
    assert text_of(serialize, dt) == "2021-05-06T07:08:09.010-0700"
    assert zone.calls == [("normalize", dt), ("normalized.utcoffset",)]
    assert zone.calls[0][1] is dt


def test_normalize_rule_keeps_the_fields_passed_in(serialize):
    moved = datetime(1999, 12, 31, 23, 59, 58, 999999, tzinfo=timezone(timedelta(hours=9, minutes=45)))
    zone = NormalizeZone(normalized=moved)
    assert text_of(serialize, datetime(2021, 5, 6, 7, 8, 9, tzinfo=zone)) == "2021-05-06T07:08:09+0945"


@pytest.mark.parametrize(
    "answer, outcome",
    [
        (None, "2021-05-06T00:00:00Z"),
        (5, TypeError),
        ("+05:00", TypeError),
        # Out of range: only the dst convention lets these through.
        (timedelta(days=1), ValueError),
        (timedelta.min, ValueError),
    ],
    ids=repr,
)
def test_convert_rule_leaves_checking_to_the_date_time(answer, outcome, serialize):
    # The plain datetime's own utcoffset checks the zone's answer before
    # handing it over, with its own messages.
    dt = datetime(2021, 5, 6, tzinfo=ConvertZone(answer))
    if isinstance(outcome, str):
        assert text_of(serialize, dt) == outcome
    else:
        with pytest.raises(outcome):
            serialize(dt)


class ConvertPropertyRaises(NormalizeZone):
    @property
    def convert(self):
        raise RuntimeError("convert")


class GetattrRaises(DstZone):
    def __getattr__(self, name):
        raise RuntimeError(name)


class BothPropertiesRaise(DstZone):
    convert = property(lambda self: 1 / 0)
    normalize = property(lambda self: [][1])


@pytest.mark.parametrize(
    "zone, text, calls",
    [
        (ConvertPropertyRaises(), "2021-05-06T07:08:09-0700", ["normalize", "normalized.utcoffset"]),
        (GetattrRaises(), "2021-05-06T07:08:09+0200", ["tz.utcoffset"]),
        (BothPropertiesRaise(), "2021-05-06T07:08:09+0200", ["tz.utcoffset"]),
    ],
    ids=["convert property", "__getattr__", "convert and normalize properties"],
)
def test_raising_probe_counts_as_absent(zone, text, calls, serialize, nothing_reported):
    zone.calls.clear()
    assert text_of(serialize, datetime(2021, 5, 6, 7, 8, 9, tzinfo=zone)) == text
    assert [c[0] for c in zone.calls] == calls
    # Swallowed quietly: nothing printed, nothing handed to sys.unraisablehook.
    nothing_reported()


@pytest.mark.parametrize("error", [AttributeError, RuntimeError, MemoryError])
@pytest.mark.parametrize(
    "hidden, lookups",
    [
        ((), ["convert", "utcoffset"]),
        (("convert",), ["convert", "normalize", "normalize", "utcoffset"]),
        (("convert", "normalize"), ["convert", "normalize", "dst", "utcoffset"]),
    ],
    ids=["convert", "normalize", "dst"],
)
def test_probes_run_in_order_and_stop_at_the_first_found(hidden, lookups, error, serialize, nothing_reported):
    zone = HidingZone(hidden, error)
    dt = datetime(2021, 5, 6, tzinfo=zone)
    assert zone.lookups is not None  # made recording
    zone.lookups.clear()
    assert text_of(serialize, dt) == "2021-05-06T00:00:00+0100"
    assert zone.lookups == lookups
    nothing_reported()


@pytest.mark.parametrize("year", [2021, 1969])
@pytest.mark.parametrize("error", [AttributeError, RuntimeError, MemoryError])
def test_no_convention_found_is_unsupported(year, error, serialize, nothing_reported):
    zone = HidingZone(CONVENTIONS, error)
    dt = datetime(year, 5, 6, tzinfo=zone)
    assert zone.lookups is not None  # made recording
    zone.lookups.clear()
    with pytest.raises(TypeError) as excinfo:
        serialize(dt)
    assert excinfo.type is TypeError
    assert excinfo.value.args == (UNSUPPORTED,)
    assert zone.lookups == ["convert", "normalize", "dst"]
    nothing_reported()


class Delta(timedelta):
    pass


class FakeDelta:
    @property  # type: ignore[misc]
    def __class__(self):
        return timedelta


class Outer:
    class Inner:
        pass


@pytest.mark.parametrize("rule", CONVENTIONS)
@pytest.mark.parametrize(
    "answer, suffix",
    [(None, "Z"), (Delta(hours=3), "+0300"), (Delta(hours=-3, seconds=-59), "-0300")],
    ids=["None", "timedelta subclass", "negative timedelta subclass"],
)
def test_offset_answer_accepted(rule, answer, suffix, serialize):
    dt, _ = aware(rule, answer)
    assert text_of(serialize, dt) == "2021-05-06T07:08:09" + suffix


@pytest.mark.parametrize("rule", CONVENTIONS)
@pytest.mark.parametrize(
    "answer, name",
    [
        (5, "int"),
        ("+05:00", "str"),
        (1.5, "float"),
        (b"x", "bytes"),
        (date(2021, 1, 1), "date"),
        (time(5), "time"),
        (FakeDelta(), "FakeDelta"),
        (Outer.Inner(), "Outer.Inner"),
    ],
    ids=lambda v: v if isinstance(v, str) else None,
)
def test_offset_answer_not_a_timedelta(rule, answer, name, serialize):
    dt, _ = aware(rule, answer)
    with pytest.raises(TypeError) as excinfo:
        serialize(dt)
    assert excinfo.type is TypeError
    assert excinfo.value.args == (cannot_convert(name, "timedelta"),)


@pytest.mark.parametrize(
    "case, calls",
    [
        ("convert via datetime", ["tz.utcoffset"]),
        ("convert", ["dt.utcoffset"]),
        ("normalize raises", ["normalize"]),
        ("normalize", ["normalize", "normalized.utcoffset"]),
        ("dst", ["tz.utcoffset"]),
    ],
)
@pytest.mark.parametrize("year", [2021, 1969])
def test_raising_offset_call_reaches_the_caller(case, calls, year, serialize):
    error = LookupError("zone data missing")
    if case == "convert via datetime":
        zone: DstZone = ConvertZone(error)
        dt = datetime(year, 1, 1, tzinfo=zone)
    elif case == "normalize raises":
        zone = NormalizeZone(normalized=error)
        dt = datetime(year, 1, 1, tzinfo=zone)
    else:
        dt, zone = aware(case, error, year)
    with pytest.raises(LookupError) as excinfo:
        serialize(dt)
    assert excinfo.value is error
    assert zone.calls is not None  # made recording
    assert [c[0] for c in zone.calls] == calls


@pytest.mark.parametrize(
    "dt",
    [
        datetime(1969, 12, 31, 23, 59, 59, tzinfo=fixed(hours=1)),
        datetime(1969, 12, 31, 23, 59, 59, tzinfo=fixed(minutes=-30)),
        # Written as +0000 in a later year, yet a non-zero offset.
        datetime(1969, 12, 31, 23, 59, 59, tzinfo=fixed(seconds=30)),
        datetime(1969, 12, 31, 23, 59, 59, tzinfo=fixed(microseconds=-1)),
        datetime(1, 1, 1, tzinfo=fixed(hours=-5)),
        # Answers no datetime would accept, each still a non-zero offset.
        datetime(1969, 1, 1, tzinfo=DstZone(timedelta(days=1))),
        datetime(1969, 1, 1, tzinfo=DstZone(timedelta(days=999999999))),
        datetime(1969, 1, 1, tzinfo=DstZone(timedelta.min)),
        datetime(1969, 1, 1, tzinfo=DstZone(Delta(seconds=1))),
        datetime(1969, 1, 1, tzinfo=NormalizeZone(timedelta(days=-999999999))),
    ],
    ids=repr,
)
def test_year_rule_refuses_early_years_with_an_offset(dt, serialize):
    with pytest.raises(ValueError) as excinfo:
        serialize(dt)
    assert excinfo.type is ValueError
    assert excinfo.value.args == (YEAR_RULE,)


@pytest.mark.parametrize(
    "dt, text",
    [
        (datetime(1969, 12, 31, 23, 59, 59, tzinfo=timezone.utc), "1969-12-31T23:59:59.000Z"),
        (datetime(1969, 12, 31, 23, 59, 59, 1234, tzinfo=fixed()), "1969-12-31T23:59:59.001Z"),
        # Microseconds alone do not make the offset non-zero.
        (datetime(1969, 12, 31, 23, 59, 59, tzinfo=fixed(microseconds=1)), "1969-12-31T23:59:59.000Z"),
        # The stored year is compared, not the UTC instant (1969 in UTC).
        (datetime(1970, 1, 1, 0, 0, tzinfo=fixed(hours=14)), "1970-01-01T00:00:00+1400"),
    ],
    ids=repr,
)
def test_year_rule_passes(dt, text, serialize):
    assert text_of(serialize, dt) == text


@pytest.mark.parametrize("rule", CONVENTIONS)
def test_none_offset_passes_the_year_rule(rule, serialize):
    dt, _ = aware(rule, None, year=1969)
    assert text_of(serialize, dt) == "1969-05-06T07:08:09.000Z"


def serialize_quietly(dt):
    try:
        tevo.serialize(dt)
    except (TypeError, LookupError, ValueError) as caught:
        # Raising one instance again would grow its traceback chain.
        caught.__traceback__ = None


@pytest.mark.parametrize("rule", CONVENTIONS)
@pytest.mark.parametrize(
    "answer",
    [timedelta(hours=5), Delta(hours=-1), None, object(), LookupError("x")],
    ids=["timedelta", "subclass", "None", "not a timedelta", "raising"],
)
def test_offset_calls_keep_reference_counts(rule, answer):
    dt, zone = aware(rule, answer)
    watched = [dt, zone, answer] + ([zone.normalized] if rule == "normalize" else [])
    # None's own count moves with the interpreter's work, whatever tevo does.
    watched = [o for o in watched if o is not None]
    serialize_quietly(dt)
    zone.calls.clear()  # the record holds the date-time
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(1000):
        serialize_quietly(dt)
        zone.calls.clear()
    after = [sys.getrefcount(o) for o in watched]
    assert after == before


@pytest.mark.parametrize("year", [2021, 1969], ids=["converted", "year rule"])
def test_conversion_keeps_reference_counts(year):
    offset = timedelta(hours=3)
    tz = DstZone(offset)
    dt = datetime(year, 1, 1, tzinfo=tz)
    # Warms up any lazily made state, and shows what each call gives.
    assert tevo.serialize(datetime(2021, 1, 1, tzinfo=tz)) == {"$date": "2021-01-01T00:00:00+0300"}
    if year < 1970:
        with pytest.raises(ValueError):
            tevo.serialize(dt)
    assert tz.calls is not None  # made recording
    tz.calls.clear()
    names = ["convert", "normalize", "dst", "utcoffset"]
    before = [sys.getrefcount(o) for o in (offset, tz, dt)]
    names_before = [sys.getrefcount(name) for name in names]
    for _ in range(1000):
        serialize_quietly(dt)
        tz.calls.clear()
    assert [sys.getrefcount(o) for o in (offset, tz, dt)] == before
    # The interpreter's attribute cache holds names too and may drop or take
    # one reference as entries are replaced; a leak would show a thousand.
    for name, count in zip(names, names_before):
        assert abs(sys.getrefcount(name) - count) <= 2, name
