"""Throughput of examples/parallel_dump.py with 1, 2 and 4 worker processes, as ratios
to one process, timed side by side in interleaved rounds.

From the repository root:

    python -m bench.parallel            100,000 dense documents (43 MB of BSON), 7 rounds
    python -m bench.parallel --quick    5,000 documents, 3 rounds: a smoke test

The input is bench/harness/corpus.py's dense corpus written with bson.encode, as mongodump
writes a collection. One worker dumps in the calling process, with no pool; more
workers include starting the pool and sending the lines back, as a real run does.
"""

import argparse
import io
import os
import platform
import tempfile

import bson

from bench.harness import corpus, rounds
from bench.harness.report import git_state

# The root is on the path (python -m from it), and the workers import the example by this name.
from examples import parallel_dump

WORKERS = [1, 2, 4]


def load():
    """The 1-minute load average, where the system has one: on a shared machine
    other work takes cores from the workers, and the ratios show it."""
    if not hasattr(os, "getloadavg"):
        return "load average unknown"
    return f"load average {os.getloadavg()[0]:.1f}"


def label(workers):
    return "1 process" if workers == 1 else f"{workers} workers"


def write_corpus(path, count):
    with open(path, "wb") as file:
        for document in corpus.dense(count):
            file.write(bson.encode(document))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="5,000 documents, 3 rounds")
    parser.add_argument("--documents", type=int, help="documents in the file (default 100,000)")
    parser.add_argument("--rounds", type=int, help="interleaved rounds (default 7; 3 with --quick)")
    args = parser.parse_args()
    count = args.documents or (5_000 if args.quick else 100_000)
    n_rounds = args.rounds or (3 if args.quick else 7)

    with tempfile.TemporaryDirectory(prefix="tevo-parallel-") as workdir:
        path = os.path.join(workdir, "dense.bson")
        write_corpus(path, count)
        size = os.path.getsize(path)
        # Smaller ranges than the default on a quick run, so that every worker gets some.
        chunk_bytes = min(parallel_dump.DEFAULT_CHUNK_BYTES, max(1, size // 32))

        # Every worker count must write the same bytes as one process before any is timed.
        outputs = {}
        for workers in WORKERS:
            sink = io.BytesIO()
            parallel_dump.dump(path, sink, workers=workers, chunk_bytes=chunk_bytes)
            outputs[workers] = sink.getvalue()
        assert all(out == outputs[1] for out in outputs.values()), "outputs differ between worker counts"
        assert outputs[1].count(b"\n") == count

        print(
            f"tevo parallel dump bench: Python {platform.python_version()} on {platform.machine()}, "
            f"{os.cpu_count()} CPUs, {load()}; repo at {git_state()}"
        )
        print(
            f"{count:,} dense documents, {size / 1e6:.1f} MB of BSON, {len(outputs[1]) / 1e6:.1f} MB of JSON lines, "
            f"ranges of {chunk_bytes / 2**20:.2f} MiB; outputs identical for {', '.join(map(str, WORKERS))} workers"
        )

        with open(os.devnull, "wb") as devnull:
            namespace = {"dump": parallel_dump.dump, "path": path, "out": devnull, "chunk": chunk_bytes}
            cases = [
                rounds.Case(label(workers), f"dump(path, out, workers={workers}, chunk_bytes=chunk)", namespace)
                for workers in WORKERS
            ]
            rounds.measure(cases, n_rounds, {case.name: 1 for case in cases})

    print(f"After the rounds: {load()}")
    one = cases[0]
    print(f"\n{n_rounds} interleaved rounds; medians, and the median of the per-round ratios to one process:\n")
    print(f"{'':12}{'seconds':>10}{'documents/s':>14}{'throughput / 1 process':>25}")
    for case in cases:
        seconds = rounds.median(case)
        print(f"{case.name:12}{seconds:10.3f}{count / seconds:14,.0f}{rounds.ratio(one, case):24.2f}x")


if __name__ == "__main__":
    main()
