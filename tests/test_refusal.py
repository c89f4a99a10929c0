"""What no rule takes is refused with the TypeError encoders expect; an
object that only claims to be a date-time, through __class__, is a type
mismatch instead."""

import copy
import datetime as dt
import subprocess
import sys

import pytest

import tevo
from support import child_environment
from support.model import MISSING_TIME_TYPE, REFUSAL, SPEC_NAME_KEPT, cannot_convert
from support.stand_ins import Claiming, made_in_c


class Labelled:
    def __str__(self):
        return "x"


@pytest.mark.parametrize(
    "value",
    [
        None,
        True,
        0,
        1.5,
        "s",
        b"b",
        bytearray(b"b"),
        [],
        {},
        (),
        set(),
        frozenset(),
        dt.date(2021, 1, 1),
        dt.time(12, 0),
        dt.time(12, 0, tzinfo=dt.timezone.utc),
        dt.timedelta(1),
        dt.timezone.utc,
        dt.datetime,
        object(),
        object,
        type,
        Labelled(),
        tevo,
    ],
    ids=repr,
)
def test_refusal(value, serialize):
    with pytest.raises(TypeError) as info:
        serialize(value)
    assert type(info.value) is TypeError
    assert info.value.args == (REFUSAL,)


class Outer:
    # Named as its base on purpose (its __qualname__ is "Outer.Claiming"),
    # which mypy takes for a cycle when it analyses support in the same run.
    class Claiming(Claiming):  # type: ignore[misc, unused-ignore]
        pass


class DateTimeChild(dt.datetime):
    @property  # type: ignore[misc]
    def __class__(self):
        raise RuntimeError("never asked: the real type already answers")


@pytest.mark.parametrize(
    "value, outcome",
    [
        (Claiming(dt.datetime), cannot_convert("Claiming", "datetime")),
        (Claiming(DateTimeChild), cannot_convert("Claiming", "datetime")),
        (Outer.Claiming(DateTimeChild), cannot_convert("Outer.Claiming", "datetime")),
        (Claiming(5), REFUSAL),
        (Claiming(dt.date), REFUSAL),
        # An AttributeError is no claim at all.
        (Claiming(AttributeError("__class__")), REFUSAL),
    ],
    ids=["datetime", "datetime subclass", "nested class", "not a type", "date", "attribute error"],
)
def test_class_claims(value, outcome, serialize):
    assert isinstance(value, dt.datetime) == outcome.startswith("'")
    with pytest.raises(TypeError) as caught:
        serialize(value)
    assert type(caught.value) is TypeError
    assert caught.value.args == (outcome,)


def test_class_property_that_raises_passes_through(serialize):
    error = RuntimeError("no class for you")
    with pytest.raises(RuntimeError) as caught:
        serialize(Claiming(error))
    assert caught.value is error


def test_real_date_time_subclass_ignores_its_class_property(serialize):
    assert serialize(DateTimeChild(2021, 1, 1, 12, 0)) == {"$date": "2021-01-01T12:00:00Z"}


# pandas' missing time is a date-time subclass built on a C type of pandas';
# a stand-in made from C the same way, and subclasses of it as pandas makes
# NaTType, are refused. Only that C type counts, not a name Python can set.
MissingTime = made_in_c(MISSING_TIME_TYPE, dt.datetime)
NaTType = type("NaTType", (MissingTime,), {})


@pytest.mark.parametrize(
    "value, outcome",
    [
        (MissingTime(1, 1, 1), REFUSAL),
        (NaTType(1, 1, 1), REFUSAL),
        (NaTType(2021, 1, 1, tzinfo=dt.timezone.utc), REFUSAL),
        (type("NaTType", (dt.datetime,), {})(1, 1, 1), {"$date": "1-01-01T00:00:00.000Z"}),
        (type(MISSING_TIME_TYPE, (dt.datetime,), {})(1, 1, 1), {"$date": "1-01-01T00:00:00.000Z"}),
        (type("_NaT", (dt.datetime,), {})(1, 1, 1), {"$date": "1-01-01T00:00:00.000Z"}),
        (made_in_c("other._NaT", dt.datetime)(1, 1, 1), {"$date": "1-01-01T00:00:00.000Z"}),
        (dt.datetime(1, 1, 1), {"$date": "1-01-01T00:00:00.000Z"}),
    ],
    ids=["C type", "subclass", "aware subclass", "name alone", "path as a name", "short name", "other path", "year 1"],
)
def test_missing_time_is_refused(value, outcome, serialize):
    if outcome == REFUSAL:
        with pytest.raises(TypeError, match=f"^{REFUSAL}$"):
            serialize(value)
    else:
        assert serialize(value) == outcome


def test_pandas_missing_time_is_refused_and_its_timestamps_written(serialize):
    pd = pytest.importorskip("pandas", reason="pandas is not installed (the integrations group)")
    with pytest.raises(TypeError, match=f"^{REFUSAL}$"):
        serialize(pd.NaT)
    stamp = pd.Timestamp("2021-06-15T08:45:00.123456789", tz="Asia/Tokyo")
    assert serialize(stamp) == {"$date": "2021-06-15T08:45:00.123+0900"}


# Each way Python code can rename a type; setting __name__ (even to the same
# value) also points the C name (tp_name) at the new name. 3.10 keeps no copy
# of the name a heap type was made with, so there a renamed stand-in is
# written; pandas' NaT type is a static type on 3.10 (pandas 2.x), whose name
# Python cannot set.
NAME_LOST = pytest.mark.xfail(not SPEC_NAME_KEPT, reason="no copy of a heap type's spec name is read", strict=True)
RENAMES = {
    "name written back": ("__name__", None),
    "name changed": ("__name__", "Other"),
    "name made the path": ("__name__", MISSING_TIME_TYPE),
    "name made the short name": ("__name__", "_NaT"),
    "qualname changed": ("__qualname__", "Other"),
    "module changed": ("__module__", "other"),
}


def renames(marks_of_name=()):
    return [
        pytest.param(*change, marks=marks_of_name if change[0] == "__name__" else (), id=name)
        for name, change in RENAMES.items()
    ]


def rename(cls, attribute, value):
    setattr(cls, attribute, getattr(cls, attribute) if value is None else value)


@pytest.mark.parametrize(("attribute", "value"), renames(NAME_LOST))
def test_missing_time_is_refused_after_its_type_is_renamed(attribute, value, serialize):
    c_type = made_in_c(MISSING_TIME_TYPE, dt.datetime)
    subclass = type("NaTType", (c_type,), {})
    rename(c_type, attribute, value)
    rename(subclass, attribute, value)
    values = [c_type(1, 1, 1), subclass(1, 1, 1), type("Sub", (subclass,), {})(1, 1, 1)]
    for obj in [*values, *map(copy.copy, values), *map(copy.deepcopy, values)]:
        with pytest.raises(TypeError, match=f"^{REFUSAL}$"):
            serialize(obj)


@pytest.mark.parametrize(("attribute", "value"), renames())
def test_other_date_times_are_written_whatever_their_names(attribute, value, serialize):
    for cls in [made_in_c("other._NaT", dt.datetime), type("NaTType", (dt.datetime,), {})]:
        rename(cls, attribute, value)
        assert serialize(cls(1, 1, 1)) == {"$date": "1-01-01T00:00:00.000Z"}


# pandas' own NaT, renamed in a child process so that the rename, which
# cannot be undone, stays there; pickled, copied and subclassed after it.
# pandas' Timestamp and the C type it is built on, given the same name, are
# still written.
RENAMED_PANDAS = """
import copy, pickle, sys
import pandas as pd
import tevo
from support import model
attribute, value = sys.argv[1], sys.argv[2]
for cls in type(pd.NaT).__base__, pd.Timestamp.__base__, pd.Timestamp:
    setattr(cls, attribute, getattr(cls, attribute) if value == "-" else value)
class Sub(type(pd.NaT)):
    pass
nats = [pd.NaT, pickle.loads(pickle.dumps(pd.NaT)), copy.copy(pd.NaT), copy.deepcopy(pd.NaT), Sub()]
for serialize in tevo.serialize, model.serialize:
    for nat in nats:
        try:
            print("written", serialize(nat))
        except TypeError as error:
            print("refused" if str(error) == model.REFUSAL else error)
    print(serialize(pd.Timestamp("2021-06-15T08:45:00.123456789", tz="Asia/Tokyo")))
"""


@pytest.mark.parametrize(("attribute", "value"), renames())
def test_pandas_missing_time_is_refused_after_its_type_is_renamed(attribute, value):
    pd = pytest.importorskip("pandas", reason="pandas is not installed (the integrations group)")
    if not type(pd.NaT).__mro__[1].__flags__ & (1 << 9):
        pytest.skip("this pandas builds NaT's type as a static type, whose name cannot be set")
    child = subprocess.run(
        [sys.executable, "-c", RENAMED_PANDAS, attribute, "-" if value is None else value],
        capture_output=True,
        text=True,
        timeout=120,
        env=child_environment(),
    )
    assert child.returncode == 0, child.stderr[-2000:]
    stamp = str({"$date": "2021-06-15T08:45:00.123+0900"})
    assert child.stdout.split("\n") == 2 * (["refused"] * 5 + [stamp]) + [""]
