"""Running and checking: a call of the module, the model's outcome for the
same arguments, and whether the two agree.
"""

from __future__ import annotations

from typing import Any

import tevo
from proofs.fuzz.cases import ARMED_KEYS, Case
from support import model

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
