"""examples/parallel_dump.py measured as a user runs it: 1, 2 and 4 workers, each
pinned to its own cores, as ratios to one worker; one worker against its floor
and against python-bsonjs; peak memory on 100 MB and 1 GB inputs.

From the repository root:

    python -m bench.parallel             1,000,000 sample orders (cached), 3 interleaved rounds
    python -m bench.parallel --quick     20,000 orders, 2 rounds: a smoke test
    python -m bench.parallel --memory    peak resident memory (/usr/bin/time -v), 100 MB and 1 GB

The orders are the example's own sample (examples.parallel_dump.sample_documents),
written once to ~/.cache/tevo-bench (TEVO_BENCH_CACHE elsewhere) and reused.
Each worker count runs the script as a new process, as a user does, pinned
with its workers to the first 1, 2 or 4 of the CPUs given (--cpus, default
the last four this process may use); the wall time includes starting the
interpreter and the pool and writing the output file.

The floor of one worker is the same work on documents already in memory, in
this process pinned to the first of those CPUs: bson.decode_all of each batch
and orjson.dumps with the example's writers, the collector off as in the
example. Beside it, in the same rounds: decoding alone, encoding alone with
the writers and with the hook the example had before (tevo first, json_util
after its TypeError), and bsonjs.dumps (MongoDB's C converter) on each
document's bytes; and decoding alone and bsonjs on orders heavy with Decimal128.
"""

import argparse
import filecmp
import gc
import os
import platform
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time

import bson
import bsonjs
import orjson
from bson import json_util

import tevo
from bench.harness.report import ROOT, git_state

# The root is on the path (python -m from it), and the workers import the example by this name.
from examples import parallel_dump

SCRIPT = os.path.join(ROOT, "examples", "parallel_dump.py")
WORKERS = [1, 2, 4]
CACHE = os.environ.get("TEVO_BENCH_CACHE") or os.path.join(os.path.expanduser("~"), ".cache", "tevo-bench")
# Documents kept in memory for the floor and the cases beside it.
IN_MEMORY = 100_000


def load():
    if not hasattr(os, "getloadavg"):
        return "load average unknown"
    return "load average " + " ".join(f"{value:.1f}" for value in os.getloadavg())


def orders(count):
    """The path of a file of count sample orders, written once."""
    os.makedirs(CACHE, exist_ok=True)
    path = os.path.join(CACHE, f"orders-{count}.bson")
    if not os.path.exists(path):
        print(f"writing {count:,} sample orders to {path} (once)", flush=True)
        partial = path + ".partial"
        parallel_dump.write_sample(partial, count)
        os.replace(partial, path)
    return path


def decimal_heavy(count, seed=7):
    """Orders whose values are mostly Decimal128: a ledger's lines."""
    rng = random.Random(seed)
    return [
        bson.encode(
            {
                "_id": bson.ObjectId(rng.randbytes(12)),
                "amounts": [bson.Decimal128(f"{rng.randrange(10**7) / 100:.2f}") for _ in range(12)],
                "tax": bson.Decimal128(f"{rng.randrange(10**5) / 1000:.3f}"),
            }
        )
        for _ in range(count)
    ]


def batches_of(path, documents):
    """The first batches of the file holding at least that many documents, as bytes."""
    found, count = [], 0
    with open(path, "rb") as file:
        for batch in parallel_dump.split(file.read, parallel_dump.DEFAULT_CHUNK_BYTES, keep=True):
            assert isinstance(batch, parallel_dump.Batch) and batch.data is not None
            found.append(batch.data)
            count += len(parallel_dump.starts_of(batch.data))
            if count >= documents:
                break
    return found, count


def today_hook(value):
    """The example's hook before this bench: tevo first, json_util after its TypeError."""
    try:
        return tevo.serialize(value)
    except TypeError:
        return json_util.default(value)


def without_collector(function):
    def run():
        gc.disable()
        try:
            return function()
        finally:
            gc.enable()

    return run


def in_memory_cases(batches, heavy):
    """name -> (documents, a call doing the work once)."""
    writers, options = parallel_dump.extended_json, parallel_dump.ORJSON_OPTIONS
    today_options = orjson.OPT_PASSTHROUGH_DATETIME | orjson.OPT_APPEND_NEWLINE
    raws = [
        data[at : at + int.from_bytes(data[at : at + 4], "little")]
        for data in batches
        for at in parallel_dump.starts_of(data)
    ]
    decoded = [document for data in batches for document in bson.decode_all(data)]
    heavy_batch = b"".join(heavy)
    dumps = orjson.dumps

    def floor():
        for data in batches:
            [dumps(document, default=writers, option=options) for document in bson.decode_all(data)]

    def decode():
        for data in batches:
            bson.decode_all(data)

    def encode():
        [dumps(document, default=writers, option=options) for document in decoded]

    def encode_today():
        [dumps(document, default=today_hook, option=today_options) for document in decoded]

    def converter():
        [bsonjs.dumps(raw) for raw in raws]

    def heavy_decode():
        bson.decode_all(heavy_batch)

    def heavy_converter():
        [bsonjs.dumps(raw) for raw in heavy]

    def heavy_floor():
        [dumps(document, default=writers, option=options) for document in bson.decode_all(heavy_batch)]

    count = len(raws)
    return {
        "floor: decode + orjson, writers": (count, without_collector(floor)),
        "the floor with the cyclic collector on": (count, floor),
        "decode alone": (count, without_collector(decode)),
        "orjson + writers alone": (count, without_collector(encode)),
        "orjson + hook before (tevo, TypeError, json_util)": (count, without_collector(encode_today)),
        "bsonjs.dumps": (count, converter),
        "Decimal128-heavy: floor": (len(heavy), without_collector(heavy_floor)),
        "Decimal128-heavy: decode alone": (len(heavy), without_collector(heavy_decode)),
        "Decimal128-heavy: bsonjs.dumps": (len(heavy), heavy_converter),
    }


def run_tool(path, output, workers, cpus):
    """Seconds for the script, pinned with its workers to the first `workers` CPUs."""
    chosen = set(cpus[:workers])
    started = time.perf_counter()
    subprocess.run(
        [sys.executable, SCRIPT, path, "-o", output, f"--workers={workers}"],
        check=True,
        preexec_fn=lambda: os.sched_setaffinity(0, chosen),
    )
    return time.perf_counter() - started


def timed(call):
    started = time.perf_counter()
    call()
    return time.perf_counter() - started


def cpu_list(text):
    found: list[int] = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        found.extend(range(int(first), int(last or first) + 1))
    return found


def throughput(args):
    count = args.documents or (20_000 if args.quick else 1_000_000)
    n_rounds = args.rounds or (2 if args.quick else 3)
    allowed = sorted(os.sched_getaffinity(0))
    cpus = cpu_list(args.cpus) if args.cpus else allowed[-4:]
    if len(cpus) < max(WORKERS) or not set(cpus) <= set(allowed):
        sys.exit(f"bench.parallel: needs {max(WORKERS)} CPUs among those allowed ({allowed}); got {cpus}")
    path = orders(count)
    size = os.path.getsize(path)
    batches, in_memory = batches_of(path, min(IN_MEMORY, count))
    heavy = decimal_heavy(min(IN_MEMORY // 2, count))

    with tempfile.TemporaryDirectory(prefix="tevo-parallel-", dir=CACHE) as work:
        outputs = {workers: os.path.join(work, f"out-{workers}.json") for workers in WORKERS}
        # Every worker count writes the same bytes before anything is timed.
        for workers in WORKERS:
            run_tool(path, outputs[workers], workers, cpus)
        for workers in WORKERS[1:]:
            assert filecmp.cmp(outputs[1], outputs[workers], shallow=False), f"{workers} workers wrote other bytes"
        json_bytes = os.path.getsize(outputs[1])

        print(
            f"tevo parallel dump bench: Python {platform.python_version()} on {platform.machine()}, "
            f"{os.cpu_count()} CPUs on the machine, this process may use {len(allowed)} ({','.join(map(str, allowed))}); "
            f"workers pinned to CPUs {','.join(map(str, cpus[:4]))}; repo at {git_state()}"
        )
        print(
            f"{count:,} orders, {size / 1e6:,.1f} MB of BSON, {json_bytes / 1e6:,.1f} MB of JSON lines; "
            f"the same bytes for {', '.join(map(str, WORKERS))} workers; in memory: {in_memory:,} orders"
        )
        print(f"before the rounds: {load()}", flush=True)

        cases = in_memory_cases(batches, heavy)
        # The documents and bytes held for the cases are out of the collector's
        # sight, as in a process that holds only its batch: with the collector
        # on, the floor pays for its own garbage, not for the bench's.
        gc.collect()
        gc.freeze()
        seconds: dict[str, list[float]] = {f"{workers} worker{'s' * (workers > 1)}": [] for workers in WORKERS}
        seconds.update({name: [] for name in cases})
        loads = []
        rng = random.Random(0)
        for round_number in range(n_rounds):
            order: list[int | None] = [*WORKERS, None]  # None: the cases in memory
            rng.shuffle(order)
            for item in order:
                if item is None:
                    os.sched_setaffinity(0, {cpus[0]})
                    try:
                        names = list(cases)
                        rng.shuffle(names)
                        for name in names:
                            seconds[name].append(timed(cases[name][1]))
                    finally:
                        os.sched_setaffinity(0, allowed)
                else:
                    label = f"{item} worker{'s' * (item > 1)}"
                    seconds[label].append(run_tool(path, outputs[item], item, cpus))
            loads.append(os.getloadavg()[0] if hasattr(os, "getloadavg") else float("nan"))
            print(f"round {round_number + 1} of {n_rounds} done, {load()}", flush=True)

    def rate(name):
        documents = cases[name][0] if name in cases else count
        return [documents / value for value in seconds[name]]

    def ratio(top, bottom):
        return statistics.median(a / b for a, b in zip(rate(top), rate(bottom)))

    print(f"\n{n_rounds} interleaved rounds; medians, and medians of the per-round ratios:\n")
    print(f"{'':52}{'documents/s':>14}{'ratio':>12}")
    for name in seconds:
        if name.endswith("worker") or name.endswith("workers"):
            shown = f"{ratio(name, '1 worker'):.2f}x 1 worker"
        elif name.startswith("Decimal128-heavy") and "bsonjs" not in name:
            shown = f"{ratio(name, 'Decimal128-heavy: bsonjs.dumps'):.2f}x bsonjs"
        elif "bsonjs" in name:
            shown = ""
        else:
            shown = f"{ratio(name, 'bsonjs.dumps'):.2f}x bsonjs"
        print(f"{name:52}{statistics.median(rate(name)):14,.0f}   {shown}")
    print(
        f"\none worker / its floor: {ratio('1 worker', 'floor: decode + orjson, writers'):.2f}x "
        f"({ratio('1 worker', 'the floor with the cyclic collector on'):.2f}x the floor with the collector on); "
        f"encoding with the writers / with the hook before: "
        f"{ratio('orjson + writers alone', 'orjson + hook before (tevo, TypeError, json_util)'):.2f}x"
    )
    print(f"after the rounds: {load()}; 1-minute load average at the end of each round: {loads}")


def found(pattern, text):
    match = re.search(pattern, text)
    assert match is not None, f"no {pattern!r} in /usr/bin/time's report"
    return match.group(1)


def peak_memory(args):
    """Peak resident memory of the dump, parent and workers, by /usr/bin/time -v."""
    if not os.path.exists("/usr/bin/time"):
        sys.exit("bench.parallel: --memory needs GNU time at /usr/bin/time (Debian: apt-get install time)")
    source = orders(args.documents or 1_000_000)
    inputs = {}
    with tempfile.TemporaryDirectory(prefix="tevo-memory-", dir=CACHE) as work:
        for label, target in (("1 MB", 10**6), ("100 MB", 10**8), ("1 GB", 10**9)):
            path = os.path.join(work, f"{label.replace(' ', '')}.bson")
            with open(path, "wb") as out:
                written = 0
                while written < target:
                    with open(source, "rb") as file:
                        for batch in parallel_dump.split(file.read, 1 << 20, keep=True):
                            assert isinstance(batch, parallel_dump.Batch) and batch.data is not None
                            out.write(batch.data)
                            written += len(batch.data)
                            if written >= target:
                                break
            inputs[label] = path
        print(f"peak resident memory by /usr/bin/time -v; Python {platform.python_version()}, repo at {git_state()}")
        print(f"{load()}\n")
        print(f"{'input':>10}{'workers':>9}{'seconds':>10}{'peak RSS (MB)':>16}")
        for label, path in inputs.items():
            for workers in (1, 4):
                output = os.path.join(work, "out.json")
                done = subprocess.run(
                    ["/usr/bin/time", "-v", sys.executable, SCRIPT, path, "-o", output, f"--workers={workers}"],
                    capture_output=True,
                    text=True,
                    check=True,
                )
                peak = int(found(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr))
                wall = found(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", done.stderr)
                size = os.path.getsize(path)
                print(f"{label:>10}{workers:9}{wall:>10}{peak / 1024:16.1f}   ({size / 1e6:,.0f} MB of BSON)")
                os.unlink(output)
        print(f"\n{load()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="20,000 orders, 2 rounds")
    parser.add_argument("--documents", type=int, help="orders in the file (default 1,000,000)")
    parser.add_argument("--rounds", type=int, help="interleaved rounds (default 3; 2 with --quick)")
    parser.add_argument("--cpus", help="CPUs to pin to, such as 4-7 or 0,2,4,6 (default: the last four allowed)")
    parser.add_argument("--memory", action="store_true", help="peak resident memory on 1 MB, 100 MB and 1 GB")
    args = parser.parse_args()
    if args.memory:
        peak_memory(args)
    else:
        throughput(args)


if __name__ == "__main__":
    main()
