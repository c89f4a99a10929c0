"""The ObjectId rule: an object whose type's __qualname__ is exactly
"ObjectId" becomes {"$oid": str(obj)}."""

import datetime
import functools
import string
import subprocess
import sys
import traceback
import warnings
from typing import Any

import bson
import pymongo  # noqa: F401  (bson must be the one that ships with pymongo)
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tevo
from support import child_environment, model
from support.model import REFUSAL, cannot_convert
from support.stand_ins import SHORTCUT_BUILT, CollidingKey, ObjectId, outcome, str_ran

HEX_ID = "5f43a1b2c3d4e5f6a7b8c9d0"


def named(qualname, metaclass=type):
    cls = metaclass("Anything", (ObjectId,), {})
    cls.__qualname__ = qualname
    return cls


class Outer:
    # Named as its base on purpose (its __qualname__ is "Outer.ObjectId"),
    # which mypy takes for a cycle when it analyses support in the same run.
    class ObjectId(ObjectId):  # type: ignore[misc, unused-ignore]
        pass

    class Label:
        pass


def _class_in_function():
    class ObjectId(Outer.ObjectId):
        pass

    return ObjectId


class StrSubclass(str):
    pass


class QualnameHook(type):
    """Answers __qualname__ reads on its classes with whatever `answer` gives."""

    def __getattribute__(cls, name):
        if name == "__qualname__":
            return type.__getattribute__(cls, "answer")()
        return type.__getattribute__(cls, name)


def hooked(answer):
    cls = named("ObjectId", metaclass=QualnameHook)
    cls.answer = staticmethod(answer)
    return cls("x")


def hooked_to(qualname):
    return hooked(lambda: qualname)


def _raise(error):
    raise error


STR_ERROR = ValueError("no text for this id")
QUALNAME_ERROR = RuntimeError("no qualname")


class RaisingText(ObjectId):
    def __str__(self):
        raise STR_ERROR


RaisingText.__qualname__ = "ObjectId"


class ClaimsObjectId:
    __class__ = property(lambda self: named("ObjectId"))


class ClaimsSomethingElse(ObjectId):
    __class__ = property(lambda self: int)


ClaimsSomethingElse.__qualname__ = "ObjectId"

REFUSED = object()

# make() -> argument; outcome: the "$oid" text, REFUSED, an exception that
# must come back as that very object, or (class, args) of one the rule makes
# (args None: Python's own, not pinned).
OBJECT_ID_RULE = [
    ("top-level-class", lambda: ObjectId(HEX_ID), HEX_ID),
    ("bson-object-id", lambda: bson.ObjectId(HEX_ID), HEX_ID),
    ("qualname-assigned", lambda: named("ObjectId")("abc"), "abc"),
    ("qualname-str-subclass", lambda: named(StrSubclass("ObjectId"))("abc"), "abc"),
    ("own-type-not-class-claim", lambda: ClaimsSomethingElse("abc"), "abc"),
    ("empty-text", lambda: ObjectId(""), ""),
    ("nul-characters", lambda: ObjectId("\x00a\x00b\x00"), "\x00a\x00b\x00"),
    ("many-nul-characters", lambda: ObjectId("a\0b\0" * 1000), "a\0b\0" * 1000),
    ("non-ascii-text", lambda: ObjectId("\xe9\u20ac\U0001f600"), "\xe9\u20ac\U0001f600"),
    ("latin-1-text", lambda: ObjectId("caf\xe9\xff"), "caf\xe9\xff"),
    ("str-subclass-text", lambda: ObjectId(StrSubclass("abc")), "abc"),
    ("str-subclass-latin-1-text", lambda: ObjectId(StrSubclass("\xe9t\xe9")), "\xe9t\xe9"),
    ("lone-surrogate-text", lambda: ObjectId("a\udc80b"), "a\ufffd\ufffd\ufffdb"),
    ("lone-surrogates-of-both-halves", lambda: ObjectId("a\udfffb\ud83dc"), "a\ufffd\ufffd\ufffdb\ufffd\ufffd\ufffdc"),
    # A surrogate pair in a str is two lone surrogates.
    ("surrogate-pair-code-points", lambda: ObjectId("\ud800\udc00"), "\ufffd" * 6),
    ("nested-class", lambda: Outer.ObjectId("x"), REFUSED),
    ("class-in-function", lambda: _class_in_function()("x"), REFUSED),
    ("subclass-with-other-name", lambda: type("Derived", (ObjectId,), {})("x"), REFUSED),
    ("lower-case", lambda: named("objectid")("x"), REFUSED),
    ("upper-case", lambda: named("OBJECTID")("x"), REFUSED),
    ("one-letter-case", lambda: named("ObjectID")("x"), REFUSED),
    ("prefix", lambda: named("Object")("x"), REFUSED),
    ("longer", lambda: named("ObjectIds")("x"), REFUSED),
    ("trailing-nul", lambda: named("ObjectId\x00")("x"), REFUSED),
    ("the-class-itself", lambda: ObjectId, REFUSED),
    ("the-bson-class-itself", lambda: bson.ObjectId, REFUSED),
    ("class-claim-ignored", lambda: ClaimsObjectId(), REFUSED),
    ("raising-str", lambda: RaisingText("x"), STR_ERROR),
    ("qualname-lone-surrogate", lambda: named("Object\udc80Id")("x"), (UnicodeEncodeError, None)),
    # Through a metaclass, the name read can be anything at all.
    ("qualname-hook-str", lambda: hooked_to("ObjectId"), "x"),
    ("qualname-hook-str-subclass", lambda: hooked_to(StrSubclass("ObjectId")), "x"),
    ("qualname-hook-other-str-subclass", lambda: hooked_to(StrSubclass("Other")), REFUSED),
    ("qualname-hook-trailing-nul", lambda: hooked_to("ObjectId\0"), REFUSED),
    ("qualname-hook-lower-case", lambda: hooked_to("objectid"), REFUSED),
    ("qualname-hook-lone-surrogate", lambda: hooked_to("Object\udc00Id"), (UnicodeEncodeError, None)),
    ("qualname-hook-raises", lambda: hooked(lambda: _raise(QUALNAME_ERROR)), QUALNAME_ERROR),
    ("qualname-int", lambda: hooked_to(42), (TypeError, (cannot_convert("int", "str"),))),
    ("qualname-none", lambda: hooked_to(None), (TypeError, (cannot_convert("NoneType", "str"),))),
    ("qualname-bytes", lambda: hooked_to(b"ObjectId"), (TypeError, (cannot_convert("bytes", "str"),))),
    ("qualname-list", lambda: hooked_to(["ObjectId"]), (TypeError, (cannot_convert("list", "str"),))),
    (
        "qualname-of-nested-class-instance",
        lambda: hooked(Outer.Label),
        (TypeError, (cannot_convert("Outer.Label", "str"),)),
    ),
]


@pytest.mark.parametrize("make, outcome", [r[1:] for r in OBJECT_ID_RULE], ids=[r[0] for r in OBJECT_ID_RULE])
def test_object_id_rule(make, outcome, serialize):
    argument = make()
    if isinstance(outcome, str):
        result = serialize(argument)
        assert result == {"$oid": outcome}
        assert type(result["$oid"]) is str
        return
    with pytest.raises(BaseException) as info:
        serialize(argument)
    error = info.value
    if outcome is REFUSED:
        assert type(error) is TypeError
        assert error.args == (REFUSAL,)
    elif isinstance(outcome, BaseException):
        assert error is outcome
        frames = [frame.f_code.co_name for frame, _ in traceback.walk_tb(error.__traceback__)]
        assert "_raise" in frames or "__str__" in frames
    else:
        cls, args = outcome
        assert type(error) is cls
        if args is not None:
            assert error.args == args


@pytest.mark.parametrize(
    "make",
    [r[1] for r in OBJECT_ID_RULE if r[2] is REFUSED or (type(r[2]) is tuple and r[2][1] is not None)],
    ids=[r[0] for r in OBJECT_ID_RULE if r[2] is REFUSED or (type(r[2]) is tuple and r[2][1] is not None)],
)
def test_errors_of_the_rule_are_unchained(make, raise_while_handling):
    argument = make()
    error = raise_while_handling(lambda: tevo.serialize(argument))
    assert type(error) is TypeError
    assert error.__context__ is None


@pytest.mark.parametrize("make", [lambda: ObjectId(HEX_ID), lambda: bson.ObjectId(HEX_ID)], ids=["local", "bson"])
def test_result_is_a_new_dict_of_exact_strs(make):
    argument = make()
    first = tevo.serialize(argument)
    second = tevo.serialize(argument)
    assert type(first) is dict
    assert first == second and first is not second
    # Held by the caller alone, as a dict it made itself would be.
    own = dict(first)
    assert sys.getrefcount(first) == sys.getrefcount(own)
    [(key, value)] = first.items()
    assert type(key) is str and key == "$oid"
    assert type(value) is str and value == HEX_ID


def test_generated_bson_object_id_gives_its_hex_text():
    oid = bson.ObjectId()
    result = tevo.serialize(oid)
    assert result == {"$oid": str(oid)}
    assert len(result["$oid"]) == 24
    assert set(result["$oid"]) <= set(string.hexdigits)


def test_str_text_is_not_held_by_the_result():
    text = "".join(["5f43a1b2c3d4", "e5f6a7b8c9d0"])
    argument = ObjectId(text)
    before = sys.getrefcount(text)
    result = tevo.serialize(argument)
    assert result["$oid"] == text
    assert sys.getrefcount(text) == before


def test_date_time_rule_comes_first(serialize):
    class ObjectId(datetime.datetime):
        pass

    ObjectId.__qualname__ = "ObjectId"
    result = serialize(ObjectId(2021, 1, 1, 12))
    assert result == {"$date": "2021-01-01T12:00:00Z"}


# bson's ObjectId gets a shortcut: its text is written from the id bytes
# without running its __str__. It must be invisible. Any change to a type ends
# the shortcut for it, so touching the type forces the general path for the
# next call; the calls after that may take the shortcut again.
# Built for the verified versions only, and left out of the variant that
# .ci builds with TEVO_GENERAL_ONLY to show what a later version gets.
shortcut_built = pytest.mark.skipif(not SHORTCUT_BUILT, reason="this build has no ObjectId shortcut")


def force_general_path(cls):
    type.__setattr__(cls, "_tevo_touched", None)
    type.__delattr__(cls, "_tevo_touched")


def bson_with_id(raw):
    oid = bson.ObjectId(b"\0" * 12)
    oid._ObjectId__id = raw  # type: ignore[attr-defined]
    return oid


class NamedBson(bson.ObjectId):
    pass


NamedBson.__qualname__ = "ObjectId"


class OwnStr(bson.ObjectId):
    def __str__(self):
        return "own text"


OwnStr.__qualname__ = "ObjectId"


class InstanceStr(bson.ObjectId):
    __slots__ = ("__dict__",)


InstanceStr.__qualname__ = "ObjectId"


class Renamed(bson.ObjectId):
    pass


class Lookups(bson.ObjectId):
    def __getattr__(self, name):
        raise AttributeError(name)


Lookups.__qualname__ = "ObjectId"


class ClaimsDateTime(bson.ObjectId):
    @property  # type: ignore[misc]
    def __class__(self):
        return datetime.datetime


ClaimsDateTime.__qualname__ = "ObjectId"


class NameHook(type):
    def __getattribute__(cls, name):
        return "Other" if name == "__qualname__" else super().__getattribute__(name)


class HookedName(bson.ObjectId, metaclass=NameHook):
    pass


HookedName.__qualname__ = "ObjectId"


class Lookalike:
    """A type from another module that borrows bson's slot name and __str__."""

    __slots__ = ("__id",)
    __str__ = bson.ObjectId.__str__

    def __init__(self, raw):
        self.__id = raw


Lookalike.__qualname__ = "ObjectId"


def with_instance_str():
    oid = InstanceStr(HEX_ID)
    oid.__str__ = lambda: "instance text"  # type: ignore[method-assign]
    return oid


def without_id():
    oid = bson.ObjectId(HEX_ID)
    del oid._ObjectId__id  # type: ignore[attr-defined]
    return oid


DIFFERENTIAL = {
    "bson": lambda: bson.ObjectId(HEX_ID),
    "bson, generated": bson.ObjectId,
    "bson, short id": lambda: bson_with_id(b"short"),
    "bson, str id": lambda: bson_with_id("not bytes"),
    "bson, bytes subclass id": lambda: bson_with_id(type("B", (bytes,), {})(b"\1" * 12)),
    "bson, no id": without_id,
    "subclass named ObjectId": lambda: NamedBson(HEX_ID),
    "subclass with own __str__": lambda: OwnStr(HEX_ID),
    "__str__ set on the instance": with_instance_str,
    "subclass with another name": lambda: Renamed(HEX_ID),
    "subclass with __getattr__": lambda: Lookups(HEX_ID),
    "subclass claiming datetime": lambda: ClaimsDateTime(HEX_ID),
    "hostile metaclass": lambda: HookedName(HEX_ID),
    "lookalike from another module": lambda: Lookalike(b"\xab" * 12),
}


@pytest.mark.parametrize("make", DIFFERENTIAL.values(), ids=DIFFERENTIAL.keys())
def test_shortcut_gives_what_the_general_path_gives(make):
    value = make()
    force_general_path(type(value))
    general = outcome(tevo.serialize, value)
    later = [outcome(tevo.serialize, value) for _ in range(3)]
    assert later == [general] * 3
    assert outcome(model.serialize, value) == general


@shortcut_built
@pytest.mark.parametrize(
    "make", [lambda: bson.ObjectId(HEX_ID), lambda: NamedBson(HEX_ID)], ids=["bson", "subclass named ObjectId"]
)
def test_shortcut_is_taken_for_bson_until_the_type_changes(make):
    value = make()
    force_general_path(type(value))
    assert str_ran(tevo.serialize, value)
    assert not str_ran(tevo.serialize, value)
    force_general_path(type(value))
    assert str_ran(tevo.serialize, value)


@shortcut_built
def test_shortcut_ends_when_the_class_is_renamed():
    class ObjectId(bson.ObjectId):
        __slots__ = ()

    ObjectId.__qualname__ = "ObjectId"
    value = ObjectId(HEX_ID)
    tevo.serialize(value)
    assert not str_ran(tevo.serialize, value)
    ObjectId.__qualname__ = "Renamed"
    with pytest.raises(TypeError, match=f"^{REFUSAL}$"):
        tevo.serialize(value)
    # An equal name in a new str object: the text decides, not the object.
    ObjectId.__qualname__ = "".join(["Object", "Id"])
    assert tevo.serialize(value) == {"$oid": HEX_ID}
    assert not str_ran(tevo.serialize, value)


def test_shortcut_ends_when_str_is_replaced(monkeypatch):
    value = bson.ObjectId(HEX_ID)
    tevo.serialize(value)
    tevo.serialize(value)
    monkeypatch.setattr(bson.ObjectId, "__str__", lambda self: "replaced")
    assert tevo.serialize(value) == {"$oid": "replaced"}
    monkeypatch.undo()
    code = bson.ObjectId.__str__.__code__
    monkeypatch.setattr(bson.ObjectId.__str__, "__code__", (lambda self: "new code").__code__)
    assert tevo.serialize(value) == {"$oid": "new code"}
    monkeypatch.setattr(bson.ObjectId.__str__, "__code__", code)
    assert tevo.serialize(value) == {"$oid": HEX_ID}


@settings(max_examples=200, deadline=None)
@given(st.binary(min_size=12, max_size=12))
def test_shortcut_text_is_the_hex_of_any_id(raw):
    value = bson.ObjectId(raw)
    tevo.serialize(value)
    assert tevo.serialize(value) == {"$oid": str(value)} == {"$oid": raw.hex()}


# Hosts change classes and functions under the shortcut: instrumentation wraps
# __str__, reloaders swap __code__, defaults and globals are rebound. After
# any of these, every call must give what str() gives at that moment.
CASE = str.lower


def impersonating(str_method, name="ObjectId"):
    """A class shaped like bson's: an `__id` slot and a __str__ that claims
    bson's module and name, whatever it does."""
    str_method.__module__ = "bson.objectid"
    str_method.__qualname__ = "ObjectId.__str__"
    cls = type(name, (), {"__slots__": ("_ObjectId__id",), "__str__": str_method})
    cls.__qualname__ = "ObjectId"
    value: Any = object.__new__(cls)  # of a class made here
    value._ObjectId__id = bytes.fromhex(HEX_ID)
    return value


def reads_a_global():
    def __str__(self):
        return CASE(self._ObjectId__id.hex())

    def change(monkeypatch, value):
        monkeypatch.setitem(globals(), "CASE", str.upper)

    return impersonating(__str__), change


def reads_a_closure_cell():
    case = str.lower

    def __str__(self):
        return case(self._ObjectId__id.hex())

    def change(monkeypatch, value):
        assert __str__.__closure__ is not None  # it reads `case`
        monkeypatch.setattr(__str__.__closure__[0], "cell_contents", str.upper)

    return impersonating(__str__), change


def reads_a_default():
    def __str__(self, case=str.lower):
        return case(self._ObjectId__id.hex())

    def change(monkeypatch, value):
        monkeypatch.setattr(__str__, "__defaults__", (str.upper,))

    return impersonating(__str__), change


def wrapped_by_instrumentation():
    # What functools.wraps copies is all a name check can see.
    transform = {"text": str}

    @functools.wraps(bson.ObjectId.__str__)
    def __str__(self):
        return transform["text"](bson.ObjectId.__str__(self))

    def change(monkeypatch, value):
        monkeypatch.setitem(transform, "text", str.upper)

    return impersonating(__str__), change


def code_swapped():
    # A copy of bson's code, which only this function holds, then other code.
    def __str__(self):
        return self._ObjectId__id.hex()

    __str__.__code__ = bson.ObjectId.__str__.__code__.replace()

    def change(monkeypatch, value):
        monkeypatch.setattr(__str__, "__code__", (lambda self: "swapped").__code__)

    return impersonating(__str__), change


def class_reassigned():
    def __str__(self):
        return self._ObjectId__id.hex()

    value = impersonating(__str__)

    def change(monkeypatch, value):
        other = type("ObjectId", (), {"__slots__": ("_ObjectId__id",), "__str__": lambda self: "other class"})
        monkeypatch.setattr(value, "__class__", other)

    return value, change


REBOUND = {
    "global": reads_a_global,
    "closure cell": reads_a_closure_cell,
    "default argument": reads_a_default,
    "functools.wraps wrapper": wrapped_by_instrumentation,
    "__code__ replaced": code_swapped,
    "instance class reassigned": class_reassigned,
}


@pytest.mark.parametrize("make", REBOUND.values(), ids=REBOUND.keys())
def test_what_str_reads_may_change_after_the_first_calls(make, monkeypatch):
    value, change = make()
    for _ in range(3):
        assert tevo.serialize(value) == {"$oid": str(value)}
    change(monkeypatch, value)
    assert str(value) != HEX_ID
    for _ in range(3):
        assert tevo.serialize(value) == {"$oid": str(value)}


def test_a_code_object_at_a_freed_address_is_not_taken_for_the_judged_one(monkeypatch):
    # A reloader replaces __code__ in place; the judged code is freed and a new
    # code object of the same size is likely to be made at its address. This
    # one calls bytes.title(), so str() fails where the hex would be written.
    original = bson.ObjectId.__str__.__code__
    other_names = (original.co_names[0], "title")
    value = bson.ObjectId(HEX_ID)
    for _ in range(20):
        monkeypatch.setattr(bson.ObjectId.__str__, "__code__", original.replace())
        tevo.serialize(value)
        tevo.serialize(value)
        monkeypatch.setattr(bson.ObjectId.__str__, "__code__", original)
        monkeypatch.setattr(bson.ObjectId.__str__, "__code__", original.replace(co_names=other_names))
        assert outcome(tevo.serialize, value) == outcome(model.serialize, value)


# The names that judging the type looks up after str() has run.
@pytest.mark.parametrize("nth", range(1, 5))
@pytest.mark.parametrize("name", ["__class__", "_ObjectId__id"])
def test_python_code_inside_the_type_lookup_is_seen(name, nth):
    def replace_str() -> None:
        type.__setattr__(cls, "__str__", lambda self: "replaced during the lookup")

    key = CollidingKey(name, nth, replace_str)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # 3.13: "non-string key"
        cls = type("ObjectId", (bson.ObjectId,), {key: None, "__slots__": ()})  # type: ignore[dict-item]
    key.cls = cls
    value = cls(HEX_ID)
    replaced_before = []
    for _ in range(6):
        replaced_before.append(key.count >= nth)
        if not replaced_before[-1]:
            force_general_path(cls)  # so that the lookups miss the cache
        key.active = True
        try:
            result = tevo.serialize(value)
        finally:
            key.active = False
        if replaced_before[-1]:
            assert result == {"$oid": "replaced during the lookup"}
    if not any(replaced_before):
        pytest.skip(f"fewer than {nth} lookups of {name} missed the cache")


# Replacing bson's own __str__ from inside the lookup frees the function the
# shortcut judged; a reference kept to it must not be a borrowed one. In a
# child, so that a read of freed memory ends only that process (and the
# sanitizer run reports it).
REPLACED_DURING_LOOKUP = """
import bson, tevo
from support.stand_ins import CollidingKey
HEX_ID = {hex_id!r}
def replace_str():
    bson.ObjectId.__str__ = lambda self: "replaced"
key = CollidingKey("_ObjectId__id", act=replace_str, active=True)
cls = type("ObjectId", (bson.ObjectId,), {{key: None, "__slots__": ()}})
value = cls(HEX_ID)
for _ in range(5):
    got = tevo.serialize(value)
    assert got == {{"$oid": str(value)}}, got
    # Plenty of new functions to land where the freed one was.
    [eval("lambda self: 'x'") for _ in range(50)]
print("ok")
"""


def test_str_replaced_on_bson_inside_the_lookup_is_not_read_after_free():
    child = subprocess.run(
        [sys.executable, "-c", REPLACED_DURING_LOOKUP.format(hex_id=HEX_ID)],
        env=child_environment(),
        capture_output=True,
        text=True,
        timeout=120,
        check=False,
    )
    assert (child.returncode, child.stdout) == (0, "ok\n"), child.stderr


def tuple_with_id_slot():
    # CPython 3.15 allows slots on variable-size types and puts them after the
    # items, at an offset relative to them.
    try:
        cls = type("ObjectId", (tuple,), {"__slots__": ("_ObjectId__id",), "__str__": bson.ObjectId.__str__})
    except TypeError:
        pytest.skip("this CPython allows no __slots__ on tuple subclasses")
    value = cls([bytes.fromhex(HEX_ID)] * 3)
    value._ObjectId__id = b"\xab" * 12
    return value


def test_slot_after_the_items_is_read_where_python_reads_it():
    value = tuple_with_id_slot()
    for _ in range(3):
        assert tevo.serialize(value) == {"$oid": "ab" * 12} == {"$oid": str(value)}
