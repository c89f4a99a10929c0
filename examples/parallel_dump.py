"""Dump a collection that mongodump wrote (a .bson file) to JSON lines, in parallel.

    python examples/parallel_dump.py orders.bson -o orders.json --workers 4 --progress
    python examples/parallel_dump.py orders.bson -o orders.json --scheduler tcp://10.0.0.5:8786

The file is split into ranges of whole documents by their byte offsets; each
worker reads and decodes its own range and encodes it with orjson and tevo, so
only offsets and finished lines cross between processes. The lines are written
in file order, one document per line, as bsondump lays them out, and are the
same whatever the number of workers. With --scheduler the ranges run on a Dask
distributed cluster, whose workers must see the file at the same path.

Needs pymongo and orjson, and dask[distributed] for --scheduler
(`pip install --group integrations` from a clone).
"""

import argparse
import collections
import datetime as dt
import importlib
import io
import mmap
import os
import sys
import time
from collections.abc import Callable, Iterator
from concurrent.futures import ProcessPoolExecutor
from typing import IO, Any, Protocol

import bson
import orjson
from bson import json_util
from bson.codec_options import CodecOptions, DatetimeConversion

import tevo

# Dates outside datetime's years come back as bson.DatetimeMS instead of
# failing the whole range; json_util writes those.
CODEC_OPTIONS: CodecOptions[dict[str, Any]] = CodecOptions(datetime_conversion=DatetimeConversion.DATETIME_AUTO)
ORJSON_OPTIONS = orjson.OPT_PASSTHROUGH_DATETIME | orjson.OPT_APPEND_NEWLINE
# Each range holds at least one document; a larger range costs fewer round
# trips, a smaller one balances the workers better near the end.
DEFAULT_CHUNK_BYTES = 4 << 20


class DumpError(Exception):
    """The file is not a sequence of BSON documents, or a document cannot be written."""


def extended_json(value: object) -> object:
    """tevo for date-times and ObjectIds, json_util for every other BSON type.
    Decoded with the default codec options, a UUID is a bson.Binary, which
    json_util writes without being told a UUID representation. (No JSONOptions
    here: they fail to unpickle, and Dask pickles this function's globals when
    the script runs as __main__.)"""
    try:
        return tevo.serialize(value)
    except TypeError:
        if isinstance(value, dt.datetime):
            raise
        return json_util.default(value)


def encode(document: dict[str, Any]) -> bytes:
    """One JSON line. A module-level function, so that a worker unpickles it by
    name: a functools.partial of orjson.dumps fails once pickled."""
    return orjson.dumps(document, default=extended_json, option=ORJSON_OPTIONS)


def split(path: str, chunk_bytes: int = DEFAULT_CHUNK_BYTES) -> list[tuple[int, int]]:
    """(start, end) byte ranges of whole documents, each about chunk_bytes long,
    found from the documents' length prefixes without decoding them."""
    ranges: list[tuple[int, int]] = []
    size = os.path.getsize(path)
    if size == 0:
        return ranges
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as data:
        start = offset = 0
        while offset < size:
            if size - offset < 5:
                raise DumpError(f"{path}: {size - offset} stray bytes at byte {offset}, too few for a BSON document")
            length = int.from_bytes(data[offset : offset + 4], "little", signed=True)
            if length < 5:
                raise DumpError(f"{path}: not BSON at byte {offset}: a document cannot be {length} bytes long")
            if offset + length > size:
                raise DumpError(
                    f"{path}: truncated: the document at byte {offset} is {length} bytes long, "
                    f"but the file ends {size - offset} bytes after its start"
                )
            offset += length
            if offset - start >= chunk_bytes:
                ranges.append((start, offset))
                start = offset
        if start < size:
            ranges.append((start, size))
    return ranges


def dump_range(path: str, start: int, end: int, encoder: Callable[[dict[str, Any]], bytes]) -> tuple[bytes, int]:
    """The JSON lines of the documents in bytes [start, end) of path, and their count."""
    with open(path, "rb") as file:
        file.seek(start)
        data = io.BytesIO(file.read(end - start))
    documents = bson.decode_file_iter(data, CODEC_OPTIONS)
    lines = []
    while True:
        at = start + data.tell()
        try:
            document = next(documents)
        except StopIteration:
            break
        except bson.errors.InvalidBSON as error:
            raise DumpError(f"{path}: the document at byte {at} is not valid BSON: {error}") from None
        try:
            lines.append(encoder(document))
        except (TypeError, ValueError) as error:
            raise DumpError(f"{path}: the document at byte {at} cannot be written: {error}") from None
    return b"".join(lines), len(lines)


class Pending(Protocol):
    """What both concurrent.futures and Dask hand back for a submitted call."""

    def result(self) -> tuple[bytes, int]: ...


class Done:
    """A range dumped in this process, as if it had been submitted."""

    def __init__(self, value: tuple[bytes, int]):
        self.value = value

    def result(self) -> tuple[bytes, int]:
        return self.value


def here(function: Callable[..., tuple[bytes, int]], *args: Any) -> Done:
    return Done(function(*args))


def in_order(
    submit: Callable[..., Pending], path: str, ranges: list[tuple[int, int]], window: int
) -> Iterator[tuple[tuple[int, int], tuple[bytes, int]]]:
    """Each range with its result, in file order, with at most `window` in flight
    so that finished lines wait in memory only behind one slow range."""
    pending: collections.deque[tuple[tuple[int, int], Pending]] = collections.deque()
    for part in ranges:
        pending.append((part, submit(dump_range, path, *part, encode)))
        if len(pending) >= window:
            first, future = pending.popleft()
            yield first, future.result()
    while pending:
        first, future = pending.popleft()
        yield first, future.result()


class Progress:
    """Documents and bytes done, on a stream (standard error), at most a few times
    a second: in place on a terminal, one line at a time otherwise."""

    def __init__(self, stream: IO[str], total_bytes: int, interval: float = 0.5):
        self.stream = stream
        self.total_bytes = total_bytes
        self.interval = interval
        self.in_place = stream.isatty()
        self.started = self.shown = time.monotonic()
        self.documents = self.bytes = 0

    def add(self, documents: int, size: int) -> None:
        self.documents += documents
        self.bytes += size
        now = time.monotonic()
        if now - self.shown >= self.interval:
            self.shown = now
            self.show(now)

    def finish(self) -> None:
        self.show(time.monotonic())
        if self.in_place:
            self.stream.write("\n")
            self.stream.flush()

    def show(self, now: float) -> None:
        elapsed = max(now - self.started, 1e-9)
        share = self.bytes / self.total_bytes if self.total_bytes else 1.0
        text = (
            f"{self.documents:,} documents, {share:.0%} of {self.total_bytes / 1e6:,.1f} MB "
            f"in {elapsed:.1f} s ({self.documents / elapsed:,.0f} documents/s)"
        )
        # On a terminal each line overwrites the last; a log keeps them all.
        self.stream.write("\r" + text if self.in_place else text + "\n")
        self.stream.flush()


def dump(
    path: str,
    output: IO[bytes],
    *,
    workers: int = 1,
    scheduler: str | None = None,
    chunk_bytes: int = DEFAULT_CHUNK_BYTES,
    progress: Progress | None = None,
) -> int:
    """Writes every document of path to output as a JSON line; returns their count.
    workers=1 dumps in this process, more on a process pool; a scheduler address
    dumps on that Dask cluster instead."""
    ranges = split(path, chunk_bytes)
    written = 0

    def drain(results: Iterator[tuple[tuple[int, int], tuple[bytes, int]]]) -> None:
        nonlocal written
        for (start, end), (lines, count) in results:
            output.write(lines)
            written += count
            if progress is not None:
                progress.add(count, end - start)

    if scheduler is not None:
        # Imported only here: a dump on one machine needs no Dask.
        distributed = importlib.import_module("distributed")
        with distributed.Client(scheduler) as client:
            # The workers import this file from the copy sent to them, as they
            # need it when it is imported as a module rather than run.
            client.upload_file(__file__)
            slots = sum(client.nthreads().values()) or 1
            # pure=False: each call reads the file afresh, nothing to share by key.
            drain(in_order(lambda *call: client.submit(*call, pure=False), path, ranges, 2 * slots))
    elif workers > 1:
        pool = ProcessPoolExecutor(workers)
        try:
            drain(in_order(pool.submit, path, ranges, 2 * workers))
        finally:
            # After a failure, the ranges not yet started are dropped, not run.
            pool.shutdown(cancel_futures=True)
    else:
        drain(in_order(here, path, ranges, 1))
    if progress is not None:
        progress.finish()
    return written


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("path", help="a .bson file as mongodump writes it")
    parser.add_argument("-o", "--output", help="the JSON lines file (default: standard output)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, default=os.cpu_count() or 1, help="processes (default: one per CPU)")
    where.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler, such as tcp://10.0.0.5:8786")
    parser.add_argument(
        "--chunk-bytes", type=int, default=DEFAULT_CHUNK_BYTES, help="bytes of BSON per range (default 4 MiB)"
    )
    parser.add_argument("--progress", action="store_true", help="show documents done on standard error")
    options = parser.parse_args(argv)
    if options.workers < 1 or options.chunk_bytes < 1:
        parser.error("--workers and --chunk-bytes must be at least 1")

    try:
        progress = Progress(sys.stderr, os.path.getsize(options.path)) if options.progress else None
        if options.output is None:
            dump(options.path, sys.stdout.buffer, **settings(options), progress=progress)
        else:
            with open(options.output, "wb") as output:
                dump(options.path, output, **settings(options), progress=progress)
    except (OSError, DumpError) as error:
        print(f"parallel_dump: {error}", file=sys.stderr)
        return 1
    return 0


def settings(options: argparse.Namespace) -> dict[str, Any]:
    return {"workers": options.workers, "scheduler": options.scheduler, "chunk_bytes": options.chunk_bytes}


if __name__ == "__main__":
    sys.exit(main())
