"""Reference and memory-block leak check, for a debug build of CPython.

Runs every path of support/call_paths.py in rounds of many calls and reads
the interpreter's total reference count and allocated-block count after each
round. As in CPython's own refleak hunting, a path leaks only when every
tracked round grows: one-off growth (caches filling, free lists) is noise.

On paths made of fresh types every call judges a type never seen before. A
round makes its types before its first call and drops them, collected, before
it is read: what the calls leave on a type (a code object's attributes are
made on first read) dies with it, and only what outlives the types counts.
The same rounds with calls that do nothing must not grow, so that what grows
is the module's. Then the same rounds run with one allocation of each call
failing, for every allocation a first judgement makes in turn: the module
swallows a failure that leaves a type unjudged, so nothing else would show
what such a failure leaves behind. Figures are read after the type attribute
cache is cleared and a full collection. Four planted leaks must be caught, or
the check itself is broken.

    python-dbg -m proofs.leaks [--rounds 8] [--calls 1000]    (from the repository root)
"""

from __future__ import annotations

import argparse
import ctypes
import faulthandler
import functools
import gc
import subprocess
import sys
import sysconfig

import tevo
from support.call_paths import Path, build_paths, str_runs


def require_debug_build() -> None:
    if not hasattr(sys, "gettotalrefcount"):
        sys.exit("leaks: this interpreter keeps no total reference count; run a debug build")
    # Without the debug ABI tag the module would not see the debug refcounting
    # and the figures would be meaningless.
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    if "d" not in sys.abiflags or not tevo.__file__.endswith(suffix):
        sys.exit(f"leaks: loaded {tevo.__file__}, which is not a build for this debug interpreter ({suffix})")
    # The file name alone proves nothing: compiled against release headers,
    # the module's own increments and decrements skip the total, and the
    # figures drift by its every release. Debug headers make it import the
    # total-count symbols.
    symbols = subprocess.run(
        ["nm", "-D", "--undefined-only", tevo.__file__], capture_output=True, text=True, check=True
    ).stdout
    if "RefTotal" not in symbols:
        sys.exit(f"leaks: {tevo.__file__} was compiled without the debug headers (no reference total)")


LIMIT = 20000  # no path comes near this many allocations


# As CPython's refleak hunting does: the type attribute cache keeps the last
# name looked up in each of its entries, and a name made for one lookup (as
# PyObject_GetAttrString makes) stays there until another lookup evicts it.
# How many such names it holds drifts for thousands of calls.
clear_caches = getattr(sys, "_clear_internal_caches", None) or sys._clear_type_cache


def snapshot() -> tuple[int, int]:
    clear_caches()
    gc.collect()
    return sys.gettotalrefcount(), sys.getallocatedblocks()


def run_round(call, argument_sets: list[tuple]) -> None:
    for args in argument_sets:
        try:
            call(*args)
        except Exception:
            pass


def deltas(call, arguments, warmup: int, rounds: int, calls: int) -> tuple[list[int], list[int]]:
    """The growth of each round of `calls` calls, each call on a set of
    arguments from `arguments()`, all made before the round's first call."""
    for _ in range(warmup):
        run_round(call, [arguments() for _ in range(calls)])
    refs, blocks = [], []
    before = snapshot()
    for _ in range(rounds):
        run_round(call, [arguments() for _ in range(calls)])
        after = snapshot()
        refs.append(after[0] - before[0])
        blocks.append(after[1] - before[1])
        before = snapshot()
    return refs, blocks


def growing(series: list[int]) -> bool:
    return all(delta >= 1 for delta in series)


def planted_leaks(fresh: Path) -> dict:
    """Controls that leak on purpose, (call, arguments) each: one reference,
    one raw block per call; one reference per call after a first judgement
    of a fresh type, which must stand out among the types made and dropped;
    and one reference per call that fails for lack of memory, which the
    sweep of failing allocations must find."""
    held = object()
    incref = ctypes.pythonapi.Py_IncRef
    incref.argtypes = [ctypes.py_object]
    malloc = ctypes.pythonapi.PyMem_Malloc
    malloc.argtypes = [ctypes.c_size_t]
    malloc.restype = ctypes.c_void_p
    serialize = fresh.target()

    def judge_and_leak(obj) -> None:
        serialize(obj)
        incref(held)

    def leak_when_failing(obj) -> None:
        try:
            serialize(obj)
        except MemoryError:
            incref(held)
            raise

    return {
        "planted reference leak": (functools.partial(incref, held), tuple),
        "planted block leak": (functools.partial(malloc, 16), tuple),
        "planted reference leak after first judgements": (judge_and_leak, fresh.arguments),
        FAILING_CONTROL: (leak_when_failing, fresh.arguments),
    }


FAILING_CONTROL = "planted reference leak in failed first judgements"


def armed(call, first: int, last: int):
    """`call` with the allocations from the `first`-th to before the `last`-th
    failing (0: all from the `first`-th on); what it gives is whether the call
    came through without an exception."""
    import _testcapi

    set_nomemory, remove = _testcapi.set_nomemory, _testcapi.remove_mem_hooks

    def run(*args) -> bool:
        # The frame object exists beforehand: 3.11 loses the exception (and
        # aborts) when the frame object of a frame the exception leaves cannot
        # be allocated.
        sys._getframe()
        set_nomemory(first, last)
        try:
            call(*args)
        except BaseException:
            remove()
            return False
        remove()
        return True

    return run


def allocations(path: Path) -> int:
    """How many allocations a call on the path makes, at most: the least n
    for which failing every allocation from the n-th on lets it through."""
    call = functools.partial(path.target(), **path.kwargs)
    for n in range(LIMIT):
        args = path.arguments()
        # Free lists emptied, so that the call's allocations reach the allocator.
        gc.collect()
        if armed(call, n, 0)(*args):
            return n
    sys.exit(f"leaks: {path.name} fails with every allocation from the {LIMIT}th on")


def failing_sweep(call, path: Path, rounds: int, calls: int) -> tuple[int, dict[int, str]]:
    """Rounds of calls on the path's arguments, with the n-th allocation of
    each call failing, for every n a first call makes: how many, and the
    figures of each n that grows."""
    count = allocations(path)
    grows = {}
    for n in range(count):
        refs, blocks = deltas(armed(call, n, n + 1), path.arguments, 1, rounds, calls)
        if growing(refs) or growing(blocks):
            grows[n] = f"refs {refs}, blocks {blocks}"
    return count, grows


def unjudged(path: Path) -> str | None:
    """Why calls on a path of fresh types that take the shortcut would not
    each judge a type, or None: the first call on an object must run its
    __str__, and the second must not. (The other verdict shows nothing.)"""
    ran = str_runs(path)
    if ran == [True, False]:
        return None
    return f"{path.name}: __str__ ran on the first and second call: {ran}, expected [True, False]"


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--warmup", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=8)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--failing-calls", type=int, default=100, help="calls per round with an allocation failing")
    args = parser.parse_args()
    require_debug_build()
    # A crash under a failing allocation names the sweep it was in.
    faulthandler.enable()

    paths = build_paths()
    wrong = [error for error in (path.failure() for path in paths) if error]
    fresh = [path for path in paths if path.fresh is not None]
    wrong += [error for error in (unjudged(path) for path in fresh if path.shortcut) if error]
    for error in wrong:
        print(f"leaks: wrong result: {error}")

    leaking = []
    for path in paths:
        call = functools.partial(path.target(), **path.kwargs)
        refs, blocks = deltas(call, path.arguments, args.warmup, args.rounds, args.calls)
        if growing(refs) or growing(blocks):
            leaking.append(path.name)
            print(f"leaks: {path.name} grows: refs {refs}, blocks {blocks}")

    for path in fresh:
        refs, blocks = deltas(lambda *_: None, path.arguments, args.warmup, args.rounds, args.calls)
        if growing(refs) or growing(blocks):
            leaking.append(f"{path.name} without the module")
            print(
                f"leaks: {path.name}: making and dropping its types grows without the module: refs {refs}, blocks {blocks}"
            )

    failed = 0
    for path in fresh:
        call = functools.partial(path.target(), **path.kwargs)
        count, grows = failing_sweep(call, path, args.rounds, args.failing_calls)
        failed += count
        for n, figures in grows.items():
            leaking.append(f"{path.name}, allocation {n} failing")
            print(f"leaks: {path.name}, allocation {n} failing, grows: {figures}")

    missed = []
    planted = planted_leaks(fresh[0])
    for name, (control, arguments) in planted.items():
        if name == FAILING_CONTROL:
            count, grows = failing_sweep(control, fresh[0], args.rounds, args.failing_calls)
            if not grows:
                missed.append(name)
                print(f"leaks: {name} went unnoticed at each of {count} failing allocations")
            continue
        refs, blocks = deltas(control, arguments, 1, args.rounds, args.calls)
        if not (growing(refs) or growing(blocks)):
            missed.append(name)
            print(f"leaks: {name} went unnoticed: refs {refs}, blocks {blocks}")

    print(
        f"leaks: {len(paths)} paths x {args.rounds * args.calls} calls, then {len(fresh)} paths of fresh types "
        f"x {failed} allocations failed in turn x {args.rounds * args.failing_calls} calls, "
        f"{len(leaking)} growing, {len(wrong)} wrong results "
        f"(planted leaks caught: {len(planted) - len(missed)} of {len(planted)})"
    )
    return 1 if leaking or wrong or missed else 0


if __name__ == "__main__":
    sys.exit(main())
