import datetime
import json
import string
import sys
import traceback

import bson
import pymongo  # noqa: F401  (bson must be the one that ships with pymongo)
import pytest

import tevo

REFUSAL = "Type is not JSON serializable"
HEX_ID = "5f43a1b2c3d4e5f6a7b8c9d0"


class Text:
    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


def named(qualname, base=Text, metaclass=type):
    cls = metaclass("Anything", (base,), {})
    cls.__qualname__ = qualname
    return cls


class Outer:
    class ObjectId(Text):
        pass

    class Label:
        pass


def _class_in_function():
    class ObjectId(Text):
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


def _raise(error):
    raise error


STR_ERROR = ValueError("no text for this id")
QUALNAME_ERROR = RuntimeError("no qualname")


class RaisingText(Text):
    def __str__(self):
        raise STR_ERROR


RaisingText.__qualname__ = "ObjectId"


class ClaimsObjectId:
    __class__ = property(lambda self: named("ObjectId"))


class ClaimsSomethingElse(Text):
    __class__ = property(lambda self: int)


ClaimsSomethingElse.__qualname__ = "ObjectId"

REFUSED = object()

# make(local ObjectId class) -> argument; outcome: the "$oid" text, REFUSED,
# an exception that must come back as that very object, or (class, args).
OBJECT_ID_RULE = [
    ("top-level-class", lambda O: O(HEX_ID), HEX_ID),
    ("bson-object-id", lambda O: bson.ObjectId(HEX_ID), HEX_ID),
    ("qualname-assigned", lambda O: named("ObjectId")("abc"), "abc"),
    ("qualname-str-subclass", lambda O: named(StrSubclass("ObjectId"))("abc"), "abc"),
    ("own-type-not-class-claim", lambda O: ClaimsSomethingElse("abc"), "abc"),
    ("empty-text", lambda O: O(""), ""),
    ("nul-characters", lambda O: O("\x00a\x00b\x00"), "\x00a\x00b\x00"),
    ("non-ascii-text", lambda O: O("\xe9\u20ac\U0001f600"), "\xe9\u20ac\U0001f600"),
    ("latin-1-text", lambda O: O("caf\xe9\xff"), "caf\xe9\xff"),
    ("str-subclass-text", lambda O: O(StrSubclass("abc")), "abc"),
    ("str-subclass-latin-1-text", lambda O: O(StrSubclass("\xe9t\xe9")), "\xe9t\xe9"),
    ("lone-surrogate-text", lambda O: O("a\udc80b"), "a\ufffd\ufffd\ufffdb"),
    ("surrogate-pair-code-points", lambda O: O("\ud800\udc00"), "\ufffd" * 6),
    ("nested-class", lambda O: Outer.ObjectId("x"), REFUSED),
    ("class-in-function", lambda O: _class_in_function()("x"), REFUSED),
    ("subclass-with-other-name", lambda O: type("Derived", (O,), {})("x"), REFUSED),
    ("lower-case", lambda O: named("objectid")("x"), REFUSED),
    ("upper-case", lambda O: named("OBJECTID")("x"), REFUSED),
    ("one-letter-case", lambda O: named("ObjectID")("x"), REFUSED),
    ("prefix", lambda O: named("Object")("x"), REFUSED),
    ("longer", lambda O: named("ObjectIds")("x"), REFUSED),
    ("trailing-nul", lambda O: named("ObjectId\x00")("x"), REFUSED),
    ("the-class-itself", lambda O: O, REFUSED),
    ("the-bson-class-itself", lambda O: bson.ObjectId, REFUSED),
    ("class-claim-ignored", lambda O: ClaimsObjectId(), REFUSED),
    ("raising-str", lambda O: RaisingText("x"), STR_ERROR),
    ("raising-qualname-read", lambda O: hooked(lambda: _raise(QUALNAME_ERROR)), QUALNAME_ERROR),
    ("qualname-int", lambda O: hooked(lambda: 42),
     (TypeError, ("'int' object cannot be converted to 'str'",))),
    ("qualname-of-nested-class-instance", lambda O: hooked(Outer.Label),
     (TypeError, ("'Outer.Label' object cannot be converted to 'str'",))),
    ("qualname-lone-surrogate", lambda O: named("Object\udc80Id")("x"), (UnicodeEncodeError, None)),
]


@pytest.mark.parametrize("make, outcome", [r[1:] for r in OBJECT_ID_RULE], ids=[r[0] for r in OBJECT_ID_RULE])
def test_object_id_rule(make, outcome, object_id, raise_while_handling):
    argument = make(object_id)
    if isinstance(outcome, str):
        result = tevo.serialize(argument)
        assert result == {"$oid": outcome}
        assert type(result["$oid"]) is str
        return
    error = raise_while_handling(lambda: tevo.serialize(argument))
    if outcome is REFUSED:
        assert type(error) is TypeError
        assert error.args == (REFUSAL,)
        assert error.__context__ is None
    elif isinstance(outcome, BaseException):
        assert error is outcome
        frames = [frame.f_code.co_name for frame, _ in traceback.walk_tb(error.__traceback__)]
        assert "_raise" in frames or "__str__" in frames
    else:
        cls, args = outcome
        assert type(error) is cls
        if args is not None:
            assert error.args == args
            assert error.__context__ is None


@pytest.mark.parametrize(
    "make", [lambda O: O(HEX_ID), lambda O: bson.ObjectId(HEX_ID)], ids=["local", "bson"]
)
def test_result_is_a_new_dict_of_exact_strs(make, object_id):
    argument = make(object_id)
    first = tevo.serialize(argument)
    second = tevo.serialize(argument)
    assert type(first) is dict
    assert first == second and first is not second
    # The caller's name and getrefcount's own argument: nobody else keeps it.
    assert sys.getrefcount(first) == 2
    [(key, value)] = first.items()
    assert type(key) is str and key == "$oid"
    assert type(value) is str and value == HEX_ID


def test_generated_bson_object_id_gives_its_hex_text():
    oid = bson.ObjectId()
    result = tevo.serialize(oid)
    assert result == {"$oid": str(oid)}
    assert len(result["$oid"]) == 24
    assert set(result["$oid"]) <= set(string.hexdigits)


def test_str_text_is_not_held_by_the_result(object_id):
    text = "".join(["5f43a1b2c3d4", "e5f6a7b8c9d0"])
    argument = object_id(text)
    before = sys.getrefcount(text)
    result = tevo.serialize(argument)
    assert result["$oid"] == text
    assert sys.getrefcount(text) == before


def test_date_time_rule_comes_first():
    class ObjectId(datetime.datetime):
        pass

    ObjectId.__qualname__ = "ObjectId"
    result = tevo.serialize(ObjectId(2021, 1, 1, 12))
    assert list(result) == ["$date"]


@pytest.mark.parametrize(
    "value",
    [
        None, True, 0, 1.5, "s", b"b", bytearray(b"b"), [], {}, (), set(), frozenset(),
        datetime.date(2021, 1, 1), datetime.time(12, 0), datetime.timedelta(1),
        datetime.timezone.utc, object(), object, type, Text("x"), tevo,
    ],
    ids=repr,
)
def test_refusal(value):
    with pytest.raises(TypeError) as info:
        tevo.serialize(value)
    assert type(info.value) is TypeError
    assert info.value.args == (REFUSAL,)


def test_json_encoder_fallback(object_id):
    document = {
        "_id": bson.ObjectId(HEX_ID),
        "refs": [object_id("abc"), 1, None],
        "name": "x",
    }
    assert json.dumps(document, default=tevo.serialize) == (
        '{"_id": {"$oid": "%s"}, "refs": [{"$oid": "abc"}, 1, null], "name": "x"}' % HEX_ID
    )
    with pytest.raises(TypeError) as info:
        json.dumps({"tags": {1, 2}}, default=tevo.serialize)
    assert type(info.value) is TypeError
    assert info.value.args == (REFUSAL,)
