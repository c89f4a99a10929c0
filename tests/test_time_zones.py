"""How `tevo.serialize` finds the UTC offset of an aware date-time.

Three conventions, probed in this order on the time-zone object:
"convert" (ask the date-time's own utcoffset), "normalize" (normalize the
date-time, then ask the result) and "dst" (ask the time zone directly).
Real libraries first, then small zones that record what they are asked.
"""

import sys
import zoneinfo
from datetime import date, datetime, timedelta, timezone, tzinfo

import pendulum
import pytest
import pytz
from dateutil import tz as dateutil_tz

from tevo import serialize

YEAR_MESSAGE = "Module does not support year less than 1970 with tzinfo"
CONVENTIONS = ("convert", "normalize", "dst")


def convention(tz):
    return next((name for name in CONVENTIONS if hasattr(tz, name)), None)


def date_text(dt):
    return serialize(dt)["$date"]


# --- real libraries ---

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
def test_real_time_zone_libraries(dt, rule, text):
    assert convention(dt.tzinfo) == rule
    assert date_text(dt) == text


def test_pytz_zone_attached_directly_is_normalized():
    dt = datetime(2021, 1, 1, 12, tzinfo=pytz.timezone("Asia/Kolkata"))
    # Otherwise the dst rule would write the local mean time offset.
    assert dt.utcoffset() != timedelta(hours=5, minutes=30)
    assert date_text(dt) == "2021-01-01T12:00:00+0530"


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
def test_real_zones_before_1970_are_refused(dt):
    with pytest.raises(ValueError, match=f"^{YEAR_MESSAGE}$"):
        serialize(dt)


# --- recording zones ---


def reply(answer):
    if isinstance(answer, BaseException):
        raise answer
    return answer


class Zone(tzinfo):
    """Dst-rule zone: answers `utcoffset(dt)` with `answer` and records the call."""

    def __init__(self, answer=timedelta(hours=2)):
        self.answer = answer
        self.calls = []

    def utcoffset(self, dt):
        self.calls.append(("tz.utcoffset", dt))
        return reply(self.answer)


class ConvertZone(Zone):
    def convert(self, dt):
        self.calls.append(("convert", dt))
        return dt


class Normalized:
    """What a normalize call hands back; only its utcoffset() is used."""

    def __init__(self, calls, answer):
        self.calls = calls
        self.answer = answer

    def utcoffset(self, *args):
        self.calls.append(("normalized.utcoffset", *args))
        return reply(self.answer)


class NormalizeZone(Zone):
    def __init__(self, answer=timedelta(hours=2), normalized_answer=timedelta(hours=-7)):
        super().__init__(answer)
        self.normalized = normalized_answer
        if not isinstance(normalized_answer, datetime):
            self.normalized = Normalized(self.calls, normalized_answer)

    def normalize(self, *args):
        self.calls.append(("normalize", *args))
        return reply(self.normalized)


class BothZone(ConvertZone, NormalizeZone):
    pass


class OwnOffset(datetime):
    """A date-time whose own utcoffset answers with its zone's `own_answer`."""

    def utcoffset(self):
        self.tzinfo.calls.append(("dt.utcoffset",))
        return reply(getattr(self.tzinfo, "own_answer", timedelta(hours=-3)))


@pytest.mark.parametrize("zone_class", [ConvertZone, BothZone], ids=["convert", "convert and normalize"])
def test_convert_rule_asks_the_date_time(zone_class):
    zone = zone_class()
    dt = datetime(2021, 5, 6, 7, 8, 9, tzinfo=zone)
    assert date_text(dt) == "2021-05-06T07:08:09+0200"
    # datetime.utcoffset hands itself to the zone; convert and normalize are
    # only probed, never called.
    assert zone.calls == [("tz.utcoffset", dt)]


def test_convert_rule_calls_an_overriding_utcoffset():
    zone = ConvertZone()
    dt = OwnOffset(2021, 5, 6, 7, 8, 9, tzinfo=zone)
    assert date_text(dt) == "2021-05-06T07:08:09-0300"
    assert zone.calls == [("dt.utcoffset",)]


def test_dst_rule_bypasses_an_overriding_utcoffset():
    zone = Zone()
    dt = OwnOffset(2021, 5, 6, 7, 8, 9, tzinfo=zone)
    assert date_text(dt) == "2021-05-06T07:08:09+0200"
    assert zone.calls == [("tz.utcoffset", dt)]


def test_normalize_rule_calls_normalize_then_the_result():
    zone = NormalizeZone()
    dt = datetime(2021, 5, 6, 7, 8, 9, 10000, tzinfo=zone)
    assert date_text(dt) == "2021-05-06T07:08:09.010-0700"
    assert zone.calls == [("normalize", dt), ("normalized.utcoffset",)]
    assert zone.calls[0][1] is dt


def test_normalize_rule_keeps_the_fields_passed_in():
    moved = datetime(1999, 12, 31, 23, 59, 58, 999999, tzinfo=timezone(timedelta(hours=9, minutes=45)))
    zone = NormalizeZone(normalized_answer=moved)
    assert date_text(datetime(2021, 5, 6, 7, 8, 9, tzinfo=zone)) == "2021-05-06T07:08:09+0945"


def test_only_the_dst_rule_lets_an_out_of_range_offset_through():
    # datetime.utcoffset, used by the convert rule, checks the zone's answer.
    with pytest.raises(ValueError):
        serialize(datetime(2021, 5, 6, tzinfo=ConvertZone(timedelta(days=1))))
    assert date_text(datetime(2021, 5, 6, tzinfo=Zone(timedelta(days=1)))) == "2021-05-06T00:00:00+0000"


# --- probes whose lookup raises ---


class ConvertPropertyRaises(NormalizeZone):
    @property
    def convert(self):
        raise RuntimeError("convert")


class GetattrRaises(Zone):
    def __getattr__(self, name):
        raise RuntimeError(name)


class BothPropertiesRaise(Zone):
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
def test_raising_probe_counts_as_absent(zone, text, calls, monkeypatch):
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", reported.append)
    assert date_text(datetime(2021, 5, 6, 7, 8, 9, tzinfo=zone)) == text
    assert [c[0] for c in zone.calls] == calls
    # Swallowed quietly: nothing may reach stderr through the unraisable hook.
    assert [str(r.exc_value) for r in reported] == []


class Probed(tzinfo):
    """Has all three names; logs lookups and hides those listed in `hidden`."""

    def __init__(self, hidden, error):
        self.hidden = hidden
        self.error = error
        self.log = []

    def __getattribute__(self, name):
        if name in ("convert", "normalize", "dst", "utcoffset"):
            object.__getattribute__(self, "log").append(name)
            if name in object.__getattribute__(self, "hidden"):
                raise object.__getattribute__(self, "error")(name)
        return object.__getattribute__(self, name)

    convert = None

    def normalize(self, dt):
        return dt

    def utcoffset(self, dt):
        return timedelta(hours=1)


@pytest.mark.parametrize("error", [AttributeError, RuntimeError])
@pytest.mark.parametrize(
    "hidden, lookups",
    [
        ((), ["convert", "utcoffset"]),
        (("convert",), ["convert", "normalize", "normalize", "utcoffset"]),
        (("convert", "normalize"), ["convert", "normalize", "dst", "utcoffset"]),
    ],
    ids=["convert", "normalize", "dst"],
)
def test_probes_run_in_order_and_stop_at_the_first_found(hidden, lookups, error):
    zone = Probed(hidden, error)
    dt = datetime(2021, 5, 6, tzinfo=zone)
    zone.log.clear()
    assert date_text(dt) == "2021-05-06T00:00:00+0100"
    assert zone.log == lookups


@pytest.mark.parametrize("year", [2021, 1969])
@pytest.mark.parametrize("error", [AttributeError, RuntimeError])
def test_no_convention_found_is_unsupported(year, error):
    zone = Probed(("convert", "normalize", "dst"), error)
    dt = datetime(year, 5, 6, tzinfo=zone)
    zone.log.clear()
    with pytest.raises(TypeError) as excinfo:
        serialize(dt)
    assert excinfo.type is TypeError
    assert str(excinfo.value) == "Unsupported Library"
    assert zone.log == ["convert", "normalize", "dst"]


# --- what an offset call may answer ---


class Delta(timedelta):
    pass


class FakeDelta:
    @property
    def __class__(self):
        return timedelta


class Outer:
    class Inner:
        pass


def zone_for(rule, answer, year=2021):
    """A date-time whose offset call under `rule` answers `answer`, and its zone."""
    if rule == "convert":
        zone = ConvertZone()
        zone.own_answer = answer
        return OwnOffset(year, 5, 6, 7, 8, 9, tzinfo=zone), zone
    zone = NormalizeZone(normalized_answer=answer) if rule == "normalize" else Zone(answer)
    return datetime(year, 5, 6, 7, 8, 9, tzinfo=zone), zone


RULES = ["convert", "normalize", "dst"]


@pytest.mark.parametrize("rule", RULES)
@pytest.mark.parametrize(
    "answer, suffix",
    [(None, "Z"), (Delta(hours=3), "+0300"), (Delta(hours=-3, seconds=-59), "-0300")],
    ids=["None", "timedelta subclass", "negative timedelta subclass"],
)
def test_offset_answer_accepted(rule, answer, suffix):
    dt, _ = zone_for(rule, answer)
    assert date_text(dt) == "2021-05-06T07:08:09" + suffix


@pytest.mark.parametrize("rule", RULES)
def test_none_offset_passes_the_year_rule(rule):
    dt, _ = zone_for(rule, None, year=1969)
    assert date_text(dt) == "1969-05-06T07:08:09.000Z"


@pytest.mark.parametrize("rule", RULES)
@pytest.mark.parametrize(
    "answer, name",
    [
        (5, "int"),
        ("+05:00", "str"),
        (1.5, "float"),
        (date(2021, 1, 1), "date"),
        (FakeDelta(), "FakeDelta"),
        (Outer.Inner(), "Outer.Inner"),
    ],
    ids=lambda v: v if isinstance(v, str) else None,
)
def test_offset_answer_not_a_timedelta(rule, answer, name):
    dt, _ = zone_for(rule, answer)
    with pytest.raises(TypeError) as excinfo:
        serialize(dt)
    assert excinfo.type is TypeError
    assert str(excinfo.value) == f"'{name}' object cannot be converted to 'timedelta'"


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
def test_raising_offset_call_reaches_the_caller(case, calls, year):
    error = LookupError("zone data missing")
    if case == "convert via datetime":
        zone = ConvertZone(error)
        dt = datetime(year, 1, 1, tzinfo=zone)
    elif case == "normalize raises":
        zone = NormalizeZone()
        zone.normalized = error  # normalize raises what it would hand back
        dt = datetime(year, 1, 1, tzinfo=zone)
    else:
        dt, zone = zone_for(case, error, year)
    with pytest.raises(LookupError) as excinfo:
        serialize(dt)
    assert excinfo.value is error
    assert [c[0] for c in zone.calls] == calls


# --- references ---


@pytest.mark.parametrize("rule", RULES)
@pytest.mark.parametrize(
    "answer",
    [timedelta(hours=5), Delta(hours=-1), None, object(), LookupError("x")],
    ids=["timedelta", "subclass", "None", "not a timedelta", "raising"],
)
def test_offset_calls_keep_reference_counts(rule, answer):
    dt, zone = zone_for(rule, answer)
    watched = [dt, zone, answer, zone.normalized if rule == "normalize" else None]
    serialize_quietly(dt)
    zone.calls.clear()  # the record holds the date-time
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(1000):
        serialize_quietly(dt)
        zone.calls.clear()
    after = [sys.getrefcount(o) for o in watched]
    assert after == before


def serialize_quietly(dt):
    try:
        serialize(dt)
    except (TypeError, LookupError) as caught:
        # Raising one instance again would grow its traceback chain.
        caught.__traceback__ = None
