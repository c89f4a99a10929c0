"""Hostile arguments: time zones, __str__ methods, metaclasses and __class__
properties that misbehave. Each gets its defined result or a clear exception;
none may bring the process down."""

import datetime as dt

import pytest

import tevo

UNSUPPORTED = "Unsupported Library"
YEAR_RULE = "Module does not support year less than 1970 with tzinfo"
REFUSAL = "Type is not JSON serializable"
WHEN = dt.datetime(2021, 1, 1, 12, 0)
TEXT = "2021-01-01T12:00:00"


class Answer(dt.tzinfo):
    """dst rule: whatever utcoffset returns reaches the conversion unchecked."""

    def __init__(self, answer):
        self.answer = answer

    def utcoffset(self, _moment):
        return self.answer

    def dst(self, _moment):
        return None


class ConvertAnswer(Answer):
    """convert rule: the date-time's own utcoffset checks the answer first."""

    def convert(self, moment):
        return moment


class Normalized:
    """What a normalize method may hand back: anything with a utcoffset."""

    def __init__(self, answer):
        self.answer = answer

    def utcoffset(self):
        return self.answer


class NormalizeAnswer(Answer):
    def __init__(self, returned):
        super().__init__(dt.timedelta(hours=3))  # never used under this rule
        self.returned = returned

    def normalize(self, _moment):
        return self.returned


class Delta(dt.timedelta):
    pass


class LyingDelta(dt.timedelta):
    """The attributes lie; the stored fields do not."""

    days = property(lambda self: 0)
    seconds = property(lambda self: 0)


@pytest.mark.parametrize(
    "answer, suffix",
    [
        (None, "Z"),
        (Delta(hours=1, minutes=30), "+0130"),
        (Delta(hours=-1, minutes=-30), "-0130"),
        (LyingDelta(hours=5), "+0500"),
        (dt.timedelta(days=999999999), "+0000"),
        (dt.timedelta(days=999999999, hours=7), "+0700"),
        (dt.timedelta.max, "+2359"),
        (dt.timedelta(days=-999999999), "-2400"),
        (dt.timedelta.min, "-2400"),
        (dt.timedelta(days=-999999999, hours=23), "-0100"),
    ],
)
def test_unchecked_offsets_keep_only_the_sign_of_days(answer, suffix):
    assert tevo.serialize(WHEN.replace(tzinfo=Answer(answer))) == {"$date": TEXT + suffix}


@pytest.mark.parametrize(
    "zone",
    [Answer(dt.timedelta(days=999999999)), Answer(dt.timedelta.min), Answer(Delta(seconds=1)),
     NormalizeAnswer(Normalized(dt.timedelta(days=-999999999)))],
)
def test_huge_offsets_still_meet_the_year_rule(zone):
    with pytest.raises(ValueError, match=f"^{YEAR_RULE}$"):
        tevo.serialize(dt.datetime(1969, 1, 1, tzinfo=zone))


@pytest.mark.parametrize(
    "zone, qualname",
    [
        (Answer(5), "int"),
        (Answer("+05:00"), "str"),
        (Answer(3600.0), "float"),
        (Answer(dt.time(5)), "time"),
        (NormalizeAnswer(Normalized(5)), "int"),
        (NormalizeAnswer(Normalized(b"x")), "bytes"),
    ],
)
def test_offsets_of_another_type_are_a_type_mismatch(zone, qualname):
    with pytest.raises(TypeError) as caught:
        tevo.serialize(WHEN.replace(tzinfo=zone))
    assert str(caught.value) == f"'{qualname}' object cannot be converted to 'timedelta'"


@pytest.mark.parametrize(
    "answer, error",
    [(5, TypeError), ("+05:00", TypeError), (dt.timedelta(days=1), ValueError),
     (dt.timedelta.min, ValueError)],
)
def test_convert_rule_leaves_checking_to_the_date_time(answer, error):
    # The date-time's own utcoffset refuses these before tevo sees them.
    with pytest.raises(error):
        tevo.serialize(WHEN.replace(tzinfo=ConvertAnswer(answer)))


def test_offset_none_under_convert_rule_is_written_as_utc():
    assert tevo.serialize(WHEN.replace(tzinfo=ConvertAnswer(None))) == {"$date": TEXT + "Z"}


@pytest.mark.parametrize("returned", [None, 5, "2021-01-01", object()])
def test_normalize_returning_no_date_time_fails_on_its_utcoffset(returned):
    with pytest.raises(AttributeError, match="utcoffset"):
        tevo.serialize(WHEN.replace(tzinfo=NormalizeAnswer(returned)))


def test_normalize_result_is_used_unchecked():
    zone = NormalizeAnswer(Normalized(dt.timedelta(days=999999999, hours=2)))
    assert tevo.serialize(WHEN.replace(tzinfo=zone)) == {"$date": TEXT + "+0200"}


class HidingZone(Answer):
    """Attribute lookups of some names raise instead of answering."""

    def __init__(self, answer, hidden, error):
        super().__init__(answer)
        self.hidden, self.error = hidden, error

    def __getattribute__(self, name):
        if name in object.__getattribute__(self, "hidden"):
            raise object.__getattribute__(self, "error")
        return super().__getattribute__(name)

    def convert(self, moment):
        return moment

    def normalize(self, moment):
        return Normalized(dt.timedelta(hours=-8))


@pytest.mark.parametrize(
    "hidden, expected",
    [
        ({"convert"}, TEXT + "-0800"),  # on to normalize
        ({"convert", "normalize"}, TEXT + "+0100"),  # on to dst
        ({"convert", "normalize", "dst"}, None),
    ],
)
@pytest.mark.parametrize("error", [AttributeError("gone"), RuntimeError("lookup broke"), MemoryError()])
def test_probes_that_raise_count_as_absent(hidden, expected, error):
    zone = HidingZone(dt.timedelta(hours=1), hidden, error)
    if expected is None:
        with pytest.raises(TypeError, match=f"^{UNSUPPORTED}$"):
            tevo.serialize(WHEN.replace(tzinfo=zone))
    else:
        assert tevo.serialize(WHEN.replace(tzinfo=zone)) == {"$date": expected}


class PropertyZone(Answer):
    @property
    def convert(self):
        raise KeyError("convert")

    @property
    def normalize(self):
        raise ZeroDivisionError


def test_raising_properties_are_probed_past():
    zone = PropertyZone(dt.timedelta(minutes=-45))
    assert tevo.serialize(WHEN.replace(tzinfo=zone)) == {"$date": TEXT + "-0045"}


@pytest.mark.parametrize("zone_class", [Answer, ConvertAnswer])
def test_utcoffset_exception_passes_through_unchanged(zone_class):
    error = OSError("zone database unreadable")

    class Failing(zone_class):
        def utcoffset(self, _moment):
            raise error

    with pytest.raises(OSError) as caught:
        tevo.serialize(WHEN.replace(tzinfo=Failing(None)))
    assert caught.value is error


class ObjectId:
    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


class TextSubclass(str):
    pass


HUGE = "0123456789abcdef" * (10 * 1024 * 1024 // 16)


@pytest.mark.parametrize(
    "text, expected",
    [
        (HUGE, HUGE),
        ("\u4e2d" * 1_000_000 + "\U0001f600", "\u4e2d" * 1_000_000 + "\U0001f600"),
        ("\ud800" * 1_000_000, "\ufffd" * 3_000_000),
        ("a\udfffb\ud83dc", "a\ufffd\ufffd\ufffdb\ufffd\ufffd\ufffdc"),
        ("\ud83d\ude00", "\ufffd" * 6),  # a surrogate pair in a str is two lone surrogates
        ("\0", "\0"),
        ("a\0b\0" * 1000, "a\0b\0" * 1000),
        (TextSubclass("5f43"), "5f43"),
        ("", ""),
    ],
)
def test_object_id_text(text, expected):
    result = tevo.serialize(ObjectId(text))
    assert result == {"$oid": expected}
    assert type(result["$oid"]) is str


@pytest.mark.parametrize("returned", [5, None, b"5f43", ["x"]])
def test_str_returning_no_str_is_an_error(returned):
    with pytest.raises(TypeError, match="__str__ returned non-string"):
        tevo.serialize(ObjectId(returned))


def qualname_class(value):
    class Meta(type):
        def __getattribute__(cls, name):
            if name == "__qualname__":
                if isinstance(value, BaseException):
                    raise value
                return value
            return super().__getattribute__(name)

    class Odd(metaclass=Meta):
        def __str__(self):
            return "odd"

    return Odd


class SelfNamed(type):
    """Its instances' types name themselves with an instance of such a type."""

    def __getattribute__(cls, name):
        if name == "__qualname__":
            return cls()
        return super().__getattribute__(name)


class Recursive(metaclass=SelfNamed):
    pass


@pytest.mark.parametrize(
    "qualname, outcome",
    [
        (42, "'int' object cannot be converted to 'str'"),
        (None, "'NoneType' object cannot be converted to 'str'"),
        (b"ObjectId", "'bytes' object cannot be converted to 'str'"),
        (["ObjectId"], "'list' object cannot be converted to 'str'"),
        (TextSubclass("ObjectId"), {"$oid": "odd"}),
        (TextSubclass("Other"), REFUSAL),
        ("ObjectId\0", REFUSAL),
        ("objectid", REFUSAL),
    ],
)
def test_odd_qualnames(qualname, outcome):
    odd = qualname_class(qualname)()
    if isinstance(outcome, dict):
        assert tevo.serialize(odd) == outcome
    else:
        with pytest.raises(TypeError) as caught:
            tevo.serialize(odd)
        assert str(caught.value) == outcome


def test_qualname_with_a_lone_surrogate_is_an_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        tevo.serialize(qualname_class("Object\udc00Id")())


def test_qualname_lookup_error_passes_through():
    error = LookupError("no name")
    with pytest.raises(LookupError) as caught:
        tevo.serialize(qualname_class(error)())
    assert caught.value is error


def test_qualname_whose_own_type_is_unnamed_fails_cleanly():
    # The mismatch would name the value's type, whose __qualname__ is again
    # no str: a plain TypeError instead of endless recursion.
    with pytest.raises(TypeError):
        tevo.serialize(Recursive())


class Claiming:
    def __init__(self, make):
        self.make = make

    @property
    def __class__(self):
        return self.make()


class DateTimeChild(dt.datetime):
    @property
    def __class__(self):
        raise RuntimeError("never asked: the real type already answers")


@pytest.mark.parametrize(
    "claim, outcome",
    [
        (lambda: dt.datetime, "'Claiming' object cannot be converted to 'datetime'"),
        (lambda: DateTimeChild, "'Claiming' object cannot be converted to 'datetime'"),
        (lambda: 5, REFUSAL),
        (lambda: dt.date, REFUSAL),
    ],
    ids=["datetime", "datetime subclass", "not a type", "date"],
)
def test_class_claims(claim, outcome):
    with pytest.raises(TypeError) as caught:
        tevo.serialize(Claiming(claim))
    assert str(caught.value) == outcome


def test_class_property_that_raises_passes_through():
    error = RuntimeError("no class for you")

    def fail():
        raise error

    with pytest.raises(RuntimeError) as caught:
        tevo.serialize(Claiming(fail))
    assert caught.value is error


def test_class_property_raising_attribute_error_means_no_claim():
    def missing():
        raise AttributeError("__class__")

    with pytest.raises(TypeError, match=f"^{REFUSAL}$"):
        tevo.serialize(Claiming(missing))


def test_real_date_time_subclass_ignores_its_Claiming():
    moment = DateTimeChild(2021, 1, 1, 12, 0)
    assert tevo.serialize(moment) == {"$date": TEXT + "Z"}
