"""Running a case (on its own thread where it says so) and checking it: the
libFuzzer entry point, --show and --make-seeds.
"""

from __future__ import annotations

import _thread
import sys

from proofs.fuzz.cases import REENTRY_BUDGET, Case
from proofs.fuzz.decoding import Reader
from proofs.fuzz.oracle import UNRAISABLE, FuzzFailure, call, check, judge
from proofs.fuzz.seeds import make_seeds
from proofs.fuzz.shapes import build
from proofs.fuzz.tracers import Wrapped, nothing_left_installed

THREAD_STACK = 1 << 20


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
