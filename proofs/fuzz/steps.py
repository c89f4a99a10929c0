"""Steps after the value's own: re-entry on a drop, and the watchers chosen.

Read only where the input goes on past the value and its argument shape.
Later objects of ObjectId types of the case's own join the value in a pool;
a step can call serialize on one, replace a class's __str__ or a function's
code, or watch a __str__ (its code, its class, or what it holds) with a weak
reference whose callback calls serialize on one of the pool when that is
freed: inside the module, where a verdict it held is being replaced. A
tracer, profiler or (3.12 on) monitoring tool around the calls (see
proofs.fuzz.tracers) acts inside every __str__. Other steps change or see
the __str__ call itself: a vectorcall installed on a function of the case's
own (3.12 on), a frame-evaluation hook that records every frame it sees,
and calls near the recursion limit.
"""

from __future__ import annotations

import functools
import gc
import sys
import types
import warnings
import weakref
from dataclasses import dataclass
from typing import Any, Callable

import tevo
from proofs.fuzz import values
from proofs.fuzz.cases import EXCEPTIONS, Case, Hook, keys_at_rest
from proofs.fuzz.decoding import Reader
from proofs.fuzz.oracle import judge, matches
from proofs.fuzz.tracers import FREE_TOOLS, MONITOR_EVENTS, Monitor, Profiler, Tracer, Watcher, str_of
from proofs.fuzz.values import (
    checked_first_call,
    id_value,
    lookalike_code,
    lookalike_str,
    not_applicable,
    patched,
    put_back_bson,
)
from support.stand_ins import str_ran

bson = values.bson  # None where bson is not installed

try:  # CPython's test modules, where the build has them
    import _testcapi
    import _testinternalcapi
except ImportError:
    _testcapi = _testinternalcapi = None
# PyFunction_SetVectorcall (3.12 on), and a PEP 523 hook that records the
# name of every frame it evaluates.
SET_VECTORCALL = getattr(_testcapi, "function_setvectorcall", None)
RECORD_FRAMES = getattr(_testinternalcapi, "set_eval_frame_record", None)
DEFAULT_FRAMES = getattr(_testinternalcapi, "set_eval_frame_default", None)
# How far below and above the recursion limit a deep call is made: the
# interpreter counts C calls too (3.11), so the window is wide.
DEEP_BELOW, DEEP_ABOVE = 12, 4


EXTRAS = (
    "call",
    "partner",
    "replace_str",
    "code_from",
    "watch",
    "collect",
    "trace",
    "profile",
    "monitor",
    "vectorcall",
    "eval_hook",
    "deep",
)
EXTRA_LIMIT = 8
# A value whose hooks re-enter serialize without end costs milliseconds a
# call; more calls than this are read but not made.
EXTRA_CALLS = 3


@dataclass
class Member:
    obj: Any
    slot: str


def pick(src: Reader, case: Case, what: str) -> Member:
    return case.pool[src.between(what, 0, len(case.pool) - 1)]


def changeable(case: Case, cls: type) -> bool:
    """Whether a step may change the class: the case made it, or it is bson's,
    which put_back_bson restores."""
    return any(cls is own for own in case.own_types) or (bson is not None and cls is bson.ObjectId)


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
    if home != "bson_child" or function is not values.BSON_STR:
        namespace["__str__"] = function  # then only the class holds it
    if function is not values.BSON_STR:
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
            function = values.BSON_STR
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
        if function is not values.BSON_STR and not case.owns(function):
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


def vectorcall_step(case: Case, member: Member) -> Callable[[], None]:
    """Installs a vectorcall on the member's __str__, which str() then runs
    instead of its code: the model's run and the next calls follow it.
    Only on functions of the case's own, since it cannot be taken back."""

    def step() -> None:
        function = str_of(member.obj)
        if SET_VECTORCALL is not None and isinstance(function, types.FunctionType) and case.owns(function):
            SET_VECTORCALL(function)

    return step


def outcome_of(obj: Any) -> tuple:
    try:
        return "value", tevo.serialize(obj)
    except BaseException as error:  # noqa: BLE001 - every outcome is compared
        return "error", error


def eval_hook_step(case: Case, member: Member) -> Callable[[], None]:
    """serialize under a frame-evaluation hook that records every frame: it
    must see each __str__ frame that the model's run sees, and give what the
    model gives."""

    def recorded(run: Callable[[], Any]) -> tuple[Any, list]:
        assert RECORD_FRAMES is not None and DEFAULT_FRAMES is not None
        seen: list = []
        RECORD_FRAMES(seen)
        try:
            return run(), seen
        finally:
            DEFAULT_FRAMES()

    def step() -> None:
        if RECORD_FRAMES is None or case.watches:
            return  # a weakref callback may run anything inside either run
        obj = member.obj
        expected, model_seen = recorded(lambda: judge("serialize", (obj,), {}))
        outcome, seen = recorded(lambda: outcome_of(obj))
        if case.reentrant:
            return  # where re-entry stops depends on the stack
        if not matches(expected, outcome, case):
            case.step_failure = f"under a frame-evaluation hook: {outcome!r}, expected {expected!r}"
        elif seen.count("__str__") != model_seen.count("__str__"):
            case.step_failure = f"a frame-evaluation hook saw {seen!r}, the model's run {model_seen!r}"

    return step


def deep_step(case: Case, member: Member) -> Callable[[], None]:
    """Calls at each depth near the recursion limit, once with the type as
    judged and once with the type just changed (so the general path runs):
    where the first gives a value, the second must not raise RecursionError
    or give another value."""

    def at_depth(depth: int, obj: Any) -> tuple:
        def descend(n: int) -> tuple:
            return descend(n - 1) if n else outcome_of(obj)

        try:
            return descend(depth)
        except RecursionError as error:
            return "error", error

    def step() -> None:
        obj, cls = member.obj, type(member.obj)
        # Class-dict keys other than exact strs run Python code in each type
        # lookup, more of it where CPython's type cache is cold, and the
        # change below runs it too: the two runs would differ by themselves.
        plain_keys = all(type(key) is str for klass in cls.__mro__ for key in vars(klass))
        if not changeable(case, cls) or case.reentrant or case.watches or not plain_keys:
            return
        # Only where the shortcut answers at this depth: elsewhere both runs
        # take the general path, whose depth CPython's adaptive interpreter
        # counts by what it has specialised so far (3.11 counts C calls too).
        outcome_of(obj)
        if str_ran(tevo.serialize, obj):
            return
        limit = sys.getrecursionlimit()
        sys.setrecursionlimit(limit - frames_left() + 50)
        try:
            for depth in range(50 - DEEP_BELOW, 50 + DEEP_ABOVE):
                outcome_of(obj)  # judges the type again, where it can be
                judged = at_depth(depth, obj)
                type.__setattr__(cls, "_fuzz_touched", None)
                type.__delattr__(cls, "_fuzz_touched")
                general = at_depth(depth, obj)
                # The fault is the shortcut answering where the call it leaves
                # out would raise. Either run may also fail a level early by
                # itself: CPython's adaptive interpreter counts depth by what
                # it has specialised so far (3.11 counts C calls too).
                raised = general[0] == "error" and type(general[1]) is RecursionError
                differs = general[0] == "value" and general[1] != judged[1]
                if judged[0] == "value" and (raised or differs):
                    case.step_failure = f"at depth {depth} of 50: {judged!r}, the general path {general!r}"
                    return
        finally:
            sys.setrecursionlimit(limit)

    return step


def frames_left() -> int:
    """How many more Python frames the recursion limit allows here, found by
    recursing until it stops. Walking f_back would make frame objects of the
    fuzzer's own outer frames, which never end and would count as leaked."""
    depth = 0

    def probe(n: int) -> None:
        nonlocal depth
        depth = n
        probe(n + 1)

    try:
        probe(0)
    except RecursionError:
        pass
    return depth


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
        elif kind == "vectorcall":
            case.steps.append(vectorcall_step(case, pick(src, case, f"{what}.of")))
        elif kind == "eval_hook":
            case.steps.append(eval_hook_step(case, pick(src, case, f"{what}.of")))
        elif kind == "deep":
            case.steps.append(deep_step(case, pick(src, case, f"{what}.of")))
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
