"""Argument binding: both functions take one argument, by position or by
keyword, and every wrong call gets its TypeError, however it is made."""

import sys
import traceback

import pytest

import tevo
from support import model
from support.model import MISSING, MULTIPLE, TOO_MANY, UNEXPECTED


class ShownKey(str):
    def __str__(self):
        return "shown"


FUNCTIONS = [
    # name, function, its parameter, the other function's parameter
    ("serialize", tevo.serialize, "obj", "_obj"),
    ("do_nothing", tevo.do_nothing, "_obj", "obj"),
]
# The model binds as the module does; only the module is called natively.
MODELS = {tevo.serialize: model.serialize, tevo.do_nothing: model.do_nothing}

# Keyword items are in caller order. In keys and in the message's last part,
# {p} is the called function's parameter name, {P} the same in upper case
# and {q} the other function's parameter name.
# Keys of any type: native code passes non-str ones.
BINDING_FAILURES: list[tuple[str, tuple[int, ...], list[tuple[object, int]], str, str]] = [
    ("no-arguments", (), [], MISSING, "{p}"),
    ("two-positional", (1, 2), [], TOO_MANY, "2"),
    ("three-positional", (1, 2, 3), [], TOO_MANY, "3"),
    ("positional-and-keyword", (1,), [("{p}", 2)], MULTIPLE, "{p}"),
    ("two-positional-and-keyword", (1, 2), [("{p}", 3)], MULTIPLE, "{p}"),
    ("keyword-after-surplus-keyword", (1,), [("extra", 2), ("{p}", 3)], MULTIPLE, "{p}"),
    ("other-functions-keyword-alone", (), [("{q}", 1)], MISSING, "{p}"),
    ("surplus-keyword-alone", (), [("extra", 1)], MISSING, "{p}"),
    ("surplus-keyword-before-surplus-positional", (1, 2), [("extra", 3)], UNEXPECTED, "extra"),
    ("positional-and-other-functions-keyword", (1,), [("{q}", 2)], UNEXPECTED, "{q}"),
    ("keyword-and-surplus-keyword", (), [("{p}", 1), ("extra", 2)], UNEXPECTED, "extra"),
    ("case-sensitive", (1,), [("{P}", 2)], UNEXPECTED, "{P}"),
    ("first-surplus-in-caller-order", (1,), [("b", 2), ("a", 3)], UNEXPECTED, "b"),
    ("lone-surrogate-key", (1,), [("a\udc80b", 2)], UNEXPECTED, "a\ufffd\ufffd\ufffdb"),
    ("str-subclass-key-text", (1,), [(ShownKey("extra"), 2)], UNEXPECTED, "shown"),
    ("int-key", (1,), [(1, 2)], UNEXPECTED, "1"),
    ("tuple-key", (1,), [((1, "x"), 2)], UNEXPECTED, "(1, 'x')"),
    ("keyword-and-int-key", (), [("{p}", 1), (1, 2)], UNEXPECTED, "1"),
]


def _binding_table():
    for name, function, p, q in FUNCTIONS:
        for row_id, args, items, template, shown in BINDING_FAILURES:
            fill = {"p": p, "P": p.upper(), "q": q}
            kwargs = {(k.format(**fill) if type(k) is str else k): v for k, v in items}
            message = template.format(name, shown.format(**fill))
            # Only native code can pass non-str keys.
            vias = ["native"] if any(not isinstance(k, str) for k in kwargs) else ["python", "native", "model"]
            for via in vias:
                yield pytest.param(function, args, kwargs, message, via, id=f"{name}-{row_id}-{via}")


def call_via(via, function, args, kwargs, native_call):
    if via == "python":
        return function(*args, **kwargs)
    if via == "model":
        return MODELS[function](*args, **kwargs)
    # Always a dict, even an empty one: it must behave as no dict.
    return native_call(function, args, kwargs)


@pytest.mark.parametrize("function, args, kwargs, message, via", list(_binding_table()))
def test_binding_failure(function, args, kwargs, message, via, native_call):
    before = list(kwargs.items())
    with pytest.raises(TypeError) as info:
        call_via(via, function, args, kwargs, native_call)
    assert type(info.value) is TypeError
    assert info.value.args == (message,)
    after = list(kwargs.items())
    assert len(after) == len(before)
    assert all(a[0] is b[0] and a[1] is b[1] for a, b in zip(after, before))


class KeyWithRaisingText(str):
    error: BaseException  # set on each instance

    def __str__(self):
        raise self.error


@pytest.mark.parametrize("via", ["python", "native", "model"])
@pytest.mark.parametrize("function", [tevo.serialize, tevo.do_nothing])
def test_surplus_key_whose_text_conversion_raises(function, via, native_call):
    error = LookupError("no text for this key")
    key = KeyWithRaisingText("extra")
    key.error = error
    kwargs = {key: 1}
    with pytest.raises(LookupError) as info:
        call_via(via, function, (1,), kwargs, native_call)
    assert info.value is error
    frames = [frame.f_code.co_name for frame, _ in traceback.walk_tb(info.value.__traceback__)]
    assert "__str__" in frames
    assert list(kwargs) == [key] and kwargs[key] == 1


@pytest.mark.parametrize("name, function, parameter", [f[:3] for f in FUNCTIONS])
def test_argument_binds_alike_by_position_and_by_keyword(name, function, parameter, object_id, native_call):
    value = object_id("5f43a1b2c3d4e5f6a7b8c9d0")
    expected = {"serialize": {"$oid": "5f43a1b2c3d4e5f6a7b8c9d0"}, "do_nothing": "{}"}[name]
    key = KeyWithRaisingText(parameter)
    key.error = AssertionError("a key that binds is never shown")
    kwargs = {parameter: value}
    results = [
        function(value),
        function(**{parameter: value}),
        # Matching is by equality, so an equal str-subclass key binds.
        function(**{key: value}),
        native_call(function, (value,)),
        native_call(function, (value,), {}),
        native_call(function, (), kwargs),
    ]
    assert results == [expected] * len(results)
    assert list(kwargs) == [parameter] and kwargs[parameter] is value


class UncomparableKey(str):
    """Hashes like "obj" but cannot be compared, so the keyword lookup fails."""

    def __hash__(self):
        return hash("obj")

    def __eq__(self, other):
        raise RuntimeError("no comparison")


@pytest.mark.parametrize("via", ["native", "model"])
def test_failed_keyword_comparison_is_no_match_silently(via, native_call, nothing_reported):
    with pytest.raises(TypeError) as info:
        call_via(via, tevo.serialize, (1,), {UncomparableKey("obj"): 2}, native_call)
    assert info.value.args == (UNEXPECTED.format("serialize", "obj"),)
    nothing_reported()


class FickleKey:
    """Hashes like "obj" and equals it once: the keyword lookup finds it,
    and removing it from the call's copy then finds nothing."""

    def __init__(self):
        self.compared = 0

    def __hash__(self):
        return hash("obj")

    def __eq__(self, other):
        self.compared += 1
        return self.compared == 1


def test_keyword_that_stops_matching_before_its_removal(native_call):
    with pytest.raises(KeyError) as info:
        native_call(tevo.serialize, (), {FickleKey(): 1})
    assert info.value.args == ("obj",)


class RaisingText:
    def __str__(self):
        raise ValueError("no text")


RaisingText.__qualname__ = "ObjectId"

# T: an ObjectId, E: any object, R: an ObjectId whose __str__ raises,
# K: a keyword made at run time (so not interned).
REFCOUNT_CALLS = [
    ("do_nothing", ("T",), {}),
    ("do_nothing", (), {"_obj": "T"}),
    ("do_nothing", ("T",), {"K": "E"}),
    ("do_nothing", ("T",), {"_obj": "E"}),
    ("serialize", ("T",), {}),
    ("serialize", (), {"obj": "T"}),
    ("serialize", ("E",), {}),
    ("serialize", ("R",), {}),
    ("serialize", ("T",), {"obj": "E"}),
    ("serialize", ("T", "E"), {}),
    ("serialize", ("T", "E"), {"K": "E"}),
    ("serialize", (), {"K": "E"}),
    ("serialize", ("T",), {"K": "E"}),
]


@pytest.mark.parametrize("via", ["python", "native"])
@pytest.mark.parametrize("name, args, kwargs", REFCOUNT_CALLS)
def test_reference_counts_unchanged(name, args, kwargs, via, object_id, native_call):
    objects = {
        "T": object_id("".join(["5f43a1b2c3d4", "e5f6a7b8c9d0"])),
        "E": object(),
        "R": RaisingText(),
        "K": "".join(["ex", "tra"]),
    }
    call_args = tuple(objects[a] for a in args)
    call_kwargs = {objects.get(k, k): objects[v] for k, v in kwargs.items()}
    function = getattr(tevo, name)
    watched = [*objects.values(), objects["T"].text, type(objects["T"]).__qualname__, call_kwargs]
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(300):
        try:
            if via == "python":
                function(*call_args, **call_kwargs)
            else:
                native_call(function, call_args, call_kwargs)
        except (TypeError, ValueError):
            pass
    assert [sys.getrefcount(o) for o in watched] == before
