"""Date-time conversion of `tevo.serialize`: texts, zone suffix, year rule,
the type tests that select the date-time rule, and the lazy API import."""

import subprocess
import sys
import textwrap
from datetime import date, datetime, time, timedelta, timezone, tzinfo

import pytest

from tevo import serialize

YEAR_MESSAGE = "Module does not support year less than 1970 with tzinfo"
NOT_SERIALIZABLE = "Type is not JSON serializable"


def fixed(**kwargs):
    return timezone(timedelta(**kwargs))


def minus(**kwargs):
    return timezone(-timedelta(**kwargs))


class RawOffset(tzinfo):
    """Hands its stored offset straight back, unchecked, for the dst rule."""

    def __init__(self, offset):
        self.offset = offset

    def utcoffset(self, dt):
        return self.offset

    def __repr__(self):
        return f"RawOffset({self.offset!r})"


def date_text(dt):
    result = serialize(dt)
    assert list(result) == ["$date"]
    assert type(result["$date"]) is str
    return result["$date"]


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
        (datetime(5, 1, 2, 3, 4, 5), "5-01-02T03:04:05.000Z"),
        (datetime(999, 12, 31, 23, 59, 59, 123456), "999-12-31T23:59:59.123Z"),
        (datetime(1, 1, 1), "1-01-01T00:00:00.000Z"),
        (datetime(9999, 12, 31, 23, 59, 59, 999999), "9999-12-31T23:59:59.999Z"),
        # Wall-clock fields as stored, never shifted to UTC.
        (datetime(2021, 1, 1, 12, 0, tzinfo=fixed(hours=5, minutes=30)), "2021-01-01T12:00:00+0530"),
        (datetime(1970, 1, 1, 0, 0, tzinfo=minus(hours=5)), "1970-01-01T00:00:00-0500"),
        (datetime(2021, 12, 31, 23, 59, 59, 5000, tzinfo=fixed(hours=14)), "2021-12-31T23:59:59.005+1400"),
    ],
    ids=repr,
)
def test_date_text(dt, text):
    assert date_text(dt) == text


@pytest.mark.parametrize("tz", [None, fixed(hours=-4)])
def test_fold_does_not_change_the_text(tz):
    first = datetime(2021, 11, 7, 1, 30, tzinfo=tz, fold=0)
    second = first.replace(fold=1)
    assert date_text(first) == date_text(second)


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
        # Out-of-range answers reach the text only through the dst rule;
        # only the sign of the days counts.
        (RawOffset(timedelta(days=1)), "+0000"),
        (RawOffset(timedelta(days=1, hours=1)), "+0100"),
        (RawOffset(timedelta(days=-1)), "-2400"),
        (RawOffset(timedelta(days=3, minutes=5)), "+0005"),
        (RawOffset(timedelta(days=-2, hours=1)), "-2300"),
    ],
    ids=repr,
)
def test_zone_suffix_by_offset(tz, suffix):
    assert date_text(datetime(2021, 6, 7, 8, 9, 10, tzinfo=tz)) == "2021-06-07T08:09:10" + suffix


@pytest.mark.parametrize(
    "dt",
    [
        datetime(1969, 12, 31, 23, 59, 59, tzinfo=fixed(hours=1)),
        datetime(1969, 12, 31, 23, 59, 59, tzinfo=minus(minutes=30)),
        # Prints as +0000 in a later year, yet is a non-zero offset.
        datetime(1969, 12, 31, 23, 59, 59, tzinfo=fixed(seconds=30)),
        datetime(1969, 12, 31, 23, 59, 59, tzinfo=minus(microseconds=1)),
        datetime(1, 1, 1, tzinfo=minus(hours=5)),
        datetime(1969, 1, 1, tzinfo=RawOffset(timedelta(days=1))),
    ],
    ids=repr,
)
def test_year_rule_refuses_early_years_with_an_offset(dt):
    with pytest.raises(ValueError) as excinfo:
        serialize(dt)
    assert excinfo.type is ValueError
    assert str(excinfo.value) == YEAR_MESSAGE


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
def test_year_rule_passes(dt, text):
    assert date_text(dt) == text


class Unsupported(tzinfo):
    """A tzinfo on which none of the three convention names can be found."""

    def __getattribute__(self, name):
        if name in ("convert", "normalize", "dst"):
            raise AttributeError(name)
        return super().__getattribute__(name)

    def utcoffset(self, dt):
        return timedelta(hours=1)


class Failing(tzinfo):
    def __init__(self, error):
        self.error = error

    def utcoffset(self, dt):
        raise self.error


def test_unsupported_library_wins_over_the_year_rule():
    with pytest.raises(TypeError, match="^Unsupported Library$"):
        serialize(datetime(1969, 6, 1, tzinfo=Unsupported()))


def test_offset_failure_wins_over_the_year_rule():
    error = LookupError("no offset")
    with pytest.raises(LookupError) as excinfo:
        serialize(datetime(1969, 6, 1, tzinfo=Failing(error)))
    assert excinfo.value is error


# --- which objects the date-time rule takes ---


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
def test_datetime_subclass_uses_stored_fields(cls):
    dt = cls(2021, 3, 4, 5, 6, 7, 8000, tzinfo=fixed(hours=2))
    assert date_text(dt) == "2021-03-04T05:06:07.008+0200"


class Fake:
    """Claims to be a date-time but has none of its storage."""

    @property
    def __class__(self):
        return datetime


class Outer:
    class Fake:
        @property
        def __class__(self):
            return ObjectId


@pytest.mark.parametrize(
    "obj, name",
    [(Fake(), "Fake"), (Outer.Fake(), "Outer.Fake")],
    ids=["claims datetime", "claims a subclass"],
)
def test_lying_class_is_a_type_mismatch(obj, name):
    assert isinstance(obj, datetime)
    with pytest.raises(TypeError) as excinfo:
        serialize(obj)
    assert str(excinfo.value) == f"'{name}' object cannot be converted to 'datetime'"


class RaisingClass:
    def __init__(self, error):
        self.error = error

    @property
    def __class__(self):
        raise self.error


def test_raising_class_property_reaches_the_caller():
    error = RuntimeError("class lookup failed")
    with pytest.raises(RuntimeError) as excinfo:
        serialize(RaisingClass(error))
    assert excinfo.value is error


def test_class_property_raising_attribute_error_is_not_a_datetime():
    with pytest.raises(TypeError, match=f"^{NOT_SERIALIZABLE}$"):
        serialize(RaisingClass(AttributeError("__class__")))


@pytest.mark.parametrize(
    "value",
    [date(2021, 1, 1), time(12, 0), time(12, 0, tzinfo=timezone.utc), timedelta(hours=1), timezone.utc],
    ids=repr,
)
def test_other_datetime_module_values_are_refused(value):
    with pytest.raises(TypeError, match=f"^{NOT_SERIALIZABLE}$"):
        serialize(value)


# --- the date-time API is imported lazily, once it works ---


def run_python(code):
    completed = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=60
    )
    assert completed.returncode == 0, completed.stderr
    return completed.stdout


@pytest.mark.parametrize(
    "first_argument",
    ["datetime.datetime(2021, 1, 1)", "1", "type('ObjectId', (), {'__str__': lambda s: 'x'})()"],
)
def test_failed_api_import_is_retried_by_a_later_call(first_argument):
    out = run_python(
        f"""
        import sys, datetime
        first = {first_argument}
        sys.modules["datetime"] = None
        import tevo  # must not need the date-time API yet
        try:
            tevo.serialize(first)
        except ImportError:
            print("ImportError")
        del sys.modules["datetime"]
        print(tevo.serialize(datetime.datetime(2021, 1, 1, 12, 30))["$date"])
        # Cached from now on: blocking the import again changes nothing.
        sys.modules["datetime"] = None
        print(tevo.serialize(datetime.datetime(1969, 1, 1))["$date"])
        """
    )
    assert out.split() == ["ImportError", "2021-01-01T12:30:00Z", "1969-01-01T00:00:00.000Z"]


# --- references ---


class StoredOffset(tzinfo):
    def __init__(self, offset):
        self.offset = offset

    def utcoffset(self, dt):
        return self.offset


@pytest.mark.parametrize(
    "year, outcome",
    [(2021, None), (1969, ValueError)],
    ids=["converted", "year rule"],
)
def test_conversion_keeps_reference_counts(year, outcome):
    offset = timedelta(hours=3)
    tz = StoredOffset(offset)
    dt = datetime(year, 1, 1, tzinfo=tz)
    serialize(datetime(2021, 1, 1, tzinfo=tz))  # warm up any lazily made state
    names = ["convert", "normalize", "dst", "utcoffset"]
    before = [sys.getrefcount(o) for o in (offset, tz, dt)]
    names_before = [sys.getrefcount(name) for name in names]
    for _ in range(1000):
        try:
            serialize(dt)
        except ValueError:
            assert outcome is ValueError
    assert [sys.getrefcount(o) for o in (offset, tz, dt)] == before
    # The interpreter's attribute cache holds names too and may drop or take
    # one reference as entries are replaced; a leak would show a thousand.
    for name, count in zip(names, names_before):
        assert abs(sys.getrefcount(name) - count) <= 2, name
