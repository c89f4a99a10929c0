"""Allocation-failure sweep over every path of support/call_paths.py.

For each path that succeeds, fail every allocation of a call from the n-th
on, for n = 0, 1, 2, ... until the call has come through untouched many times
in a row; then, for every path, fail exactly the n-th allocation, for every n
up to the last that the first sweep touched and on until the call has come
through untouched many times in a row. The module swallows some failures (a
judgement of an ObjectId type that cannot finish is no verdict), which a run
of untouched calls alone would take for the end of the call. Each call must
give its normal outcome or MemoryError. Where a time zone is probed, a probe
that fails for lack of memory counts as absent, so "Unsupported Library" or
the outcome of a later time-zone rule are accepted too (and counted). Paths
made of fresh types meet a type never judged on every call, made before the
failures are armed. Each sweep runs in a child process, so a crash is seen,
counted and the sweep resumed after the failing n.

Needs an interpreter with _testcapi (set_nomemory, remove_mem_hooks).

    python -m proofs.nomemory [--quiet 50]    (from the repository root)
"""

from __future__ import annotations

import argparse
import subprocess
import sys
from dataclasses import dataclass, field

from support import child_environment

NORMAL, MEMORY, UNSUPPORTED, FALLBACK, IMPORT, WRONG = (
    "normal",
    "memory",
    "unsupported",
    "fallback",
    "import",
    "wrong",
)
LIMIT = 20000  # no path comes near this many allocations
# First calls, which also make the module's lazy state (the date-time API,
# names and tags), between them touching all of it.
COLD_PATHS = ("ObjectId", "normalize rule", "dst rule")


# ---- child side ------------------------------------------------------------


def classify(path, ok: bool, outcome, cold: bool) -> tuple[str, str]:
    from support.model import UNSUPPORTED as unsupported_text

    if ok:
        if path.expect.matches_value(outcome):
            return NORMAL, ""
        if path.fallback is not None and path.fallback.matches_value(outcome):
            return FALLBACK, ""
        return WRONG, f"returned {outcome!r}"
    if path.expect.matches_error(outcome):
        return NORMAL, ""
    if type(outcome) is MemoryError:
        return MEMORY, ""
    if path.probes_time_zone and type(outcome) is TypeError and str(outcome) == unsupported_text:
        return UNSUPPORTED, ""
    # The first call imports the date-time API; the interpreter reports a
    # failed capsule import as ImportError, which is passed on unchanged.
    if cold and type(outcome) is ImportError and str(outcome).startswith("PyCapsule_Import could not import"):
        return IMPORT, ""
    return WRONG, f"raised {type(outcome).__name__}({outcome})"


def sweep(index: int, mode: str, start: int, quiet: int, floor: int) -> None:
    import _testcapi
    import faulthandler
    import gc

    from support.call_paths import build_paths

    faulthandler.enable()
    path = build_paths()[index]
    function, arguments, kwargs = path.target(), path.arguments, path.kwargs

    def attempt(
        first: int,
        last: int,
        set_nomemory=_testcapi.set_nomemory,
        remove=_testcapi.remove_mem_hooks,
        collect=gc.collect,
    ):
        # A fresh type is made before the failures are armed: making a class
        # allocates too, and only the module's call is to meet them.
        args = arguments()
        # The module is called straight from this frame, whose frame object
        # exists beforehand: 3.11 loses the exception (and aborts) when the
        # frame object of a frame the exception leaves cannot be allocated.
        sys._getframe()
        # A full collection empties the free lists (dicts among them), so the
        # call's own allocations really reach the allocator.
        collect()
        set_nomemory(first, last)
        try:
            result = function(*args, **kwargs) if kwargs else function(*args)
        except BaseException as exc:
            remove()
            return False, exc
        remove()
        return True, result

    if mode == "cold":
        # A fresh process: the module's lazily made state is still empty.
        ok, outcome = attempt(start, start + 1)
        kind, detail = classify(path, ok, outcome, cold=True)
        print(start, kind, detail, flush=True)
        print("done", flush=True)
        return

    # Fill the module's lazy state: the sweep is of the steady state.
    try:
        path.call()
    except Exception:
        pass
    untouched = 0
    n = start
    while (untouched < quiet or n <= floor) and n < LIMIT:
        ok, outcome = attempt(n, n + 1 if mode == "single" else 0)
        kind, detail = classify(path, ok, outcome, cold=False)
        del outcome
        untouched = untouched + 1 if kind == NORMAL else 0
        print(n, kind, detail, flush=True)
        n += 1
    print("done", flush=True)


# ---- driver side -----------------------------------------------------------


@dataclass
class Tally:
    injected: int = 0
    memory: int = 0
    unsupported: int = 0
    imports: int = 0
    fallbacks: int = 0
    crashes: list[str] = field(default_factory=list)
    wrong: list[str] = field(default_factory=list)


def run_child(
    index: int, mode: str, start: int, quiet: int, floor: int
) -> tuple[list[tuple[int, str, str]], bool, str]:
    child = subprocess.run(
        [sys.executable, "-m", "proofs.nomemory", "--child", str(index), mode, str(start), "--quiet", str(quiet)]
        + ["--floor", str(floor)],
        capture_output=True,
        text=True,
        env=child_environment(),
    )
    lines = child.stdout.splitlines()
    finished = child.returncode == 0 and lines[-1:] == ["done"]
    reports = []
    for line in lines:
        if line != "done":
            number, kind, detail = line.split(" ", 2)
            reports.append((int(number), kind, detail))
    # What the interpreter said before it died, and the Python stack; the C
    # stack that newer interpreters dump after it would push both out.
    said = [line for line in child.stderr.strip().splitlines() if not line.startswith(("  Binary file", "  <"))]
    tail = "\n".join(said if len(said) <= 12 else said[:8] + ["..."] + said[-4:])
    return reports, finished, f"exit {child.returncode}\n{tail}"


def run_sweep(index: int, name: str, mode: str, quiet: int, tally: Tally, floor: int = -1) -> int:
    """Sweeps one path in one mode; returns the last n whose failure changed
    the outcome. The sweep goes on at least to n = floor."""
    start = 0
    last_touched = -1
    untouched = 0
    while (untouched < quiet or start <= floor) and start < LIMIT:
        reports, finished, exit_report = run_child(index, mode, start, quiet, floor)
        for n, kind, detail in reports:
            untouched = untouched + 1 if kind == NORMAL else 0
            if kind != NORMAL:
                last_touched = n
            if kind == MEMORY:
                tally.memory += 1
            elif kind == UNSUPPORTED:
                tally.unsupported += 1
            elif kind == FALLBACK:
                tally.fallbacks += 1
            elif kind == IMPORT:
                tally.imports += 1
            elif kind == WRONG:
                tally.wrong.append(f"{name} [{mode} n={n}]: {detail}")
        next_n = reports[-1][0] + 1 if reports else start
        if not finished:
            # The attempt after the last one reported brought the child down.
            last_touched = next_n
            untouched = 0
            tally.crashes.append(f"{name} [{mode} n={next_n}]: {exit_report}")
            if len(tally.crashes) > 50:
                raise SystemExit("allocation failures: too many crashes, giving up")
            next_n += 1
        elif mode != "cold":
            break
        start = next_n
    tally.injected += last_touched + 1
    return last_touched


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--child", nargs=3, metavar=("INDEX", "MODE", "START"))
    parser.add_argument("--quiet", type=int, default=50, help="untouched calls in a row that end a sweep")
    parser.add_argument("--floor", type=int, default=-1, help=argparse.SUPPRESS)
    parser.add_argument(
        "--cold-quiet", type=int, default=8, help="the same for sweeps of a first call, one process per call"
    )
    args = parser.parse_args()
    if args.child:
        index, mode, start = args.child
        sweep(int(index), mode, int(start), args.quiet, args.floor)
        return 0

    try:
        import _testcapi

        _testcapi.set_nomemory
    except (ImportError, AttributeError):
        sys.exit("allocation failures: this interpreter has no _testcapi.set_nomemory")
    from support.call_paths import build_paths

    tally = Tally()
    paths = build_paths()
    for index, path in enumerate(paths):
        if path.name in COLD_PATHS:
            run_sweep(index, path.name, "cold", args.cold_quiet, tally)
        # Failing every allocation from the n-th on ends the call at the
        # first one that it does not swallow, so this sweep reaches the
        # call's last allocation; the sweep of single failures goes as far.
        reach = -1
        if path.expect.error is None:
            reach = run_sweep(index, path.name, "from", args.quiet, tally)
        run_sweep(index, path.name, "single", args.quiet, tally, floor=reach)

    for report in tally.crashes:
        print(f"allocation failures: crash in {report}")
    for report in tally.wrong:
        print(f"allocation failures: wrong result in {report}")
    print(
        f"allocation failures: {len(paths)} paths, {tally.injected} injected, "
        f"{len(tally.crashes)} crashes, {len(tally.wrong)} wrong results "
        f"({tally.memory} MemoryError, {tally.unsupported} Unsupported Library, "
        f"{tally.fallbacks} later time-zone rule, {tally.imports} failed API imports)"
    )
    return 1 if tally.crashes or tally.wrong else 0


if __name__ == "__main__":
    sys.exit(main())
