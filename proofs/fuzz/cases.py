"""A case: the call, what runs before it, and the outcomes the model does not
foresee that are accepted too; the hooks through which stand-ins answer; and
what a case's calls share (the colliding keys armed around them).
"""

from __future__ import annotations

import datetime as dt
import decimal
from dataclasses import dataclass, field
from typing import Any, Callable, cast

import tevo
from proofs.fuzz.decoding import Reader
from support import stand_ins
from support.stand_ins import (
    CollidingKey,
)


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


DELETED = object()


ARMED_KEYS: list[CollidingKey] = []  # active during the case's serialize calls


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
