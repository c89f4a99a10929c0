"""The value that a case passes: time zones, date-times, ObjectId-named types,
bson's ObjectId, lookalikes whose str() changes under the shortcut, __class__
claims and other values.
"""

from __future__ import annotations

import datetime as dt
import functools
import gc
import types
import warnings
import weakref
from typing import Any, Callable

import tevo
from proofs.fuzz.cases import ARMED_KEYS, DELETED, EXCEPTIONS, OTHER_VALUES, Case, Hook, make_hook
from proofs.fuzz.decoding import Reader
from proofs.fuzz.oracle import call, judge, matches
from proofs.fuzz.tracers import Wrapped
from support import model, stand_ins
from support.stand_ins import (
    AS_GIVEN,
    CollidingKey,
    ConvertZone,
    DstZone,
    HidingZone,
    Moved,
    Normalized,
    NormalizeZone,
    OwnOffset,
)

try:
    import bson
except ImportError:  # then bson's own ObjectId goes unexercised
    bson = None  # type: ignore[assignment]


# ---- time zones -----------------------------------------------------------


class LyingDelta(dt.timedelta):
    """Its attributes lie; the stored fields do not."""

    days = property(lambda self: 0)
    seconds = property(lambda self: 0)


class PlainDelta(dt.timedelta):
    pass


def offset_answer(src: Reader) -> Any:
    kind = src.choice("answer", ("offset", "none", "delta", "lying_delta", "delta_subclass", "other"))
    if kind == "offset":
        return dt.timedelta(minutes=src.between("minutes", -1439, 1439))
    if kind == "none":
        return None
    if kind == "other":
        return OTHER_VALUES[src.choice("other", tuple(OTHER_VALUES))]
    days = src.between("days", -999999999, 999999999)
    seconds = src.between("seconds", 0, 86399)
    micro = src.between("microseconds", 0, 999999)
    cls = {"delta": dt.timedelta, "lying_delta": LyingDelta, "delta_subclass": PlainDelta}[kind]
    return cls(days=days, seconds=seconds, microseconds=micro)


def builtin_zone(function: Callable, convention: str) -> type:
    """A time zone class whose method is one of tevo's own functions."""
    namespace: dict[str, Any] = {"dst": lambda self, _moment: None}
    if convention == "normalize":
        namespace["normalize"] = function
    else:
        namespace["utcoffset"] = function
        if convention == "convert":
            namespace["convert"] = tevo.do_nothing
    return type(f"{convention}_{function.__name__}", (dt.tzinfo,), namespace)


BUILTIN_ZONES = {
    (name, convention): builtin_zone(getattr(tevo, name), convention)
    for name in ("serialize", "do_nothing")
    for convention in ("dst", "normalize", "convert")
}


class DateTimeChild(dt.datetime):
    pass


class ObjectId(dt.datetime):  # a date-time named ObjectId: the date rule comes first
    pass


def make_zone(src: Reader, case: Case):
    """A time zone, or None. Its offsets are always decided afresh, without
    a record of the calls (see support.stand_ins)."""
    kind = src.choice("zone", ("naive", "utc", "fixed", "dst", "normalize", "convert", "hiding", "builtin_method"))
    if kind == "naive":
        return None
    if kind == "utc":
        return dt.timezone.utc
    if kind == "fixed":
        return dt.timezone(dt.timedelta(minutes=src.between("minutes", -1439, 1439)))
    if kind == "builtin_method":
        function = src.choice("method", ("do_nothing", "serialize"))
        convention = src.choice("convention", ("dst", "normalize", "convert"))
        return BUILTIN_ZONES[function, convention]()

    offset = make_hook(src, case, "utcoffset", offset_answer)
    if kind == "dst":
        return DstZone(offset, record=False)
    if kind == "convert":
        return ConvertZone(offset, record=False)

    def normalized(src: Reader) -> Any:
        kind = src.choice("normalized", ("replace", "holder", "self", "nothing"))
        if kind == "self":
            return AS_GIVEN
        if kind == "nothing":
            return 42
        answer = make_hook(src, case, "normalized.utcoffset", offset_answer)
        return Moved(answer) if kind == "replace" else Normalized(answer)

    normalize = make_hook(src, case, "normalize", normalized)
    if kind == "normalize":
        return NormalizeZone(normalized=normalize, own=offset, record=False)

    mask = src.between("hidden", 0, 7)
    hidden = {name for bit, name in enumerate(("convert", "normalize", "dst")) if mask >> bit & 1}
    error = {"attribute": AttributeError, "other": RuntimeError}[src.choice("probe_error", ("attribute", "other"))]
    return HidingZone(hidden, error, own=offset, normalized=normalize, record=False)


# ---- date-times -----------------------------------------------------------


def make_datetime(src: Reader, case: Case):
    moment_class = {
        "datetime": dt.datetime,
        "subclass": DateTimeChild,
        "own_offset": OwnOffset,
        "named_object_id": ObjectId,
    }[src.choice("class", ("datetime", "subclass", "own_offset", "named_object_id"))]
    own = make_hook(src, case, "own_utcoffset", offset_answer) if moment_class is OwnOffset else None

    if src.choice("made_from", ("fields", "state")) == "fields":
        year = src.between("year", 1, 9999)
        month = src.between("month", 1, 12)
        day = min(src.between("day", 1, 31), model.days_in_month(year, month))
        fields = (
            year,
            month,
            day,
            src.between("hour", 0, 23),
            src.between("minute", 0, 59),
            src.between("second", 0, 59),
            src.between("microsecond", 0, 999999),
        )
        state: bytes | bytearray | None = None
    else:
        state = bytearray(src.raw("state", 10))
        # The constructor checks only the month (its high bit is the fold).
        if not 1 <= state[2] & 0x7F <= 12:
            state[2] = (state[2] & 0x80) | ((state[2] & 0x7F) % 12 + 1)
        state = bytes(state)
    zone = make_zone(src, case)
    if own is not None and hasattr(zone, "__dict__"):
        zone.own_answer = own  # asked where the zone's convention is convert
    if state is None:
        return moment_class(*fields, tzinfo=zone)
    # The pickle constructor, which the stubs do not declare.
    return moment_class(state, zone) if zone is not None else moment_class(state)  # type: ignore[call-arg, arg-type]


# ---- ObjectId-named types -------------------------------------------------

NEAR_MISSES = (
    "objectid",
    "ObjectId ",
    " ObjectId",
    "ObjectId\0",
    "Outer.ObjectId",
    "ObjectI",
    "ObjectIdd",
    "\uff2fbjectId",
    "ObjectId\ud800",
    "Object\u0130d",
)


class StrChild(str):
    pass


def str_answer(src: Reader) -> Any:
    kind = src.choice("str", ("text", "str_subclass", "other"))
    if kind == "other":
        return OTHER_VALUES[src.choice("other", tuple(OTHER_VALUES))]
    text = src.text("text")
    return StrChild(text) if kind == "str_subclass" else text


def qualname_answer(src: Reader) -> Any:
    kind = src.choice("qualname", ("exact", "text", "near_miss", "str_subclass", "other"))
    if kind == "exact":
        return "ObjectId"
    if kind == "text":
        return src.text("text")
    if kind == "near_miss":
        return NEAR_MISSES[src.between("which", 0, len(NEAR_MISSES) - 1)]
    if kind == "str_subclass":
        return StrChild("ObjectId")
    return OTHER_VALUES[src.choice("other", tuple(OTHER_VALUES))]


class QualnameHook(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            return CASE_HOOKS["qualname"].run()
        return type.__getattribute__(cls, name)


CASE_HOOKS: dict[str, Hook] = {"qualname": Hook(value="ObjectId"), "str": Hook(value="")}


class Named:
    """Its type's __qualname__ is set per input."""

    def __str__(self):
        return CASE_HOOKS["str"].run()


class HookNamed(metaclass=QualnameHook):
    """Its type's __qualname__ comes from a metaclass hook."""

    def __str__(self):
        return CASE_HOOKS["str"].run()


def make_object_id(src: Reader, case: Case):
    CASE_HOOKS["str"] = make_hook(src, case, "__str__", str_answer)
    if src.choice("named_by", ("attribute", "metaclass")) == "attribute":
        qualname = qualname_answer(src)
        if not isinstance(qualname, str):
            qualname = "ObjectId"  # a type's own __qualname__ can only be a str
        Named.__qualname__ = qualname
        return Named()
    CASE_HOOKS["qualname"] = make_hook(src, case, "__qualname__", qualname_answer)
    return HookNamed()


# ---- bson's ObjectId ------------------------------------------------------
# The module may learn such a type from a first call and take a shorter path
# for later ones, so a case can call once, then change the instance or its
# type, then make the checked call.


class IdBytes(bytes):
    pass


def recoded(self):
    return "recoded"


if bson is not None:

    class BsonChild(bson.ObjectId):
        """Named ObjectId too; bson's __str__ and id slot."""

        __slots__ = ()

    class BsonOverriding(bson.ObjectId):
        __slots__ = ()

        def __str__(self):
            return "own text"

    class BsonRenamed(bson.ObjectId):
        __slots__ = ()

    BsonChild.__qualname__ = BsonOverriding.__qualname__ = "ObjectId"
    BSON_STR = bson.ObjectId.__str__
    BSON_CODE = BSON_STR.__code__
    BSON_CLASSES = {
        "bson": bson.ObjectId,
        "child": BsonChild,
        "overriding": BsonOverriding,
        "renamed": BsonRenamed,
    }


def id_value(src: Reader) -> Any:
    kind = src.choice("id", ("id", "short", "long", "bytearray", "id_bytes", "str", "int", "deleted"))
    if kind == "short":
        return src.raw("bytes", src.between("length", 0, 11))
    if kind == "long":
        return src.raw("bytes", src.between("length", 13, 24))
    if kind == "str":
        return "5f43a1b2c3d4e5f60718293a"
    if kind == "int":
        return 12
    if kind == "deleted":
        return DELETED
    raw = src.raw("bytes", 12)
    return {"id": bytes, "bytearray": bytearray, "id_bytes": IdBytes}[kind](raw)


def set_id(obj: Any, value: Any) -> None:
    if value is DELETED:
        del obj._ObjectId__id
    else:
        obj._ObjectId__id = value


def patch(case: Case, target: Any, name: str, value: Any) -> None:
    """Sets an attribute for this case only."""
    inherited = isinstance(target, type) and name == "__str__" and name not in vars(target)
    old = getattr(target, name)
    setattr(target, name, value)
    case.cleanups.append(lambda: delattr(target, name) if inherited else setattr(target, name, old))


def checked_first_call(case: Case, obj: Any, also: Callable[[], list] = list) -> Callable[[], None]:
    """A step: a call before the checked one, which must give what the model
    gives (or one of `also`)."""

    def step() -> None:
        with Wrapped(case, "step"):
            expected = [judge("serialize", (obj,), {})]
        expected += also()
        with Wrapped(case, "step"):
            outcome = call(Case(trace=[], args=(obj,)))
        if case.reentrant and outcome[0] == "error":
            return  # as for the checked call: where re-entry stops depends on the stack
        if not any(matches(e, outcome, case) for e in expected):
            case.step_failure = f"earlier call: {outcome!r}, expected one of {expected!r}"

    return step


def make_bson(src: Reader, case: Case):
    cls = BSON_CLASSES[src.choice("bson_class", tuple(BSON_CLASSES))]
    obj = cls(src.raw("id", 12))
    if src.choice("first_id", ("kept", "replaced")) == "replaced":
        set_id(obj, id_value(src))
    if src.choice("first_call", ("no", "yes")) == "yes":
        case.steps.append(checked_first_call(case, obj))
    change = src.choice("then", ("nothing", "id", "str_method", "str_code", "class", "qualname"))
    if change in ("str_method", "qualname"):
        # A class of the case's own, so that what the module learns about it
        # cannot carry over to another input and a failure replays alone.
        own = type(cls.__name__, (cls,), {"__slots__": ()})
        own.__qualname__ = cls.__qualname__
        obj.__class__ = own
        case.own_types.append(own)
    if change == "id":
        value = id_value(src)
        case.steps.append(lambda: set_id(obj, value))
    elif change == "str_method":
        case.steps.append(lambda: patch(case, type(obj), "__str__", lambda self: "patched"))
    elif change == "str_code":
        case.steps.append(lambda: patch(case, bson.ObjectId.__str__, "__code__", recoded.__code__))
    elif change == "class":
        other = BSON_CLASSES[src.choice("new_class", tuple(BSON_CLASSES))]
        case.steps.append(lambda: setattr(obj, "__class__", other))
    elif change == "qualname":
        name = qualname_answer(src)
        if isinstance(name, str):
            case.steps.append(lambda: patch(case, type(obj), "__qualname__", name))
    return obj


# ---- lookalikes whose str() changes under the shortcut --------------------
# A slot and a __str__ shaped like bson's, on a class of the case's own or on
# bson's ObjectId itself (put back afterwards), then changed the way hosts do:
# what the function reads rebound, its code replaced in place, the instance
# moved to another class, or a class-dict key whose hash collides with a name
# the type lookup reads, running Python code inside that lookup.

REPLACED = "replaced during the lookup"
SWAPPED = "swapped code"


def replaced(self):
    return "replaced during the lookup"


def swapped(self):
    return "swapped code"


def patched(self):
    return "patched"


LOOKALIKE_SOURCES = {
    "model": "def __str__(self):\n    return self.{slot}.hex()\n",
    "global": "def __str__(self):\n    return CASE(self.{slot}.hex())\n",
    "default": "def __str__(self, case=str.lower):\n    return case(self.{slot}.hex())\n",
    "closure": "def outer(case):\n    def __str__(self):\n        return case(self.{slot}.hex())\n    return __str__\n",
}
LOOKALIKE_CODES: dict[tuple[str, str], types.CodeType] = {}


def inner_code(code: types.CodeType) -> types.CodeType:
    return next(c for c in code.co_consts if isinstance(c, types.CodeType))


def lookalike_code(kind: str, slot: str) -> types.CodeType:
    """A code object of the shape that only its one function holds, so that
    replacing it frees it."""
    if (kind, slot) not in LOOKALIKE_CODES:
        code = inner_code(compile(LOOKALIKE_SOURCES[kind].format(slot=slot), "<lookalike>", "exec"))
        LOOKALIKE_CODES[kind, slot] = inner_code(code) if kind == "closure" else code
    return LOOKALIKE_CODES[kind, slot].replace()


STR_SHAPES = ("bson", "copy", "model", "global", "closure", "default", "wraps", "title", "decode")


def lookalike_str(src: Reader, slot: str):
    """A __str__ and what changes what it answers (given the function, if
    still alive), or None where nothing does."""
    kind = src.choice("str_shape", STR_SHAPES)
    if kind == "bson":
        return BSON_STR, None
    scope = {"__name__": "lookalikes", "__builtins__": __builtins__, "CASE": str.lower}
    rebind = None
    if kind in ("copy", "title", "decode"):
        # bson's own instructions; reading another method of the bytes.
        method = "hex" if kind == "copy" else kind
        function = types.FunctionType(BSON_CODE.replace(co_names=(slot, method)), scope, "__str__")
    elif kind == "wraps":
        inner = types.FunctionType(lookalike_code("model", slot), scope, "__str__")
        transform: dict[str, Callable[[str], str]] = {"text": str}

        @functools.wraps(BSON_STR)
        def function(self):
            return transform["text"](inner(self))

        rebind = lambda _function: transform.__setitem__("text", str.upper)
    elif kind == "closure":
        cell = types.CellType(str.lower)
        function = types.FunctionType(lookalike_code(kind, slot), scope, "__str__", None, (cell,))
        rebind = lambda _function: setattr(cell, "cell_contents", str.upper)
    else:
        defaults = (str.lower,) if kind == "default" else None
        function = types.FunctionType(lookalike_code(kind, slot), scope, "__str__", defaults)
        if kind == "global":
            rebind = lambda _function: scope.__setitem__("CASE", str.upper)
        elif kind == "default":
            rebind = lambda function: setattr(function, "__defaults__", (str.upper,))
    if src.choice("str_names", ("own", "bson")) == "bson":
        function.__module__ = BSON_STR.__module__
        function.__qualname__ = BSON_STR.__qualname__
    return function, rebind


def put_back_bson() -> None:
    """Undoes what a case did to bson's ObjectId, where it did anything."""
    if BSON_STR.__code__ is not BSON_CODE:
        BSON_STR.__code__ = BSON_CODE
    if vars(bson.ObjectId).get("__str__") is not BSON_STR:
        bson.ObjectId.__str__ = BSON_STR  # type: ignore[method-assign]
    if "_touched" in vars(bson.ObjectId):
        del bson.ObjectId._touched  # type: ignore[attr-defined]


def add_to_bson(case: Case, key: CollidingKey) -> None:
    """Puts the key straight into the dict that bson's class's mapping proxy
    shows; touching the class then drops what the lookups cached."""
    real_dict = gc.get_referents(bson.ObjectId.__dict__)[0]

    def remove() -> None:
        real_dict.pop(key, None)
        bson.ObjectId._touched = 0  # type: ignore[attr-defined]

    case.cleanups.append(remove)
    real_dict[key] = None
    bson.ObjectId._touched = 0  # type: ignore[attr-defined]


class NotApplicable(Exception):
    pass


def not_applicable() -> None:
    raise NotApplicable


def make_lookalike(src: Reader, case: Case):
    home_kind = src.choice("home", ("bson_child", "bson_parent", "bson", "plain", "tuple"))
    own_layout = home_kind in ("plain", "tuple")
    slot = src.choice("slot", ("_ObjectId__id", "_id")) if own_layout else "_ObjectId__id"
    function, rebind = lookalike_str(src, slot)
    namespace: dict[Any, Any] = {"__slots__": (slot,) if own_layout else ()}
    # Two keys can make a lookup of one name miss the cache where a lookup of
    # the other filled it, so that each runs inside the lookups of a call.
    keys: list[tuple[CollidingKey, str]] = []
    for i in range(src.between("colliding_keys", 0, 2)):
        name = {"class": "__class__", "str": "__str__", "slot": slot}[src.choice(f"key{i}", ("class", "str", "slot"))]
        key = CollidingKey(name, src.between(f"key{i}.nth", 1, 4), lambda: None)
        keys.append((key, src.choice(f"key{i}.does", ("touch", "replace_str", "replace_code"))))
        ARMED_KEYS.append(key)
        if home_kind != "bson" and src.choice(f"key{i}.in", ("own", "bson")) == "own":
            namespace[key] = None
            continue
        key.cls = bson.ObjectId
        case.steps.append(functools.partial(add_to_bson, case, key))
    own_str = function is not BSON_STR or own_layout
    if own_str and home_kind in ("bson_child", "plain", "tuple"):
        namespace["__str__"] = function
    base = {"plain": (), "tuple": (tuple,)}.get(home_kind, (bson.ObjectId,))
    # Read before any class is made, so that an input means the same on
    # every version.
    raw = src.raw("id", 12)
    items = src.between("items", 0, 3) if home_kind == "tuple" else 0
    first_calls = src.between("first_calls", 0, 3)
    change = src.choice(
        "then", ("nothing", "rebind", "code_copy", "code_reuse", "code_other", "str_method", "class", "id")
    )
    value = id_value(src) if change == "id" else None
    if home_kind == "bson":
        cls: type = bson.ObjectId
    else:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # 3.13: "non-string key"
            try:
                cls = type("ObjectId", base, namespace)
            except TypeError:  # slots on a variable-size type: 3.15 on
                case.steps.append(not_applicable)
                return None
    for key, _ in keys:
        if key.cls is None:
            key.cls = cls
    case.slot = slot
    if cls is not bson.ObjectId:
        case.own_types.append(cls)
    if function is not BSON_STR:
        case.own_functions.append(weakref.ref(function))
    if own_layout:
        obj = cls((raw,) * items) if home_kind == "tuple" else object.__new__(cls)
        setattr(obj, slot, raw)
    else:
        obj = cls(raw)
    # Where the __str__ that the instance finds lives.
    home = cls if "__str__" in namespace else bson.ObjectId
    if home is bson.ObjectId and function is not BSON_STR:
        # Only bson's class holds the function, so that replacing it frees it.
        pending = [function]
        case.steps.append(lambda: setattr(bson.ObjectId, "__str__", pending.pop()))
    case.cleanups.append(put_back_bson)
    held = weakref.ref(function)
    del function

    def set_code(code: types.CodeType) -> None:
        function = held()
        if function is not None and len(code.co_freevars) == len(function.__code__.co_freevars):
            function.__code__ = code

    def rebound() -> None:
        function = held()
        if function is not None and rebind is not None:
            rebind(function)

    acts = {
        "touch": lambda: None,
        "replace_str": lambda: type.__setattr__(home, "__str__", replaced),
        "replace_code": lambda: set_code(swapped.__code__),
    }
    for key, action in keys:
        key.act = acts[action]

    def replaced_during_the_call() -> list:
        """What str() gives once a key that has yet to act replaces it."""
        return [
            ("value", {"$oid": REPLACED if action == "replace_str" else SWAPPED})
            for key, action in keys
            if key.count < key.nth and action != "touch"
        ]

    case.also = replaced_during_the_call
    case.steps += [checked_first_call(case, obj, replaced_during_the_call)] * first_calls
    if change == "rebind":
        case.steps.append(rebound)
    elif change == "code_copy":
        case.steps.append(lambda: set_code(BSON_CODE.replace(co_names=(slot, "hex"))))
    elif change == "code_reuse":
        # The code the function held is freed, and code of the same size that
        # calls another method is made at its address where the allocator
        # allows (a sanitizer's quarantine does not).
        def reuse() -> None:
            function = held()
            if function is None or function.__code__.co_freevars:
                return
            address = id(function.__code__)
            function.__code__ = BSON_CODE
            made = [BSON_CODE.replace(co_names=(slot, "title"))]
            while id(made[-1]) != address and len(made) < 64:
                made.append(BSON_CODE.replace(co_names=(slot, "title")))
            function.__code__ = made[-1]

        case.steps.append(reuse)
    elif change == "code_other":
        case.steps.append(lambda: set_code(swapped.__code__))
    elif change == "str_method":
        case.steps.append(lambda: setattr(home, "__str__", patched))
    elif change == "class":
        if home_kind == "bson":
            other: type = BsonOverriding
        else:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", RuntimeWarning)
                other = type("ObjectId", base, {"__slots__": namespace["__slots__"], "__str__": patched})
            case.own_types.append(other)
        case.steps.append(lambda: setattr(obj, "__class__", other))
    elif change == "id":
        case.steps.append(lambda: delattr(obj, slot) if value is DELETED else setattr(obj, slot, value))
    return obj


# ---- __class__ claims and other values ------------------------------------


class Claiming(stand_ins.Claiming):
    """Named per input."""

    def __str__(self):
        return "claiming"


def make_claim(src: Reader, case: Case):
    claim = src.choice("claims", ("datetime", "datetime_subclass", "int", "attribute_error", "raise"))
    qualname = {"plain": "Claiming", "object_id": "ObjectId", "text": None}[
        src.choice("claiming_name", ("plain", "object_id", "text"))
    ]
    if qualname is None:
        qualname = src.text("text")
    Claiming.__qualname__ = qualname
    hook = Hook()
    case.hooks.append(hook)
    if claim == "datetime":
        hook.value = dt.datetime
    elif claim == "datetime_subclass":
        hook.value = DateTimeChild
    elif claim == "int":
        hook.value = int
    elif claim == "attribute_error":
        hook.error = AttributeError("no class")
    else:
        hook.error = EXCEPTIONS[src.choice("error", tuple(EXCEPTIONS))]()
    return Claiming(hook)


class ObjectIdMeta(type):
    pass


ObjectIdMeta.__qualname__ = "ObjectId"


class NamedByMeta(metaclass=ObjectIdMeta):
    """A class whose own type is named ObjectId."""


class Outer:
    class ObjectId:
        pass


def make_other(src: Reader, case: Case):
    kind = src.choice("other", ("value", "nested_object_id", "class_of_object_id_type"))
    if kind == "nested_object_id":
        return Outer.ObjectId()
    if kind == "class_of_object_id_type":
        return NamedByMeta
    return OTHER_VALUES[src.choice("value", tuple(OTHER_VALUES))]


def make_value(src: Reader, case: Case):
    kind = src.choice("value", ("datetime", "object_id", "claim", "other", "none", "bson", "lookalike"))
    if kind == "datetime":
        return make_datetime(src, case)
    if kind == "bson" and bson is not None:
        return make_bson(src, case)
    if kind == "lookalike" and bson is not None:
        return make_lookalike(src, case)
    if kind == "object_id":
        return make_object_id(src, case)
    if kind == "claim":
        return make_claim(src, case)
    if kind == "other":
        return make_other(src, case)
    return None
