"""Instruction counts per call under valgrind's callgrind: deterministic where time is not.

Each figure is the difference of two runs that differ only in how many times they repeat the
measured work, n and 2n, divided by n: the interpreter's start-up, the imports, the first calls
(which specialise the bytecode and fill the free lists) are in both runs and cancel, leaving n
repetitions in the steady state. Runs take a fixed environment and hash seed and a seeded
os.urandom (fixed_random.py), so the same binary gives the same count every time. Each run is a
module of this package started as `python -m` from the repository root."""

import os
import re
import shutil
import subprocess
import sys
from typing import cast

from bench.harness.report import ROOT

CASES = (
    "serialize(naive)",
    "serialize(+05:30)",
    "serialize(local ObjectId)",
    "serialize(bson ObjectId)",
    "floor",
    "naive.isoformat()",
    "+05:30.isoformat()",
    "default(local ObjectId)",
    "default(bson ObjectId)",
    "default_private(bson ObjectId)",
    "empty loop",
)


def skipped(quick):
    """Why this run takes no instruction counts, or None when it does."""
    if quick:
        return "skipped (--quick)"
    if not available():
        return "skipped, valgrind is not installed (apt-get install valgrind)"
    return None


def available():
    return shutil.which("valgrind") is not None


def run_module(module, args, out_file):
    """Runs bench.harness.`module` under callgrind, writing its profile to out_file."""
    # A fixed environment: its strings are allocated at start-up, and the inherited one (which
    # differs from shell to shell) moved the ObjectId cases by up to 20 instructions per call.
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "PYTHONHASHSEED": "0", "PYTHONDONTWRITEBYTECODE": "1"}
    subprocess.run(
        [
            cast(str, shutil.which("valgrind")),  # callers check available() first
            "--tool=callgrind",
            "--dump-instr=no",
            f"--callgrind-out-file={out_file}",
            sys.executable,
            "-m",
            f"bench.harness.{module}",
            *map(str, args),
        ],
        check=True,
        env=env,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        # `-m` puts the working folder first on the child's path: the root, where bench/ and
        # support/ are.
        cwd=ROOT,
    )


def _run(case, count, floor_path, out_file):
    run_module("count_calls", (case, count, floor_path), out_file)


def difference(measure, n):
    """(measure(2n) - measure(n)) / n, measure(count) giving a whole run's count."""
    return (measure(2 * n) - measure(n)) / n


def total(out_file):
    with open(out_file) as f:
        for line in f:
            m = re.match(r"(?:totals|summary):\s+(\d+)", line)
            if m:
                return int(m.group(1))
    raise RuntimeError(f"no instruction total in {out_file}")


def per_call(floor_path, directory, count, cases=CASES):
    """case -> instructions per call: (run of 2 * `count` calls - run of `count`) / count."""
    counts = {}
    for i, case in enumerate(cases):

        def measure(n):
            out_file = os.path.join(directory, f"callgrind.{i}.{n}")
            _run(case, n, floor_path, out_file)
            return total(out_file)

        counts[case] = difference(measure, count)
    return counts


def _by_function(out_file):
    # --auto=no: where the sources are readable, annotated source lines would parse as functions.
    text = subprocess.run(
        ["callgrind_annotate", "--inclusive=no", "--threshold=100", "--auto=no", out_file],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    costs: dict[str, tuple[int, str]] = {}
    for line in text.splitlines():
        m = re.match(r"\s*([\d,]+) \(\s*[\d.]+%\)\s+(.+)$", line)
        if not m or m.group(2) == "PROGRAM TOTALS":
            continue
        source, _, binary = m.group(2).partition(" [")
        # "file:function"; C++ names hold "::", so split at the first colon only. Inlined
        # pieces and recursion levels ('2) of one function are added together.
        function = re.sub(r"'\d+$", "", source.split(":", 1)[-1])
        cost, where = costs.get(function, (0, "?"))
        costs[function] = (
            cost + int(m.group(1).replace(",", "")),
            os.path.basename(binary.rstrip("]")) if binary else where,
        )
    return costs


def profile(case, floor_path, directory, count, top=20):
    """Self cost per call of each function, (run of 2 * `count` calls - run of `count`) / count,
    and the same summed by shared object."""
    per_n = {}
    for n in (2 * count, count):
        out_file = os.path.join(directory, f"callgrind.profile.{n}")
        _run(case, n, floor_path, out_file)
        per_n[n] = _by_function(out_file)
    by_binary: dict[str, float]
    rows, by_binary = [], {}
    for function, (cost, binary) in per_n[2 * count].items():
        per_call = (cost - per_n[count].get(function, (0, ""))[0]) / count
        by_binary[binary] = by_binary.get(binary, 0) + per_call
        if per_call >= 0.5:
            rows.append((per_call, f"{function} [{binary}]"))
    totals = sorted(((b, c) for b, c in by_binary.items() if c >= 0.5), key=lambda bc: -bc[1])
    return sorted(rows, reverse=True)[:top], totals
