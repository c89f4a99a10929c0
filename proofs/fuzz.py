"""Coverage-guided fuzz target for tevo.serialize and tevo.do_nothing (atheris).

Each input decodes into one call: the function, its positional and keyword
shape, the argument (date-times made from fields or from raw 10-byte pickle
states, with time zones of each convention answering anything, ObjectId-named
types with any __str__ and __qualname__, bson-shaped ones whose __str__ is
rebound, wrapped or given new code after the first calls, __class__ claims,
plain values), and where the call runs (directly, while another exception is
handled, or on a thread with a 1 MiB stack). Hooks can raise, return other
types, or call serialize again, bounded or not; class-dict keys can run
Python code inside the type lookups. The outcome is checked against the
model of the tests (support/model.py), run on the same arguments just before the
call: a wrong value, a wrong or unexpected exception, or anything printed as
unraisable fails like a crash does.
Daemon threads ended at exit are left to the tests: each would need a
process of its own, whose coverage the fuzzer cannot see.

Meant for a clang build of the module with ASan, UBSan and
-fsanitize=fuzzer-no-link, run with atheris's asan_with_fuzzer.so preloaded;
.ci/fuzz sets that up. Usage:

  python -m proofs.fuzz [libFuzzer flags] CORPUS_DIR...   fuzz
  python -m proofs.fuzz [libFuzzer flags] FILE...         run the given inputs once
  python -m proofs.fuzz --show FILE...                    decode inputs, run, print
  python -m proofs.fuzz --make-seeds DIR                  write the seed corpus

from the repository root (or with it on PYTHONPATH).
"""

from __future__ import annotations

import _thread
import datetime as dt
import decimal
import functools
import gc
import os
import sys
import types
import warnings
import weakref
from dataclasses import dataclass, field
from typing import Any, Callable, cast

import tevo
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

THREAD_STACK = 1 << 20

# ---------------------------------------------------------------------------
# Input decoding. Every decision is a byte-level read from the front; a short
# input reads as zeros, so the first option of every choice is the plain one.


def width(span: int) -> int:
    return 1 if span <= 1 << 8 else 2 if span <= 1 << 16 else 4


class Reader:
    """Decodes fuzzer bytes; `trace` records each decision for --show."""

    def __init__(self, data: bytes) -> None:
        self.data = data
        self.pos = 0
        self.trace: list[str] = []

    def _take(self, count: int) -> bytes:
        chunk = self.data[self.pos : self.pos + count]
        self.pos += count
        return chunk.ljust(count, b"\0")

    def choice(self, what: str, options: tuple[str, ...]) -> str:
        picked = options[self._take(1)[0] % len(options)]
        self.trace.append(f"{what}={picked}")
        return picked

    def between(self, what: str, low: int, high: int) -> int:
        span = high - low + 1
        value = low + int.from_bytes(self._take(width(span)), "little") % span
        self.trace.append(f"{what}={value}")
        return value

    def raw(self, what: str, count: int) -> bytes:
        value = self._take(count)
        self.trace.append(f"{what}={value!r}")
        return value

    def more(self) -> bool:
        """Whether the input goes on: questions asked only then leave every
        shorter input, the seeds among them, meaning what it meant."""
        return self.pos < len(self.data)

    def text(self, what: str) -> str:
        mode = self._take(1)[0] % 3
        count = self._take(1)[0] % 49
        if mode == 0:
            value = self._take(count).decode("latin-1")
        elif mode == 1:
            value = self._take(2 * count).decode("utf-16-le", "surrogatepass")
        else:
            chunk = self._take(3 * count)
            value = "".join(chr(int.from_bytes(chunk[i : i + 3], "little") % 0x110000) for i in range(0, len(chunk), 3))
        self.trace.append(f"{what}={value!r}")
        return value


class Script(Reader):
    """Answers the same questions from a list and writes the bytes that make a
    Reader give those answers: how the seed corpus is written."""

    def __init__(self, answers: list[Any]) -> None:
        super().__init__(b"")
        self.answers = list(answers)
        self.out = bytearray()

    def _next(self, default: Any) -> Any:
        return self.answers.pop(0) if self.answers else default

    def more(self) -> bool:
        return bool(self.answers)

    def choice(self, what: str, options: tuple[str, ...]) -> str:
        picked = self._next(options[0])
        self.out.append(options.index(picked))
        self.trace.append(f"{what}={picked}")
        return picked

    def between(self, what: str, low: int, high: int) -> int:
        value = self._next(low)
        assert low <= value <= high, (what, value)
        self.out += (value - low).to_bytes(width(high - low + 1), "little")
        self.trace.append(f"{what}={value}")
        return value

    def raw(self, what: str, count: int) -> bytes:
        value = self._next(bytes(count))
        assert len(value) == count, what
        self.out += value
        self.trace.append(f"{what}={value!r}")
        return value

    def text(self, what: str) -> str:
        value = self._next("")
        assert len(value) <= 48, what
        if all(ord(c) < 256 for c in value):
            self.out += bytes([0, len(value)]) + value.encode("latin-1")
        else:
            self.out += bytes([2, len(value)])
            for c in value:
                self.out += ord(c).to_bytes(3, "little")
        self.trace.append(f"{what}={value!r}")
        return value


# ---------------------------------------------------------------------------
# A case: the call, what runs before it, and the outcomes the model does not
# foresee that are accepted too.


@dataclass
class Case:
    trace: list[str]
    function: str = "serialize"
    args: tuple = ()
    kwargs: dict = field(default_factory=dict)
    runner: str = "direct"
    # The model's outcome and any others that `also` gives, both taken just
    # before the call.
    expected: list = field(default_factory=list)
    also: Callable[[], list] = list
    # Exception types accepted instead of the model's outcome: a keyword that
    # cannot be compared or shown may fail either in the binding or in its
    # own methods.
    errors: tuple = ()
    # A hook calls serialize on the same object again: any exception is
    # accepted (where the recursion stops depends on the stack), but a value
    # must still be the right one.
    reentrant: bool = False
    obj: Any = None  # what a re-entrant hook passes back in as "same"
    reentry_budget: int = 64
    hooks: list = field(default_factory=list)
    # Run before the checked call (on its thread), then undone after it.
    steps: list = field(default_factory=list)
    cleanups: list = field(default_factory=list)
    step_failure: str | None = None
    # What the steps after the value's own may use (see make_extras): the
    # objects, the classes and functions the case made (which it may change),
    # the weak references whose callbacks call serialize, and the tracers,
    # profilers and monitoring tools around the calls.
    slot: str = "_ObjectId__id"  # the slot the value's __str__ reads
    pool: list = field(default_factory=list)
    own_types: list = field(default_factory=list)
    # Weakly, so that a replaced function is freed; without callbacks (a
    # WeakSet's), which would run Python code wherever one is freed.
    own_functions: list = field(default_factory=list)
    watches: list = field(default_factory=list)
    watchers: list = field(default_factory=list)
    swaps: dict = field(default_factory=dict)
    wrapping: bool = False
    left_installed: str | None = None

    def release(self) -> None:
        """Drops the tracebacks the hooks' exceptions keep. They lead back to
        the date-time, whose hold on its time zone the garbage collector
        cannot see, so such a cycle would never be collected."""
        for hook in self.hooks:
            if hook.error is not None:
                hook.error.__traceback__ = hook.error.__context__ = None

    def owns(self, function: Any) -> bool:
        return any(held() is function for held in self.own_functions)


CASE: Case | None = None  # the case being run, read by the hook classes below
REENTRY_BUDGET = Case(trace=[]).reentry_budget


class HookError(Exception):
    pass


class HookInterrupt(BaseException):
    pass


class KeyTrouble(Exception):
    pass


EXCEPTIONS: dict[str, Callable[[], BaseException]] = {
    "ValueError": lambda: ValueError("offset unavailable"),
    "KeyError": lambda: KeyError("zone"),
    "RecursionError": lambda: RecursionError("from a hook"),
    "MemoryError": lambda: MemoryError("from a hook"),
    "HookError": lambda: HookError("from a hook"),
    "HookInterrupt": lambda: HookInterrupt("from a hook"),
}

OTHER_VALUES: dict[str, Any] = {
    "int": 3600,
    "float": 1.5,
    "str": "+01:00",
    "bytes": b"\x00",
    "datetime": dt.datetime(2021, 1, 1),
    "date": dt.date(2021, 1, 1),
    "time": dt.time(1, 2),
    "list": [],
    "dict": {"$date": "2021"},
    "decimal": decimal.Decimal("9.99"),
}

FRESH = dt.datetime(2021, 6, 7, 8, 9, 10, 11000)


@dataclass
class Hook(stand_ins.Hook):
    """What a hook does when called: maybe call serialize again, then return
    `value` or raise `error`."""

    value: Any = None
    error: BaseException | None = None
    reenter: str = "none"  # none | same | fresh
    limit: int | None = None  # re-entry depth; None: without end
    swallow: bool = False
    depth: int = 0

    def run(self) -> Any:
        if self.reenter == "none":
            pass
        elif self.limit is None:
            self.reenter_once()
        elif self.depth < self.limit and cast(Case, CASE).reentry_budget > 0:
            # Bounded hooks that reach each other would branch at every
            # level; a budget for the case keeps that linear. (Only build()
            # makes re-entering hooks, after it sets CASE.)
            cast(Case, CASE).reentry_budget -= 1
            self.reenter_once()
        if self.error is not None:
            # The same instance each time, so it can be recognised; without
            # its old traceback, which each raise would otherwise extend.
            raise self.error.with_traceback(None)
        return self.value

    def reenter_once(self) -> None:
        target = cast(Case, CASE).obj if self.reenter == "same" else FRESH
        self.depth += 1
        try:
            tevo.serialize(target)
        except RecursionError:
            raise  # retrying after it would branch at every level
        except Exception:
            if not self.swallow:
                raise
        finally:
            self.depth -= 1


def make_hook(src: Reader, case: Case, what: str, answer: Callable[[Reader], Any]) -> Hook:
    hook = Hook()
    case.hooks.append(hook)
    # Weighted by repeated options: re-entry is slow, and endless re-entry
    # slower still.
    hook.reenter = src.choice(f"{what}.reenter", ("none",) * 5 + ("fresh", "same"))
    if hook.reenter == "same":
        case.reentrant = True
    if hook.reenter != "none":
        bound = src.choice(f"{what}.depth", ("bounded",) * 3 + ("endless",))
        hook.swallow = src.choice(f"{what}.errors", ("propagate", "swallow")) == "swallow"
        # Several hooks that swallow errors would multiply their depths.
        if bound == "bounded" or hook.swallow:
            hook.limit = src.between(f"{what}.limit", 1, 16)
    if src.choice(f"{what}.does", ("return", "raise")) == "raise":
        hook.error = EXCEPTIONS[src.choice(f"{what}.error", tuple(EXCEPTIONS))]()
    else:
        hook.value = answer(src)
    return hook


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

DELETED = object()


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


ARMED_KEYS: list[CollidingKey] = []  # active during the case's serialize calls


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


# ---- steps after the value's own: re-entry on a drop, tracers -------------
# Read only where the input goes on past the value and its argument shape.
# Later objects of ObjectId types of the case's own join the value in a pool;
# a step can call serialize on one, replace a class's __str__ or a function's
# code, or watch a __str__ (its code, its class, or what it holds) with a weak
# reference whose callback calls serialize on one of the pool when that is
# freed: inside the module, where a verdict it held is being replaced. A
# tracer, profiler or (3.12 on) monitoring tool around the calls acts inside
# every __str__: it records, raises, or shows __str__ other id bytes, by
# changing self's slot until the frame ends or by rebinding self in the frame
# as a debugger would.

EXTRAS = ("call", "partner", "replace_str", "code_from", "watch", "collect", "trace", "profile", "monitor")
EXTRA_LIMIT = 8
# A value whose hooks re-enter serialize without end costs milliseconds a
# call; more calls than this are read but not made.
EXTRA_CALLS = 3
MONITORING = getattr(sys, "monitoring", None)
# Tool ids that nothing else in the process holds (atheris, a coverage tool).
FREE_TOOLS = [tool for tool in range(6) if MONITORING.get_tool(tool) is None] if MONITORING else []
# Not INSTRUCTION: CPython (3.12.1, 3.13.0) delivers a code's local
# INSTRUCTION events or not depending on what other tools set before, so the
# model's run and the call would differ.
MONITOR_EVENTS = ("PY_START", "CALL", "LINE", "PY_RETURN")
UNSET = object()


@dataclass
class Member:
    obj: Any
    slot: str


def pick(src: Reader, case: Case, what: str) -> Member:
    return case.pool[src.between(what, 0, len(case.pool) - 1)]


def str_of(obj: Any) -> Any:
    """The __str__ that str() finds on the object's type, read without
    running Python code."""
    for klass in type(obj).__mro__:
        found = vars(klass).get("__str__", UNSET)
        if found is not UNSET:
            return found
    return None


def changeable(case: Case, cls: type) -> bool:
    """Whether a step may change the class: the case made it, or it is bson's,
    which put_back_bson restores."""
    return any(cls is own for own in case.own_types) or (bson is not None and cls is bson.ObjectId)


def keys_at_rest():
    """Colliding keys neither count nor act while the fuzzer's own code looks
    names up inside a call: only the module's lookups and str()'s may."""
    saved = [(key, key.active) for key in ARMED_KEYS]
    for key, _ in saved:
        key.active = False

    def back() -> None:
        for key, active in saved:
            key.active = active

    return back


def nested_check(case: Case, obj: Any) -> None:
    """serialize(obj) from inside another call, against the model. A tracer
    that raises removes itself; each run gets it back, and so does the call
    around this one."""
    back = keys_at_rest()
    trace, profile = sys.gettrace(), sys.getprofile()

    def as_found() -> None:
        # Only where it changed: setting either re-instruments all code.
        if sys.gettrace() is not trace:
            sys.settrace(trace)
        if sys.getprofile() is not profile:
            sys.setprofile(profile)

    try:
        as_found()
        expected = [judge("serialize", (obj,), {}), *case.also()]
        as_found()
        try:
            outcome: tuple = ("value", tevo.serialize(obj))
        except BaseException as error:  # noqa: BLE001 - every outcome is checked
            outcome = ("error", error)
        # A callback can fire deep in a recursion, where either run may reach
        # the limit first.
        deep = any(type(o[1]) is RecursionError and o[0] == "error" for o in (outcome, expected[0]))
        if not deep and not any(matches(e, outcome, case) for e in expected):
            case.step_failure = f"call from a weakref callback: {outcome!r}, expected one of {expected!r}"
    except RecursionError:
        pass
    except BaseException as error:  # noqa: BLE001 - it would print as unraisable
        case.step_failure = f"weakref callback failed: {error!r}"
    finally:
        as_found()
        back()


class Held:
    """An object only a __str__ function holds, freed with it."""


def make_partner(src: Reader, case: Case) -> None:
    """Another ObjectId class of the case's own, with a __str__ of any shape,
    and an instance."""
    home = src.choice("partner.home", ("plain", "padded", "bson_child"))
    slot = src.choice("partner.slot", ("_ObjectId__id", "_id")) if home != "bson_child" else "_ObjectId__id"
    function, _rebind = lookalike_str(src, slot)
    raw = src.raw("partner.id", 12)
    # "padded" puts the slot at another offset than the other homes do.
    namespace: dict[str, Any] = {"__slots__": {"plain": (slot,), "padded": ("pad", slot), "bson_child": ()}[home]}
    if home != "bson_child" or function is not BSON_STR:
        namespace["__str__"] = function  # then only the class holds it
    if function is not BSON_STR:
        case.own_functions.append(weakref.ref(function))
    del function
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        cls = type("ObjectId", (bson.ObjectId,) if home == "bson_child" else (), namespace)
    case.own_types.append(cls)
    if home == "bson_child":
        obj = cls(raw)
    else:
        obj = object.__new__(cls)
        setattr(obj, slot, raw)
    case.pool.append(Member(obj, slot))


def replace_str_step(case: Case, member: Member, kind: str) -> Callable[[], None]:
    def step() -> None:
        cls = type(member.obj)
        if not changeable(case, cls):
            return
        if kind == "bson":
            function = BSON_STR
        else:
            code = lookalike_code("model", member.slot) if kind == "hex" else patched.__code__
            function = types.FunctionType(code, {"__builtins__": __builtins__}, "__str__")
            case.own_functions.append(weakref.ref(function))
        type.__setattr__(cls, "__str__", function)

    return step


def code_from_step(case: Case, target: Member, source: Member) -> Callable[[], None]:
    def step() -> None:
        function, other = str_of(target.obj), str_of(source.obj)
        if not isinstance(other, types.FunctionType) or not isinstance(function, types.FunctionType):
            return
        if function is not BSON_STR and not case.owns(function):
            return  # put back by no one
        if len(other.__code__.co_freevars) == len(function.__code__.co_freevars):
            function.__code__ = other.__code__

    return step


def watch_step(case: Case, member: Member, what: str, then: Member) -> Callable[[], None]:
    def fired(ref: Any) -> None:
        if any(ref is watch for watch in case.watches):
            # Replacing a class attribute frees the old value before the
            # class is marked changed, so until then the type cache still
            # hands out the dying function, and str() would call it (a
            # crash of CPython's own on 3.11 and 3.12).
            sys._clear_type_cache()
            nested_check(case, then.obj)

    def step() -> None:
        function = str_of(member.obj)
        if what == "function":
            target = function
        elif what == "code":
            target = getattr(function, "__code__", None)
        elif what == "class":
            target = type(member.obj)
        elif isinstance(function, types.FunctionType) and case.owns(function):
            target = function.held = Held()  # type: ignore[attr-defined]
        else:
            return
        try:
            case.watches.append(weakref.ref(target, fired))
        except TypeError:  # no weak references to it
            pass

    return step


class Watcher:
    """What a tracer, profiler or monitoring tool does in a __str__ frame."""

    def __init__(self, action: str, hook: Hook | None, value: Any, swapped: dict) -> None:
        self.action, self.hook, self.value = action, hook, value
        self.seen = 0
        # By frame: the object, its slot, the value before the first swap.
        # Shared by the case's watchers, so that the first to see the frame
        # end puts back what was there before any of them acted.
        self.swapped = swapped

    @staticmethod
    def applies(code: types.CodeType) -> bool:
        return code.co_name == "__str__" and code.co_argcount >= 1

    def act(self, frame: types.FrameType) -> None:
        self.seen += 1
        if self.action == "raise":
            cast(Hook, self.hook).run()
        if self.action not in ("swap", "rebind") or not frame.f_code.co_names:
            return
        slot = frame.f_code.co_names[0]
        back = keys_at_rest()
        try:
            first = frame.f_code.co_varnames[0]
            if self.action == "rebind":
                stand_in = types.SimpleNamespace()
                if self.value is not DELETED:
                    setattr(stand_in, slot, self.value)
                # Written back into the frame: by the tracing machinery up to
                # 3.12 (not from a monitoring callback), by the proxy from 3.13.
                frame.f_locals[first] = stand_in
                return
            obj = frame.f_locals.get(first)
            descriptor = next((vars(k)[slot] for k in type(obj).__mro__ if slot in vars(k)), None)
            if not isinstance(descriptor, types.MemberDescriptorType):
                return
            if id(frame) not in self.swapped:
                try:
                    old = descriptor.__get__(obj, type(obj))
                except AttributeError:
                    old = DELETED
                self.swapped[id(frame)] = (obj, descriptor, old)
            self.put(obj, descriptor, self.value)
        finally:
            back()

    @staticmethod
    def put(obj: Any, descriptor: Any, value: Any) -> None:
        try:
            if value is DELETED:
                descriptor.__delete__(obj)
            else:
                descriptor.__set__(obj, value)
        except (AttributeError, TypeError):
            pass

    def frame_ends(self, frame: types.FrameType) -> None:
        entry = self.swapped.pop(id(frame), None)
        if entry is not None:
            self.put(*entry)

    def put_all_back(self) -> None:
        for obj, descriptor, old in reversed(list(self.swapped.values())):
            self.put(obj, descriptor, old)
        self.swapped.clear()


class Tracer:
    """sys.settrace, acting at one event of each __str__ frame."""

    def __init__(self, watcher: Watcher, when: str, scope: str) -> None:
        self.watcher, self.when, self.scope = watcher, when, scope

    def install(self) -> None:
        sys.settrace(self.start)

    def uninstall(self) -> None:
        sys.settrace(None)
        self.watcher.put_all_back()

    def start(self, frame: types.FrameType, event: str, arg: Any):
        if event != "call" or not Watcher.applies(frame.f_code):
            return None
        return self.local(frame, event, arg)

    def local(self, frame: types.FrameType, event: str, arg: Any):
        try:
            if event == self.when:
                self.watcher.act(frame)
        finally:
            if event == "return":
                self.watcher.frame_ends(frame)
        return self.local


class Profiler(Tracer):
    """sys.setprofile, acting at one event of each __str__ frame."""

    def install(self) -> None:
        sys.setprofile(self.event)

    def uninstall(self) -> None:
        sys.setprofile(None)
        self.watcher.put_all_back()

    def event(self, frame: types.FrameType, event: str, arg: Any) -> None:
        if not Watcher.applies(frame.f_code):
            return
        try:
            if event == self.when:
                self.watcher.act(frame)
        finally:
            if event == "return":
                self.watcher.frame_ends(frame)


class Monitor:
    """A sys.monitoring tool acting at one event of each __str__ frame, for
    all code or for the __str__ code of the pool's objects alone. Every
    callback and event it set is taken back, and its tool id freed."""

    def __init__(self, watcher: Watcher, event: str, local: bool, disable: bool, scope: str, tool: int, case: Case):
        self.watcher, self.event, self.local, self.scope = watcher, event, local, scope
        # DISABLE turns the event off where it fired; only where that cannot
        # change what __str__ gives (a later run would not be acted on).
        self.disable = disable and watcher.action == "record"
        self.tool, self.case = tool, case
        self.codes: list[types.CodeType] = []

    def install(self) -> None:
        mon = cast(Any, MONITORING)
        events = mon.events
        act = getattr(events, self.event)
        mon.use_tool_id(self.tool, "tevo fuzz")
        mon.register_callback(self.tool, act, self.acted)
        if act != events.PY_RETURN:
            mon.register_callback(self.tool, events.PY_RETURN, self.ended)
        mon.register_callback(self.tool, events.PY_UNWIND, self.ended)
        if self.local:
            mon.set_events(self.tool, events.PY_UNWIND)
        else:
            mon.set_events(self.tool, act | events.PY_RETURN | events.PY_UNWIND)

    def install_local(self) -> None:
        if not self.local:
            return
        mon = cast(Any, MONITORING)
        events = mon.events
        functions = [str_of(member.obj) for member in self.case.pool]
        self.codes = list({id(f.__code__): f.__code__ for f in functions if isinstance(f, types.FunctionType)}.values())
        for code in self.codes:
            mon.set_local_events(self.tool, code, getattr(events, self.event) | events.PY_RETURN)

    def uninstall(self) -> None:
        mon = cast(Any, MONITORING)
        events = mon.events
        mon.set_events(self.tool, 0)
        for code in self.codes:
            mon.set_local_events(self.tool, code, 0)
        for event in (getattr(events, self.event), events.PY_RETURN, events.PY_UNWIND):
            mon.register_callback(self.tool, event, None)
        mon.free_tool_id(self.tool)
        mon.restart_events()
        self.watcher.put_all_back()

    def frame(self, code: types.CodeType) -> types.FrameType | None:
        frame = sys._getframe(2)
        return frame if frame.f_code is code else None

    def acted(self, code: types.CodeType, *_rest: Any) -> Any:
        if not Watcher.applies(code):
            return None
        frame = self.frame(code)
        if frame is None:
            return None
        try:
            self.watcher.act(frame)
        finally:
            if self.event == "PY_RETURN":
                self.watcher.frame_ends(frame)
        return cast(Any, MONITORING).DISABLE if self.disable else None

    def ended(self, code: types.CodeType, *_rest: Any) -> None:
        if Watcher.applies(code):
            frame = self.frame(code)
            if frame is not None:
                self.watcher.frame_ends(frame)


def make_watcher(src: Reader, case: Case) -> Watcher:
    action = src.choice("does", ("record", "raise", "swap", "rebind"))
    hook = value = None
    if action == "raise":
        hook = Hook(error=EXCEPTIONS[src.choice("error", tuple(EXCEPTIONS))]())
        case.hooks.append(hook)
        if case.errors:  # the hostile key's __str__ may raise it instead
            case.errors += (type(hook.error),)
    elif action in ("swap", "rebind"):
        value = id_value(src)
    return Watcher(action, hook, value, case.swaps)


def make_extras(src: Reader, case: Case) -> None:
    if not src.more():
        return
    case.pool.append(Member(case.obj, case.slot))
    if bson is None:
        case.steps.append(not_applicable)  # the partners are bson-shaped
    else:
        case.cleanups.append(put_back_bson)
    monitors = calls = 0
    for n in range(EXTRA_LIMIT):
        if not src.more():
            break
        what = f"extra{n}"
        kind = src.choice(what, EXTRAS)
        if kind == "call":
            member = pick(src, case, f"{what}.of")
            calls += 1
            if calls <= EXTRA_CALLS:
                # A colliding key may act in any call of the case.
                case.steps.append(checked_first_call(case, member.obj, lambda: case.also()))
        elif kind == "partner":
            if bson is not None:
                make_partner(src, case)
        elif kind == "replace_str":
            member = pick(src, case, f"{what}.of")
            case.steps.append(replace_str_step(case, member, src.choice(f"{what}.with", ("hex", "patched", "bson"))))
        elif kind == "code_from":
            target = pick(src, case, f"{what}.of")
            case.steps.append(code_from_step(case, target, pick(src, case, f"{what}.from")))
        elif kind == "watch":
            member = pick(src, case, f"{what}.of")
            watched = src.choice(f"{what}.what", ("function", "code", "class", "held"))
            case.steps.append(watch_step(case, member, watched, pick(src, case, f"{what}.then")))
        elif kind == "collect":
            # The young generations, where the case's classes are: a full
            # collection would cost milliseconds per input.
            case.steps.append(functools.partial(gc.collect, 1))
        else:
            when = {
                # Not "opcode": from 3.12 a frame's first run misses the
                # events it turns on, so the model's run and the call differ.
                "trace": ("call", "line", "return"),
                "profile": ("call", "c_call", "return"),
                "monitor": MONITOR_EVENTS,
            }[kind]
            event = src.choice(f"{what}.at", when)
            local = kind == "monitor" and src.choice(f"{what}.events", ("global", "local")) == "local"
            disable = kind == "monitor" and src.choice(f"{what}.then", ("keep", "disable")) == "disable"
            watcher = make_watcher(src, case)
            scope = src.choice(f"{what}.around", ("call", "all"))
            if kind != "monitor" and watcher.action == "raise" and case.reentrant:
                # A trace or profile function that raises is removed; a hook
                # that calls serialize again and swallows the error would
                # leave the rest of the model's run or of the call untraced,
                # whichever reached it first.
                watcher.action = "record"
            if kind == "trace":
                case.watchers.append(Tracer(watcher, event, scope))
            elif kind == "profile":
                case.watchers.append(Profiler(watcher, event, scope))
            elif monitors < len(FREE_TOOLS):
                case.watchers.append(Monitor(watcher, event, local, disable, scope, FREE_TOOLS[monitors], case))
                monitors += 1
            else:  # before 3.12, or no tool id left
                case.steps.append(not_applicable)


class Wrapped:
    """The tracers, profilers and monitoring tools of the case installed
    around a call of the given phase ("call": the checked one and the model's
    run of it; "step": the checked calls before it), and always taken away."""

    def __init__(self, case: Case, phase: str) -> None:
        self.case = case
        self.watchers = [w for w in case.watchers if phase == "call" or w.scope == "all"]
        self.installed: list = []

    def __enter__(self) -> None:
        if self.case.wrapping or not self.watchers:
            return
        self.case.wrapping = True
        try:
            for watcher in self.watchers:
                self.installed.append(watcher)
                watcher.install()
            # Local events after every global one, which may re-instrument
            # the code (sys.settrace and sys.setprofile included).
            for watcher in self.watchers:
                if isinstance(watcher, Monitor):
                    watcher.install_local()
        except BaseException:
            self.__exit__()
            raise

    def __exit__(self, *_exc: Any) -> None:
        for watcher in reversed(self.installed):
            watcher.uninstall()
        if self.installed:
            self.case.wrapping = False
        self.installed.clear()


def nothing_left_installed() -> str | None:
    """What a case left behind that would act in the next, taken away."""
    left = []
    if sys.gettrace() is not None:
        left.append("a trace function")
        sys.settrace(None)
    if sys.getprofile() is not None:
        left.append("a profile function")
        sys.setprofile(None)
    for tool in FREE_TOOLS:
        mon = cast(Any, MONITORING)
        if mon.get_tool(tool) is not None or mon.get_events(tool):
            left.append(f"monitoring tool {tool}")
            mon.set_events(tool, 0)
            for event in (getattr(mon.events, name) for name in (*MONITOR_EVENTS, "PY_UNWIND")):
                mon.register_callback(tool, event, None)
            if mon.get_tool(tool) is not None:
                mon.free_tool_id(tool)
    return ", ".join(left) or None


# ---- argument shapes ------------------------------------------------------


class ShownKey(str):
    """A keyword name that is a str subclass; equal to its text."""


class HostileKey(str):
    """A keyword name whose comparison and text conversion raise."""

    def __eq__(self, other):
        raise KeyTrouble("compared")

    __hash__ = str.__hash__

    def __str__(self):
        raise KeyTrouble("converted")


def make_shape(src: Reader, obj: Any, param: str):
    """Positional and keyword arguments; True when a key is hostile."""
    shape = src.choice(
        "shape",
        ("positional", "keyword", "shown_key", "missing", "two", "duplicate", "unexpected", "free"),
    )
    extra = 0
    if shape == "positional":
        return (obj,), {}, False
    if shape == "keyword":
        return (), {param: obj}, False
    if shape == "shown_key":
        return (), {ShownKey(param): obj}, False
    if shape == "missing":
        return (), {}, False
    if shape == "two":
        return (obj, extra), {}, False
    if shape == "duplicate":
        return (obj,), {param: extra}, False
    if shape == "unexpected":
        return (obj,), {src.text("name"): extra}, False
    args = (obj, extra, extra)[: src.between("positional", 0, 3)]
    kwargs: dict = {}
    hostile = False
    for i in range(src.between("keywords", 0, 3)):
        kind = src.choice(f"key{i}", ("param", "other_param", "text", "shown", "hostile"))
        if kind == "param":
            key = param
        elif kind == "other_param":
            key = "_obj" if param == "obj" else "obj"
        elif kind == "text":
            key = src.text("name")
        elif kind == "shown":
            key = ShownKey(src.text("name"))
        else:
            key, hostile = HostileKey(src.text("name")), True
        kwargs[key] = obj if i == 0 else extra
    return args, kwargs, hostile


def build(src: Reader) -> Case:
    global CASE
    case = Case(trace=src.trace)
    CASE = case
    ARMED_KEYS.clear()
    case.function = src.choice("function", ("serialize", "do_nothing"))
    case.runner = src.choice("runner", ("direct", "handling", "thread"))
    case.obj = obj = make_value(src, case)
    case.args, case.kwargs, hostile = make_shape(src, obj, model.PARAMETERS[case.function])
    if hostile:
        case.errors = (TypeError, KeyTrouble)
    make_extras(src, case)
    return case


# ---------------------------------------------------------------------------
# Running and checking.

UNRAISABLE: list[Any] = []


def call(case: Case):
    """The outcome: ("value", result) or ("error", exception)."""
    for key in ARMED_KEYS:
        key.active = True
        if key.count < key.nth:
            key.touch()  # so that the call's lookups miss the cache
    function = getattr(tevo, case.function)
    try:
        if case.runner == "handling":
            try:
                raise LookupError("being handled")
            except LookupError:
                return "value", function(*case.args, **case.kwargs)
        return "value", function(*case.args, **case.kwargs)
    except BaseException as error:  # noqa: BLE001 - every outcome is checked
        return "error", error
    finally:
        for key in ARMED_KEYS:
            key.active = False


def judge(function: str, args: tuple, kwargs: dict):
    """The model's outcome, in the form `call` gives."""
    try:
        return "value", model.call(function, args, kwargs)
    except BaseException as error:  # noqa: BLE001 - every outcome is compared
        return "error", error


def steps_and_call(case: Case):
    try:
        try:
            for step in case.steps:
                step()
        except Exception:  # noqa: BLE001 - a change Python itself refuses
            return "skipped", None
        if not case.errors:
            with Wrapped(case, "call"):
                expected = judge(case.function, case.args, case.kwargs)
            case.expected = [expected, *case.also()]
            # The model's run may have spent the re-entries meant for the call.
            case.reentry_budget = REENTRY_BUDGET
        with Wrapped(case, "call"):
            return call(case)
    finally:
        # No weakref callback calls serialize once the case ends.
        case.watches.clear()
        for undo in reversed(case.cleanups):
            undo()
        # On the thread that ran the case: settrace and setprofile are per
        # thread.
        case.left_installed = nothing_left_installed()


def run(case: Case):
    if case.runner != "thread":
        return steps_and_call(case)
    # A bare thread: threading's bookkeeping runs weakref callbacks, which
    # could fire deep in a recursion and report its RecursionError as
    # unraisable.
    box: list = []
    done = _thread.allocate_lock()
    done.acquire()

    def work() -> None:
        box.append(steps_and_call(case))
        done.release()

    _thread.start_new_thread(work, ())
    done.acquire()
    return box[0]


def exact_strs(value: Any) -> bool:
    if isinstance(value, dict):
        return all(type(k) is str and type(v) is str for k, v in value.items())
    return type(value) is str


def matches(expected, outcome, case: Case) -> bool:
    """Whether an outcome is the expected one: an equal value of exact strs;
    the very exception a hook raised; one the module makes, with the same
    message alone and nothing chained; or else one of the same type that the
    module did not make, since messages of Python's own may differ."""
    kind, got = outcome
    expected_kind, want = expected
    if expected_kind == "value":
        return kind == "value" and type(got) is type(want) and got == want and exact_strs(got)
    if kind != "error" or type(got) is not type(want):
        return False
    if any(want is hook.error for hook in case.hooks):
        return got is want
    if model.made_by_module(want):
        return got.args == want.args and got.__context__ is None
    # Passed on from code the module calls: not replaced by one of its own.
    return not model.made_by_module(got)


class FuzzFailure(AssertionError):
    pass


def check(case: Case, outcome) -> None:
    kind, got = outcome
    if kind == "skipped":
        return
    if UNRAISABLE:
        raise FuzzFailure(f"printed an unraisable exception: {UNRAISABLE[0]!r}")
    if case.step_failure is not None:
        raise FuzzFailure(f"{case.step_failure}\n  case: {' '.join(case.trace)}")
    if case.errors:
        if kind == "error" and type(got) in case.errors:
            return
        expected = [f"one of {case.errors}"]
    else:
        expected = case.expected
        if any(matches(e, outcome, case) for e in expected):
            return
    if case.reentrant and kind == "error":
        return  # where re-entry stops depends on the stack
    shown = repr(got) if kind == "value" else f"{type(got).__name__}: {got}"
    raise FuzzFailure(f"{kind} {shown}\n  expected one of: {expected!r}\n  case: {' '.join(case.trace)}")


def one_input(data: bytes) -> None:
    try:
        case = build(Reader(data))
    except Exception:  # noqa: BLE001 - an input the Python side cannot make
        return
    del UNRAISABLE[:]
    outcome = run(case)
    left = case.left_installed or nothing_left_installed()
    try:
        if left is not None:
            raise FuzzFailure(f"left installed after the case: {left}\n  case: {' '.join(case.trace)}")
        check(case, outcome)
    finally:
        case.release()


def show(paths: list[str]) -> None:
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        src = Reader(data)
        case = build(src)
        print(f"{path}:\n  {' '.join(src.trace)}")
        kind, got = run(case)
        print(f"  model: {case.expected!r}\n  got {kind}: {got!r}")
        try:
            check(case, (kind, got))
            print("  ok")
        except FuzzFailure as failure:
            print(f"  FAILED: {failure}")


# ---------------------------------------------------------------------------
# The seed corpus: ordinary calls of each kind, as answers to build()'s
# questions in order (omitted trailing answers take the first option).

NAIVE = ["datetime", "fields"]
ID = bytes.fromhex("5f43a1b2c3d4e5f60718293a")
STATE_2021 = bytes([7, 229, 3, 4, 5, 6, 7, 0x0D, 0x95, 0x4B])  # 2021-03-04 05:06:07.890123

OTHER_ID = bytes.fromhex("65a0f1e2d3c4b5a697887766")
BSON_JUDGED = ["serialize", "direct", "bson", "bson", ID, "kept", "yes", "nothing", "positional"]
PARTNER = ["partner", "plain", "_id", "model", "own", OTHER_ID]

# fmt: off
LOOKALIKE_PLAIN = ["serialize", "direct", "lookalike", "plain", "_ObjectId__id", "model", "own", 0, ID, 0, "nothing",
                   "positional"]
SEEDS: dict[str, list[Any]] = {
    "naive": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 3, 4, 5, 6, 7, 890123],
    "naive-under-1ms": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 3, 4, 5, 6, 7, 999],
    "naive-keyword": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 1, 1, 12, 0, 0, 0,
                      "naive", "keyword"],
    "naive-worker-thread": ["serialize", "thread", "datetime", "datetime", "fields", 2022, 12, 31, 23, 59, 59,
                            999999],
    "before-1970": ["serialize", "direct", "datetime", "datetime", "fields", 1969, 7, 20, 20, 17, 40, 0],
    "year-5": ["serialize", "direct", "datetime", "datetime", "fields", 5, 1, 2, 3, 4, 5, 0],
    "utc": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 3, 4, 5, 6, 7, 0, "utc"],
    "fixed-offset": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 1, 1, 12, 0, 0, 0,
                     "fixed", 330],
    "before-1970-offset": ["serialize", "direct", "datetime", "datetime", "fields", 1969, 7, 20, 20, 17, 0, 0,
                           "fixed", 60],
    "pickled-state": ["serialize", "direct", "datetime", "datetime", "state", STATE_2021],
    "pickled-state-fold": ["serialize", "direct", "datetime", "datetime", "state",
                           bytes([7, 229, 0x8B, 7, 1, 30, 0, 0, 0, 0])],
    "pickled-state-dst-zone": ["serialize", "direct", "datetime", "datetime", "state", STATE_2021, "dst",
                               "none", "return", "offset", -240],
    "pickled-state-before-1970-utc": ["serialize", "direct", "datetime", "datetime", "state",
                                      bytes([7, 177, 7, 20, 20, 17, 40, 0, 0, 0]), "utc"],
    "dst-zone": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 7, 1, 9, 30, 0, 0, "dst",
                 "none", "return", "offset", -240],
    "dst-zone-none": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 7, 1, 9, 30, 0, 0, "dst",
                      "none", "return", "none"],
    "dst-zone-large-delta": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 7, 1, 9, 30, 0, 0,
                             "dst", "none", "return", "delta", 999999999, 25200, 0],
    "dst-zone-lying-delta": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 7, 1, 9, 30, 0, 0,
                             "dst", "none", "return", "lying_delta", 0, 18000, 0],
    "dst-zone-returns-int": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 7, 1, 9, 30, 0, 0,
                             "dst", "none", "return", "other", "int"],
    "dst-zone-raises": ["serialize", "handling", "datetime", "datetime", "fields", 2021, 7, 1, 9, 30, 0, 0,
                        "dst", "none", "raise", "ValueError"],
    "pytz-like-normalize": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 12, 24, 18, 0, 0, 0,
                            "normalize", "none", "return", "offset", 9, "none", "return", "replace", "none",
                            "return", "offset", 60],
    "pendulum-like-convert": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 6, 15, 8, 45, 0, 0,
                              "convert", "none", "return", "offset", 540],
    "no-convention": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 1, 1, 0, 0, 0, 0,
                      "hiding", "none", "return", "offset", 0, "none", "return", "self", 7, "other"],
    "zone-reenters-in-thread": ["serialize", "thread", "datetime", "datetime", "fields", 2021, 1, 1, 12, 0, 0, 0,
                                "dst", "fresh", "bounded", "propagate", 1, "return", "offset", 60],
    "zone-method-is-do-nothing": ["serialize", "direct", "datetime", "datetime", "fields", 2021, 1, 1, 12, 0, 0,
                                  0, "builtin_method", "do_nothing", "dst"],
    "datetime-subclass": ["serialize", "direct", "datetime", "subclass", "fields", 2021, 3, 4, 5, 6, 7, 0,
                          "fixed", -300],
    "datetime-named-object-id": ["serialize", "direct", "datetime", "named_object_id", "fields", 2021, 3, 4, 5,
                                 6, 7, 0],
    "object-id": ["serialize", "direct", "object_id", "none", "return", "text", "5f43a1b2c3d4e5f60718293a",
                  "attribute", "exact"],
    "object-id-keyword": ["serialize", "direct", "object_id", "none", "return", "text",
                          "000000000000000000000000", "attribute", "exact", "keyword"],
    "object-id-latin1": ["serialize", "direct", "object_id", "none", "return", "text", "caf\xe9",
                         "attribute", "exact"],
    "object-id-astral-and-surrogate": ["serialize", "direct", "object_id", "none", "return", "str_subclass",
                                       "\U0001f600 \ud800 \0", "attribute", "exact"],
    "object-id-str-raises": ["serialize", "direct", "object_id", "none", "raise", "KeyError", "attribute",
                             "exact"],
    "object-id-str-reenters": ["serialize", "direct", "object_id", "same", "bounded", "swallow", 3, "return",
                               "text", "abc", "attribute", "exact"],
    "object-id-nested-name": ["serialize", "direct", "object_id", "none", "return", "text", "x", "attribute",
                              "near_miss", 4],
    "object-id-metaclass-name": ["serialize", "direct", "object_id", "none", "return", "text", "meta",
                                 "metaclass", "none", "return", "exact"],
    "bson-object-id": ["serialize", "direct", "bson", "bson", bytes.fromhex("5f43a1b2c3d4e5f60718293a")],
    "bson-object-id-called-twice": ["serialize", "direct", "bson", "bson", bytes.fromhex("5f43a1b2c3d4e5f60718293a"),
                                    "kept", "yes"],
    "bson-object-id-new-id": ["serialize", "direct", "bson", "bson", bytes(12), "kept", "yes", "id", "id",
                              bytes.fromhex("65a0f1e2d3c4b5a697887766")],
    "bson-object-id-subclass": ["serialize", "thread", "bson", "child", bytes.fromhex("5f43a1b2c3d4e5f60718293a"),
                                "kept", "yes"],
    "lookalike-key-replaces-str": ["serialize", "direct", "lookalike", "bson_child", "copy", "bson", 2, "class", 2,
                                   "touch", "own", "slot", 2, "replace_str", "own", ID, 3],
    "lookalike-key-replaces-bson-str": ["serialize", "direct", "lookalike", "bson_parent", "copy", "bson", 2,
                                        "class", 2, "touch", "own", "slot", 2, "replace_str", "own", ID, 3],
    "lookalike-key-in-bson": ["serialize", "direct", "lookalike", "bson", "bson", 1, "class", 2, "touch", ID,
                              2],
    "lookalike-key-replaces-code": ["serialize", "direct", "lookalike", "plain", "_ObjectId__id", "model", "own",
                                    1, "str", 2, "replace_code", "own", ID, 2],
    "lookalike-code-reused": ["serialize", "direct", "lookalike", "bson_child", "copy", "bson", 0, ID, 2,
                              "code_reuse"],
    "lookalike-code-on-bson": ["serialize", "direct", "lookalike", "bson", "copy", "bson", 0, ID, 2,
                               "code_other"],
    "lookalike-other-method": ["serialize", "direct", "lookalike", "plain", "_ObjectId__id", "title", "bson",
                               0, ID, 2],
    "lookalike-global-rebound": ["serialize", "direct", "lookalike", "plain", "_ObjectId__id", "global", "bson",
                                 0, ID, 2, "rebind"],
    "lookalike-closure-rebound": ["serialize", "direct", "lookalike", "bson_child", "closure", "bson", 0, ID,
                                  2, "rebind"],
    "lookalike-default-rebound": ["serialize", "direct", "lookalike", "bson_child", "default", "bson", 0, ID,
                                  2, "rebind"],
    "lookalike-wrapper-rebound": ["serialize", "direct", "lookalike", "bson_parent", "wraps", "bson", 0, ID,
                                  2, "rebind"],
    "lookalike-class-reassigned": ["serialize", "direct", "lookalike", "plain", "_ObjectId__id", "model", "own",
                                   0, ID, 2, "class"],
    "lookalike-tuple-slot": ["serialize", "direct", "lookalike", "tuple", "_ObjectId__id", "bson", 0, ID, 2,
                             2],
    # Past the value: a tracer, profiler or monitoring tool inside __str__
    # once the type was judged, and partner ObjectId types whose dropped
    # __str__ (or what it holds) calls serialize from a weakref callback.
    "bson-traced-records": BSON_JUDGED + ["trace", "call", "record", "call"],
    "bson-traced-raises": BSON_JUDGED + ["trace", "call", "raise", "HookError", "call"],
    "bson-traced-rebinds-self": BSON_JUDGED + ["trace", "call", "rebind", "id", OTHER_ID, "call"],
    "bson-traced-line-swaps-id": BSON_JUDGED + ["trace", "line", "swap", "id", OTHER_ID, "call"],
    "bson-traced-every-call": BSON_JUDGED + ["trace", "return", "raise", "KeyError", "all"],
    "bson-profiled-records-c-calls": BSON_JUDGED + ["profile", "c_call", "record", "call"],
    "bson-profiled-raises": BSON_JUDGED + ["profile", "call", "raise", "HookError", "call"],
    "bson-profiled-swaps-id-in-thread": ["serialize", "thread", *BSON_JUDGED[2:],
                                         "profile", "call", "swap", "id", OTHER_ID, "call"],
    "bson-monitored-records": BSON_JUDGED + ["monitor", "PY_START", "global", "keep", "record", "all"],
    "bson-monitored-records-once": BSON_JUDGED + ["monitor", "PY_START", "global", "disable", "record", "call"],
    "bson-monitored-raises": BSON_JUDGED + ["monitor", "PY_START", "global", "keep", "raise", "HookError", "call"],
    "bson-monitored-local-line-swaps-id": BSON_JUDGED + ["monitor", "LINE", "local", "keep", "swap", "id",
                                                         OTHER_ID, "call"],
    "bson-monitored-rebinds-self": BSON_JUDGED + ["monitor", "PY_START", "global", "keep", "rebind", "id",
                                                  OTHER_ID, "call"],
    "lookalike-traced-and-monitored": ["serialize", "direct", "lookalike", "plain", "_id", "copy", "own", 0,
                                       ID, 1, "nothing", "positional", "trace", "call", "record", "all",
                                       "monitor", "CALL", "local", "keep", "raise", "RecursionError", "call"],
    "drop-of-str-reenters": LOOKALIKE_PLAIN + PARTNER + [
        "call", 1, "watch", 1, "function", 0, "replace_str", 1, "hex", "call", 1, "code_from", 0, 1],
    "drop-of-held-reenters": LOOKALIKE_PLAIN + PARTNER + [
        "call", 1, "watch", 1, "held", 0, "replace_str", 1, "patched", "partner", "padded", "_id", "copy",
        "bson", ID, "call", 2, "code_from", 0, 2],
    "drop-of-code-reenters": LOOKALIKE_PLAIN + PARTNER + [
        "call", 1, "watch", 1, "code", 0, "replace_str", 1, "hex", "call", 1, "code_from", 0, 1],
    "drop-of-class-reenters": LOOKALIKE_PLAIN + PARTNER + [
        "call", 1, "watch", 1, "class", 0, "replace_str", 1, "hex", "call", 1, "collect", "code_from", 0, 1],
    "claims-datetime": ["serialize", "direct", "claim", "datetime", "plain"],
    "refused-decimal": ["serialize", "direct", "other", "value", "decimal"],
    "refused-date": ["serialize", "direct", "other", "value", "date"],
    "refused-none": ["serialize", "direct", "none"],
    "do-nothing": ["do_nothing", "direct", "none", "positional"],
    "do-nothing-keyword": ["do_nothing", "direct", "none", "keyword"],
    "missing-argument": ["serialize", "direct", "none", "missing"],
    "two-positional": ["serialize", "direct", "none", "two"],
    "duplicate-argument": ["serialize", "handling", "none", "duplicate"],
    "unexpected-keyword": ["serialize", "direct", "none", "unexpected", "extra"],
    "free-shape": ["serialize", "direct", "none", "free", 1, 2, "other_param", "shown", "obj"],
}
# fmt: on


def make_seeds(directory: str) -> None:
    os.makedirs(directory, exist_ok=True)
    for name, answers in SEEDS.items():
        script = Script(answers)
        build(script)
        assert not script.answers, f"{name}: unused answers {script.answers}"
        data = bytes(script.out)
        # The seed must read back as the same case and pass on a sound module.
        replay = Reader(data)
        build(replay)
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
    print(f"{len(SEEDS)} seeds written to {directory}")


def main() -> None:
    _thread.stack_size(THREAD_STACK)
    sys.unraisablehook = UNRAISABLE.append
    if sys.argv[1:2] == ["--make-seeds"]:
        make_seeds(sys.argv[2])
        return
    if sys.argv[1:2] == ["--show"]:
        show(sys.argv[2:])
        return
    import atheris

    atheris.Setup(sys.argv, one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
