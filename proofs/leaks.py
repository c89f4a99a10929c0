"""Reference and memory-block leak check, for a debug build of CPython.

Runs every path of paths.py in rounds of many calls and reads the
interpreter's total reference count and allocated-block count after each
round. As in CPython's own refleak hunting, a path leaks only when every
tracked round grows: one-off growth (caches filling, free lists) is noise.
Two planted leaks must be caught, or the check itself is broken.

    python-dbg proofs/leaks.py [--rounds 8] [--calls 1000]
"""

from __future__ import annotations

import argparse
import ctypes
import functools
import gc
import subprocess
import sys
import sysconfig

import tevo
from paths import build_paths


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


def snapshot() -> tuple[int, int]:
    gc.collect()
    return sys.gettotalrefcount(), sys.getallocatedblocks()


def run_round(call, calls: int) -> None:
    for _ in range(calls):
        try:
            call()
        except Exception:
            pass


def deltas(call, warmup: int, rounds: int, calls: int) -> tuple[list[int], list[int]]:
    for _ in range(warmup):
        run_round(call, calls)
    refs, blocks = [], []
    before = snapshot()
    for _ in range(rounds):
        run_round(call, calls)
        after = snapshot()
        refs.append(after[0] - before[0])
        blocks.append(after[1] - before[1])
        before = snapshot()
    return refs, blocks


def growing(series: list[int]) -> bool:
    return all(delta >= 1 for delta in series)


def planted_leaks() -> dict:
    """Controls that leak on purpose: one reference, one raw block per call."""
    held = object()
    incref = ctypes.pythonapi.Py_IncRef
    incref.argtypes = [ctypes.py_object]
    malloc = ctypes.pythonapi.PyMem_Malloc
    malloc.argtypes = [ctypes.c_size_t]
    malloc.restype = ctypes.c_void_p
    return {
        "planted reference leak": functools.partial(incref, held),
        "planted block leak": functools.partial(malloc, 16),
    }


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--warmup", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=8)
    parser.add_argument("--calls", type=int, default=1000)
    args = parser.parse_args()
    require_debug_build()

    paths = build_paths()
    wrong = [error for error in (path.failure() for path in paths) if error]
    for error in wrong:
        print(f"leaks: wrong result: {error}")

    leaking = []
    for path in paths:
        call = functools.partial(path.target(), *path.args, **path.kwargs)
        refs, blocks = deltas(call, args.warmup, args.rounds, args.calls)
        if growing(refs) or growing(blocks):
            leaking.append(path.name)
            print(f"leaks: {path.name} grows: refs {refs}, blocks {blocks}")

    missed = []
    for name, control in planted_leaks().items():
        refs, blocks = deltas(control, 1, args.rounds, args.calls)
        if not (growing(refs) or growing(blocks)):
            missed.append(name)
            print(f"leaks: {name} went unnoticed: refs {refs}, blocks {blocks}")

    print(
        f"leaks: {len(paths)} paths x {args.rounds * args.calls} calls, {len(leaking)} growing, "
        f"{len(wrong)} wrong results (planted leaks caught: {2 - len(missed)} of 2)"
    )
    return 1 if leaking or wrong or missed else 0


if __name__ == "__main__":
    sys.exit(main())
