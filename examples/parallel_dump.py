"""Dump a collection that mongodump wrote (a .bson or .bson.gz file) to JSON lines, in parallel.

    python examples/parallel_dump.py                      a sample collection, made here
    python examples/parallel_dump.py orders.bson -o orders.json --workers 4 --progress
    python examples/parallel_dump.py orders.bson.gz -o orders.json
    mongodump -d shop -c orders --out - | python examples/parallel_dump.py - -o orders.json
    python examples/parallel_dump.py orders.bson -o orders.json --scheduler tcp://10.0.0.5:8786

Every BSON type is written as bson.json_util.dumps writes it (relaxed mode), so
that json_util.loads reads back the document that was dumped; date-times and
ObjectIds are tevo's text, which differs from json_util's only for date-times
before 1970 (text, not a number of milliseconds).

A plain file is split into batches of whole documents by their length prefixes;
each worker reads its own batch, decodes and encodes it with orjson and tevo and
writes its lines to a part file beside the output, which the parent joins in
file order. A gzip file or standard input is read by the parent, which hands
the workers the bytes of each batch. With --scheduler the batches run on a Dask
distributed cluster, whose workers must see a plain file at the same path.

The output appears only once the whole dump has succeeded: it is written to a
temporary file beside it and renamed into place. After damage, an error or
Ctrl-C nothing is left behind and an existing output is unchanged.

Needs pymongo and orjson (`pip install '.[examples]'` from a clone), and
dask[distributed] for --scheduler (`python -m pip install -U 'pip>=25.1' && python -m pip install --group integrations`).
"""

import argparse
import base64
import bisect
import collections
import contextlib
import datetime as dt
import gc
import gzip
import importlib
import io
import math
import os
import random
import re
import shutil
import signal
import stat
import struct
import sys
import tempfile
import time
import uuid
import warnings
import zlib
from collections.abc import Callable, Iterator
from concurrent.futures import ProcessPoolExecutor
from concurrent.futures.process import BrokenProcessPool
from typing import IO, Any, NamedTuple, Protocol

try:
    import bson
    import orjson
    from bson import json_util
    from bson.codec_options import CodecOptions, DatetimeConversion

    import tevo
except ImportError as missing:
    if __name__ != "__main__":
        raise
    sys.exit(f"parallel_dump: {missing.name} is not installed; from a clone: pip install '.[examples]'")

# Dates outside datetime's years come back as bson.DatetimeMS instead of
# failing the whole batch; json_util writes those. Decoding with them costs a
# third more than with the default options, so a batch is decoded with these
# only when the default options fail.
CODEC_OPTIONS: CodecOptions[dict[str, Any]] = CodecOptions(datetime_conversion=DatetimeConversion.DATETIME_AUTO)
# orjson would write date-times itself, and str and int subclasses (bson.Code,
# bson.Int64) as plain text and numbers: every one of those goes to the hook.
ORJSON_OPTIONS = orjson.OPT_PASSTHROUGH_DATETIME | orjson.OPT_PASSTHROUGH_SUBCLASS | orjson.OPT_APPEND_NEWLINE
# Each batch holds at least one document; a larger batch costs fewer round
# trips, a smaller one balances the workers better near the end and holds
# less in memory: its documents decoded take about twenty times its bytes.
DEFAULT_CHUNK_BYTES = 1 << 20
# The largest document a MongoDB server stores, with its internal slack: a
# longer length prefix is damage, not a document to wait for.
MAX_DOCUMENT_BYTES = 16 * 1024 * 1024 + 16 * 1024
READ_BYTES = 1 << 20
# A document's length prefix. (A format, not a struct.Struct: Dask pickles this
# module's globals by value when the script runs as __main__, and a Struct does
# not pickle.)
LENGTH = "<i"
GZIP_MAGIC = b"\x1f\x8b"
# Standard input, in place of a file name.
STDIN = "-"
# A shell's status for a process that Ctrl-C stopped: 128 + SIGINT.
INTERRUPTED_STATUS = 130
SAMPLE_DOCUMENTS = 100_000


class DumpError(Exception):
    """The input is not a sequence of BSON documents, or a document cannot be written."""


# --- Writing one document ------------------------------------------------------------


_COEFFICIENT_BITS = (1 << 49) - 1
_LOW_BITS = (1 << 64) - 1
_MAX_COEFFICIENT = 10**34 - 1


def decimal_text(value: bson.Decimal128) -> str:
    """str(value), read from its bits: str() goes through decimal.Decimal and
    costs five times as much. The finite values in their canonical encoding,
    as a server stores them; the rest (infinities, NaNs, coefficients out of
    range) through str()."""
    bits = int.from_bytes(value.bid, "little")
    high = bits >> 64
    if (high >> 61) & 3 == 3:
        return str(value)
    coefficient = ((high & _COEFFICIENT_BITS) << 64) | (bits & _LOW_BITS)
    if coefficient > _MAX_COEFFICIENT:
        return str(value)
    exponent = ((high >> 49) & 0x3FFF) - 6176
    digits = str(coefficient)
    sign = "-" if high >> 63 else ""
    if exponent == 0:
        return sign + digits
    adjusted = exponent + len(digits) - 1
    if exponent < 0 and adjusted >= -6:
        point = len(digits) + exponent
        if point > 0:
            return f"{sign}{digits[:point]}.{digits[point:]}"
        return f"{sign}0.{'0' * -point}{digits}"
    mantissa = digits if len(digits) == 1 else f"{digits[0]}.{digits[1:]}"
    return f"{sign}{mantissa}E{adjusted:+d}"


def _decimal(value: bson.Decimal128) -> dict[str, str]:
    return {"$numberDecimal": decimal_text(value)}


def _binary(value: bytes) -> dict[str, dict[str, str]]:
    # A subtype 0 Binary decodes as bytes; every other subtype as bson.Binary.
    subtype = getattr(value, "subtype", 0)
    return {"$binary": {"base64": base64.b64encode(value).decode(), "subType": f"{subtype:02x}"}}


# The BSON types a decoded document holds that orjson does not write itself,
# by exact type: a dictionary lookup, where trying tevo first would cost a
# TypeError per value. tevo writes the date-times and ObjectIds; json_util the
# rare types.
WRITERS: dict[type, Callable[[Any], object]] = {
    bson.ObjectId: tevo.serialize,
    dt.datetime: tevo.serialize,
    bson.Decimal128: _decimal,
    bson.Int64: int,
    bytes: _binary,
    bson.Binary: _binary,
    bson.Code: json_util.default,
    bson.DBRef: json_util.default,
    bson.Regex: json_util.default,
    bson.Timestamp: json_util.default,
    bson.MinKey: json_util.default,
    bson.MaxKey: json_util.default,
    bson.DatetimeMS: json_util.default,
}


def extended_json(value: object) -> object:
    """orjson's hook: the writer for the value's exact type, else tevo, else
    json_util. (No JSONOptions here: they fail to unpickle, and Dask pickles
    this function's globals when the script runs as __main__.)"""
    writer = WRITERS.get(type(value))
    if writer is not None:
        return writer(value)
    try:
        return tevo.serialize(value)
    except TypeError:
        if isinstance(value, dt.datetime):
            raise
        return json_util.default(value)


def encode(document: dict[str, Any]) -> bytes:
    """One JSON line. A module-level function, so that a worker unpickles it by
    name: a functools.partial of orjson.dumps fails once pickled."""
    return orjson.dumps(mend(document), default=extended_json, option=ORJSON_OPTIONS)


# Values that orjson and tevo would write so that they do not read back, found
# in the raw bytes so that ordinary documents cost two regular expression scans
# per batch: a double (type 1) whose exponent bits are all set (NaN and the
# infinities, which orjson writes as null), and a date-time (type 9) before
# the year 1000 (tevo writes the year without its leading zeros, which
# json_util does not read). A match is only a suspect; mend decides. Each
# pattern starts with its type byte: a literal, which re searches fast, where
# one pattern for both would test every byte.
SUSPECTS = [
    re.compile(rb"\x01[^\x00]*\x00[\x00-\xff]{6}[\xf0-\xff][\x7f\xff]"),
    re.compile(rb"\x09[^\x00]*\x00[\x00-\xff]{5}[\x00-\xe4]\xff\xff"),
]


def _mended(value: Any) -> Any:
    if type(value) is float:
        return value if math.isfinite(value) else json_util.default(value)
    if type(value) is dt.datetime:
        return value if value.year >= 1000 else json_util.default(value)
    return mend(value)


def mend(value: Any) -> Any:
    """value with each non-finite double and each date-time before the year
    1000, in its dicts and lists, replaced by json_util's form; changed in place."""
    if type(value) is dict:
        for key, item in value.items():
            value[key] = _mended(item)
    elif type(value) is list:
        for index, item in enumerate(value):
            value[index] = _mended(item)
    return value


# --- A batch of documents ------------------------------------------------------------


class Damage(NamedTuple):
    """Where the input stops being BSON, and what is wrong there."""

    offset: int
    message: str


class Done(NamedTuple):
    """What a batch gave: its lines (unless a worker wrote them to a part file),
    how many documents they are, and the damage that ended it early, if any."""

    lines: bytes | None
    written: int
    damage: Damage | None


def starts_of(data: bytes) -> list[int]:
    """The offsets of the documents in data, a batch of whole documents."""
    starts = []
    at = 0
    while at + 4 <= len(data):
        starts.append(at)
        length = struct.unpack_from(LENGTH, data, at)[0]
        if length < 5:
            break
        at += length
    return starts


def encode_batch(data: bytes, offset: int) -> Done:
    """The JSON lines of the documents in data, a batch of whole documents
    found at byte offset of the input, up to the first that is damaged."""
    # Decoded documents are trees, never cycles: the cyclic collector would
    # only walk the batch's objects again and again as they pile up.
    collecting = gc.isenabled()
    gc.disable()
    in_batch.append(True)
    try:
        done = _encode_batch(data, offset)
    finally:
        in_batch.pop()
        if collecting:
            gc.enable()
    check_interrupt()
    return done


def quiet_interrupts(unraisable: Any) -> None:
    """The KeyboardInterrupt of a signal handler that ran where Python ignores
    exceptions (a Dask future's __del__): check_interrupt raises it again, so
    it needs no traceback here."""
    if not (received and isinstance(unraisable.exc_value, KeyboardInterrupt)):
        sys.__unraisablehook__(unraisable)


def check_interrupt() -> None:
    """Raises the KeyboardInterrupt of a signal whose handler's own was
    swallowed: deferred in a batch, or raised where Python ignores exceptions
    (a __del__, such as a Dask future's)."""
    if received and not in_batch and os.getpid() in dumping:
        raise KeyboardInterrupt


def _encode_batch(data: bytes, offset: int) -> Done:
    damage = None
    try:
        documents = bson.decode_all(data)
    except bson.errors.InvalidBSON:
        documents = None
    if documents is None:
        try:
            documents = bson.decode_all(data, CODEC_OPTIONS)
        except bson.errors.InvalidBSON:
            documents = None
    if documents is None:
        # Again one at a time, to keep the sound ones and say where it broke.
        documents = []
        for at in starts_of(data):
            try:
                documents.append(bson.decode(data[at : at + struct.unpack_from(LENGTH, data, at)[0]], CODEC_OPTIONS))
            except bson.errors.InvalidBSON as error:
                damage = Damage(offset + at, f"the document at byte {offset + at} is not valid BSON: {error}")
                break
    suspects = [match.start() for pattern in SUSPECTS for match in pattern.finditer(data)]
    if suspects:
        starts = starts_of(data)
        for index in sorted({bisect.bisect_right(starts, at) - 1 for at in suspects}):
            if index < len(documents):
                mend(documents[index])
    dumps, hook, options = orjson.dumps, extended_json, ORJSON_OPTIONS
    try:
        lines = b"".join([dumps(document, default=hook, option=options) for document in documents])
    except (TypeError, ValueError) as error:
        interrupted(error)
        # Find the one that failed, and keep those before it.
        done = []
        for index, document in enumerate(documents):
            try:
                done.append(dumps(document, default=hook, option=options))
            except (TypeError, ValueError) as error:
                interrupted(error)
                deeper = deep(document)
                if deeper is not None:
                    done.append(deeper)
                    continue
                at = offset + starts_of(data)[index]
                return Done(b"".join(done), index, Damage(at, f"the document at byte {at} cannot be written: {error}"))
        lines = b"".join(done)
    return Done(lines, len(documents), damage)


def deep(document: dict[str, Any]) -> bytes | None:
    """json_util's line for a document nested deeper than orjson goes (254
    levels; a server stores at most 100), or None if it cannot write it either."""
    try:
        return json_util.dumps(document, separators=(",", ":")).encode() + b"\n"
    except (RecursionError, TypeError, ValueError):
        return None


def interrupted(error: Exception) -> None:
    """orjson hands an exception raised in the hook back as the cause of its
    own TypeError, a KeyboardInterrupt included: that one goes on as itself."""
    cause = error.__cause__
    if cause is not None and not isinstance(cause, Exception):
        raise cause


def dump_batch(source: str | bytes, start: int, end: int, part: str | None) -> Done:
    """The documents in bytes [start, end) of the input: source is the file's
    path, or the bytes themselves. With a part path, the lines go there and
    not back to the caller."""
    if isinstance(source, str):
        with open(source, "rb") as file:
            file.seek(start)
            data = file.read(end - start)
        if len(data) != end - start:
            return Done(b"", 0, Damage(start + len(data), f"the file changed: it ends at byte {start + len(data)}"))
    else:
        data = source
    done = encode_batch(data, start)
    if part is None:
        return done
    with open(part, "wb") as file:
        file.write(done.lines or b"")
    return Done(None, done.written, done.damage)


# What CPython 3.15 says in a worker that formats a traceback (for an error to
# send back) through a function of the script run as __main__, which the
# worker imported as __mp_main__ without a loader: the interpreter's, not ours.
NO_LOADER_WARNING = "Module globals is missing a __spec__.loader"


def start_worker() -> None:
    """A pool worker's start: Ctrl-C reaches the whole process group, and the
    parent alone answers it, shutting the workers down. A kill (SIGTERM) to
    the group ends the workers as it ends the forkserver that started them
    (CPython 3.14's default), which would otherwise leave them waiting for
    work that never comes."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    warnings.filterwarnings("ignore", NO_LOADER_WARNING, DeprecationWarning)


# --- Reading the input ---------------------------------------------------------------


class Batch(NamedTuple):
    """Bytes [start, end) of the input, whole documents; data holds them when
    the input is a stream, which the workers cannot read themselves."""

    start: int
    end: int
    data: bytes | None


def _not_bson(head: bytes, offset: int, length: int, why: str) -> str:
    if offset:
        return f"not BSON at byte {offset}: {why}"
    message = f"not BSON: the first document's length is {length} bytes, {why}"
    text = head.lstrip()[:1]
    if text in (b"{", b"["):
        message += " (it starts like JSON text)"
    return message


def split(read: Callable[[int], bytes], chunk_bytes: int, keep: bool) -> Iterator[Batch | Damage]:
    """Batches of whole documents, about chunk_bytes each, found from the
    documents' length prefixes without decoding them, read by blocks; then,
    where the input stops being a sequence of documents, its Damage. keep: the
    batches carry their bytes."""
    buffer = bytearray()
    base = 0  # the input's byte at buffer[0]
    start = at = 0  # the batch's first byte; the next document's
    ended = False
    broken = ""  # why a compressed stream ended early
    unpack = struct.Struct(LENGTH).unpack_from

    def fill(upto: int) -> bool:
        """Reads until the buffer holds the input up to byte upto; False at its end first."""
        nonlocal ended, broken
        while base + len(buffer) < upto and not ended:
            try:
                block = read(max(READ_BYTES, upto - base - len(buffer)))
            except GzipDamage as error:
                block, broken = b"", str(error)
            if block:
                buffer.extend(block)
            else:
                ended = True
        return base + len(buffer) >= upto

    def batch() -> Batch:
        nonlocal base, start
        data = bytes(buffer[start - base : at - base]) if keep else None
        done = Batch(start, at, data)
        del buffer[: at - base]
        base = start = at
        return done

    while True:
        end = base + len(buffer)
        # The common case, without a call per document: lengths within the buffer.
        while at + 4 <= end:
            length = unpack(buffer, at - base)[0]
            if length < 5 or length > MAX_DOCUMENT_BYTES or at + length > end:
                break
            at += length
            if at - start >= chunk_bytes:
                break
        if at - start >= chunk_bytes:
            yield batch()
            continue
        if not fill(at + 4):
            if at > start:
                yield batch()
            left = base + len(buffer) - at
            if broken:
                yield Damage(at, f"the gzip data is damaged after byte {at} of BSON: {broken}")
            elif left:
                head = bytes(buffer[at - base : at - base + 4])
                yield Damage(at, f"{left} stray bytes at byte {at}, too few for a BSON document: {head!r}")
            return
        length = unpack(buffer, at - base)[0]
        if length < 5 or length > MAX_DOCUMENT_BYTES:
            if at > start:
                yield batch()
            head = bytes(buffer[at - base : at - base + 64])
            limit = "too short" if length < 5 else f"more than the {MAX_DOCUMENT_BYTES} a BSON document may hold"
            why = f"{limit}" if at == 0 else f"a document cannot be {length} bytes long ({limit})"
            yield Damage(at, _not_bson(head, at, length, why))
            return
        if not fill(at + length):
            if at > start:
                yield batch()
            left = base + len(buffer) - at
            if broken:
                yield Damage(at, f"the gzip data is damaged after byte {at} of BSON: {broken}")
                return
            yield Damage(
                at,
                f"truncated: the document at byte {at} is {length} bytes long, "
                f"but the input ends {left} bytes after its start",
            )
            return


class Input(NamedTuple):
    """What to dump: a plain file the workers read themselves, or a stream."""

    name: str
    path: str | None  # a plain file's
    stream: io.BufferedIOBase | None
    size: int | None  # bytes on disk, for the progress
    what: str  # how messages describe it


class _Rejoined(io.RawIOBase):
    """A stream whose first bytes were already read, for the gzip reader."""

    def __init__(self, head: bytes, rest: IO[bytes]):
        self.head = head
        self.rest = rest

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        if self.head:
            size = min(len(buffer), len(self.head))
            buffer[:size] = self.head[:size]
            self.head = self.head[size:]
            return size
        data = self.rest.read(len(buffer))
        buffer[: len(data)] = data
        return len(data)


def open_input(name: str, stack: contextlib.ExitStack) -> Input:
    """The input by its contents: gzip data (mongodump --gzip) is read through
    a decompressor, whatever the file is called."""
    if name == STDIN:
        return stream_input("standard input", sys.stdin.buffer, stack)
    file = stack.enter_context(open(name, "rb"))
    if not stat.S_ISREG(os.fstat(file.fileno()).st_mode):
        # A named pipe or a device: read once, in order, like standard input.
        return stream_input(name, file, stack)
    size = os.fstat(file.fileno()).st_size
    if file.read(2) == GZIP_MAGIC:
        file.seek(0)
        return Input(name, None, stack.enter_context(gzip.GzipFile(fileobj=file, mode="rb")), None, "gzip data")
    return Input(name, name, None, size, "")


def stream_input(name: str, stream: IO[bytes], stack: contextlib.ExitStack) -> Input:
    head = stream.read(2)
    if head == GZIP_MAGIC:
        unzipped = stack.enter_context(gzip.GzipFile(fileobj=_Rejoined(head, stream), mode="rb"))
        return Input(name, None, unzipped, None, "gzip data")
    return Input(name, None, io.BufferedReader(_Rejoined(head, stream)), None, "")


def read_guarded(source: Input) -> Callable[[int], bytes]:
    """The stream's read, with a damaged gzip stream as DumpError."""
    assert source.stream is not None
    # read1: what a damaged gzip stream gave before the damage comes out first.
    read = source.stream.read1

    def guarded(size: int) -> bytes:
        try:
            return read(size)
        except (EOFError, zlib.error, gzip.BadGzipFile) as error:
            raise GzipDamage(str(error) or type(error).__name__) from None

    return guarded


class GzipDamage(Exception):
    pass


# --- Running the batches -------------------------------------------------------------


class Pending(Protocol):
    """What concurrent.futures and Dask both hand back for a submitted call."""

    def result(self) -> Done: ...

    def cancel(self) -> bool: ...


class Here:
    """A batch dumped in this process, as if it had been submitted."""

    def __init__(self, value: Done):
        self.value = value

    def result(self) -> Done:
        return self.value

    def cancel(self) -> bool:
        return False


def here(function: Callable[..., Done], *args: Any) -> Here:
    return Here(function(*args))


class Output:
    """Where the lines go, in file order: a file object, and for the pool's
    workers a folder of part files that are moved into it one by one."""

    def __init__(self, file: IO[bytes], parts: str | None):
        self.file = file
        self.parts = parts

    def part(self, index: int) -> str | None:
        return None if self.parts is None else os.path.join(self.parts, f"{index:09d}.json")

    def add(self, done: Done, part: str | None) -> None:
        if done.lines is not None:
            self.file.write(done.lines)
        elif part is not None:
            append_file(part, self.file)
            os.unlink(part)


def append_file(path: str, output: IO[bytes]) -> None:
    """path's bytes at the end of output: copied by the kernel where it can."""
    output.flush()
    with open(path, "rb") as source:
        size = os.fstat(source.fileno()).st_size
        sent = 0
        try:
            copy = os.copy_file_range  # Linux
            target = output.fileno()
            while sent < size:
                count = copy(source.fileno(), target, size - sent)
                if count == 0:
                    break
                sent += count
        except (AttributeError, OSError):
            # No such call, not files on one file system, or no file at all.
            pass
        if sent < size:
            source.seek(sent)
            shutil.copyfileobj(source, output, READ_BYTES)


class Progress:
    """Documents and bytes done, on a stream (standard error), at most a few times
    a second: in place on a terminal, one line at a time otherwise."""

    def __init__(self, stream: IO[str], total_bytes: int | None, interval: float = 0.5):
        self.stream = stream
        self.total_bytes = total_bytes
        self.interval = interval
        self.in_place = stream.isatty()
        self.started = self.shown = time.monotonic()
        self.documents = self.bytes = 0
        self.last = -1  # the documents shown last

    def add(self, documents: int, size: int) -> None:
        self.documents += documents
        self.bytes += size
        now = time.monotonic()
        if now - self.shown >= self.interval:
            self.shown = now
            self.show(now)

    def finish(self) -> None:
        if self.last != self.documents:
            self.show(time.monotonic())
        if self.in_place:
            self.stream.write("\n")
            self.stream.flush()

    def show(self, now: float) -> None:
        elapsed = max(now - self.started, 1e-9)
        self.last = self.documents
        if self.total_bytes is None:
            done = f"{self.bytes / 1e6:,.1f} MB of BSON"
        else:
            share = min(self.bytes / self.total_bytes, 1.0) if self.total_bytes else 1.0
            done = f"{share:.0%} of {self.total_bytes / 1e6:,.1f} MB"
        text = f"{self.documents:,} documents, {done} in {elapsed:.1f} s ({self.documents / elapsed:,.0f} documents/s)"
        # On a terminal each line overwrites the last; a log keeps them all.
        self.stream.write("\r" + text if self.in_place else text + "\n")
        self.stream.flush()


class Result(NamedTuple):
    """A dump's end: the documents written, and the damage that stopped it, if any."""

    written: int
    damage: Damage | None


def run(
    source: Input,
    output: Output,
    submit: Callable[..., Pending],
    window: int,
    chunk_bytes: int,
    progress: Progress | None,
) -> Result:
    """Every batch of the input through submit, at most window at a time, its
    lines added to output in file order; stops at the first damage."""
    if source.path is not None:
        file = open(source.path, "rb")
        batches = split(file.read, chunk_bytes, keep=submit is here)
    else:
        file = None
        batches = split(read_guarded(source), chunk_bytes, keep=True)
    pending: collections.deque[tuple[Batch, str | None, Pending]] = collections.deque()
    written = 0
    damage = None
    broken = None  # where the input stops being documents: after every batch before it
    index = 0

    def settle() -> Damage | None:
        nonlocal written
        batch, part, future = pending.popleft()
        done = future.result()
        check_interrupt()
        output.add(done, part)
        written += done.written
        if progress is not None:
            progress.add(done.written, batch.end - batch.start)
        return done.damage

    try:
        for item in batches:
            check_interrupt()
            if isinstance(item, Damage):
                broken = item
                break
            part = output.part(index)
            index += 1
            task = item.data if item.data is not None else source.path
            pending.append((item, part, submit(dump_batch, task, item.start, item.end, part)))
            if len(pending) >= window:
                damage = settle()
                if damage is not None:
                    break
        while pending and damage is None:
            damage = settle()
        if damage is None and broken is not None:
            damage = broken
    finally:
        for _, _, future in pending:
            future.cancel()
        if file is not None:
            file.close()
    if progress is not None:
        progress.finish()
    return Result(written, damage)


def available_cpus() -> int:
    """The CPUs this process may run on, which taskset or a container may limit."""
    if sys.version_info >= (3, 13):
        return os.process_cpu_count() or 1
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def dump(
    name: str,
    output: IO[bytes],
    *,
    workers: int = 1,
    scheduler: str | None = None,
    chunk_bytes: int = DEFAULT_CHUNK_BYTES,
    progress: Progress | None = None,
    parts_in: str | None = None,
) -> Result:
    """Writes every document of the input (a file's path, or - for standard
    input) to output as a JSON line, in file order, up to any damage, which
    the result describes. workers=1 dumps in this process, more on a process
    pool whose workers write part files in the folder parts_in (default: the
    system's temporary folder); a scheduler address dumps on that Dask
    cluster instead."""
    with contextlib.ExitStack() as stack:
        source = open_input(name, stack)
        if progress is not None and progress.total_bytes is None:
            progress.total_bytes = source.size
        written, damage = dump_input(source, output, workers, scheduler, chunk_bytes, progress, parts_in)
    if damage is not None:
        what = f" ({source.what})" if source.what else ""
        damage = Damage(damage.offset, f"{source.name}{what}: {damage.message}")
    return Result(written, damage)


def dump_input(
    source: Input,
    output: IO[bytes],
    workers: int,
    scheduler: str | None,
    chunk_bytes: int,
    progress: Progress | None,
    parts_in: str | None,
) -> Result:
    if scheduler is not None:
        # Imported only here: a dump on one machine needs no Dask.
        distributed = importlib.import_module("distributed")
        with distributed.Client(scheduler) as client:
            # The workers import this file from the copy sent to them, as they
            # need it when it is imported as a module rather than run.
            client.upload_file(__file__)
            slots = sum(client.nthreads().values()) or 1
            # pure=False: each call reads the file afresh, nothing to share by key.
            return run(
                source,
                Output(output, None),
                lambda *call: client.submit(*call, pure=False),
                2 * slots,
                chunk_bytes,
                progress,
            )
    if workers == 1:
        return run(source, Output(output, None), here, 1, chunk_bytes, progress)
    with tempfile.TemporaryDirectory(prefix=".parallel_dump-", suffix=".parts", dir=parts_in) as parts:
        try:
            pool = ProcessPoolExecutor(workers, initializer=start_worker)
        except ValueError as error:  # more than Windows allows
            raise DumpError(f"{workers} workers: {error}") from None
        try:
            return run(source, Output(output, parts), pool.submit, 2 * workers, chunk_bytes, progress)
        finally:
            # After damage or a failure, the batches not yet started are dropped, not run.
            pool.shutdown(cancel_futures=True)


# --- The sample collection -----------------------------------------------------------

WORDS = "order shipped returned gift express fragile priority bulk café naïve Straße 東京 größe".split()
CITIES = ["Berlin", "Pune", "Austin", "Lyon", "München", "Łódź", "São Paulo", "Zürich", "Kraków", "Malmö"]
ZONES = [dt.timezone.utc, dt.timezone(dt.timedelta(hours=5, minutes=30)), dt.timezone(dt.timedelta(hours=-4))]


def sample_documents(count: int, seed: int = 2021) -> Iterator[dict[str, Any]]:
    """Orders as a shop's collection holds them: ObjectIds at several depths,
    naive and aware date-times, Decimal128 prices, Int64 counters, arrays,
    non-ASCII text and, now and then, a UUID. Seeded: the same every time."""
    rng = random.Random(seed)
    start = dt.datetime(2019, 1, 1)
    for number in range(count):
        placed = start + dt.timedelta(seconds=rng.randrange(5 * 365 * 86400), milliseconds=rng.randrange(1000))
        items = [
            {
                "sku": bson.ObjectId(rng.randbytes(12)),
                "name": f"{rng.choice(WORDS)} {rng.choice(WORDS)}",
                "quantity": rng.randrange(1, 9),
                "price": bson.Decimal128(f"{rng.randrange(100, 100_000) / 100:.2f}"),
            }
            for _ in range(rng.randrange(1, 4))
        ]
        document: dict[str, Any] = {
            "_id": bson.ObjectId(rng.randbytes(12)),
            "number": bson.Int64(10**12 + number),
            "customer": {
                "_id": bson.ObjectId(rng.randbytes(12)),
                "name": f"{rng.choice(CITIES)} {rng.choice(WORDS)}",
                "address": {"city": rng.choice(CITIES), "postcode": f"{rng.randrange(10**5):05d}"},
                "since": placed - dt.timedelta(days=rng.randrange(2000)),
            },
            "placed": placed,
            "updated": (placed + dt.timedelta(hours=rng.randrange(1, 72))).replace(tzinfo=rng.choice(ZONES)),
            "status": rng.choice(["placed", "paid", "shipped", "delivered", "returned"]),
            "items": items,
            "total": bson.Decimal128(f"{rng.randrange(100, 1_000_000) / 100:.2f}"),
            "tags": rng.sample(WORDS, rng.randrange(0, 4)),
            "history": [
                {"at": placed + dt.timedelta(minutes=10 * step), "by": bson.ObjectId(rng.randbytes(12)), "step": step}
                for step in range(rng.randrange(1, 4))
            ],
            "views": bson.Int64(rng.randrange(10**9)),
            "rating": round(rng.random() * 5, 2),
            "gift": rng.random() < 0.1,
            "note": None if rng.random() < 0.7 else "Bitte nicht knicken — ありがとう",
        }
        if rng.random() < 0.05:
            document["tracking"] = bson.Binary.from_uuid(uuid.UUID(bytes=rng.randbytes(16), version=4))
        yield document


def write_sample(path: str, count: int = SAMPLE_DOCUMENTS) -> None:
    """A mongodump-style file of count sample orders."""
    with open(path, "wb") as file:
        for document in sample_documents(count):
            file.write(bson.encode(document))


# --- The command line ----------------------------------------------------------------


def same_file(name: str, output: str) -> bool:
    """Whether output is the input (a path, or standard input redirected from it)."""
    try:
        if name == STDIN:
            return os.path.samestat(os.fstat(sys.stdin.fileno()), os.stat(output))
        return os.path.samefile(name, output)
    except (OSError, ValueError):
        return False


def special(output: str) -> bool:
    """Whether output exists and is no regular file (/dev/null, a named pipe)."""
    try:
        return not stat.S_ISREG(os.stat(output).st_mode) and not os.path.isdir(output)
    except OSError:
        return False


def temporary_output(output: str, stack: contextlib.ExitStack) -> tuple[IO[bytes], str]:
    """A new file beside output (beside the file a symbolic link names),
    removed on the way out unless renamed."""
    target = os.path.realpath(output)
    handle, path = tempfile.mkstemp(prefix=f".{os.path.basename(target)}.", suffix=".tmp", dir=os.path.dirname(target))
    # mkstemp's file is private (0600); the output keeps the mode it had, or
    # gets a new file's usual mode.
    try:
        mode = stat.S_IMODE(os.stat(target).st_mode)
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    if hasattr(os, "fchmod"):  # not on Windows before 3.13
        os.fchmod(handle, mode)

    def remove() -> None:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(path)

    stack.callback(remove)
    return stack.enter_context(os.fdopen(handle, "wb")), path


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument(
        "path",
        nargs="?",
        help="a .bson or .bson.gz file as mongodump writes it, or - for standard input "
        f"(default: a sample of {SAMPLE_DOCUMENTS:,} orders, made in a temporary folder, with --progress)",
    )
    parser.add_argument("-o", "--output", help="the JSON lines file (default: standard output)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, help="processes (default: one per CPU this process may use)")
    where.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler, such as tcp://10.0.0.5:8786")
    parser.add_argument(
        "--chunk-bytes", type=int, default=DEFAULT_CHUNK_BYTES, help="bytes of BSON per batch (default 1 MiB)"
    )
    parser.add_argument("--progress", action="store_true", help="show documents done on standard error")
    parser.add_argument(
        "--sample-size",
        type=int,
        default=SAMPLE_DOCUMENTS,
        metavar="N",
        help=f"orders in the sample made when no input is given (default {SAMPLE_DOCUMENTS:,})",
    )
    parser.add_argument(
        "--keep-sound-part",
        action="store_true",
        help="on damage, write the documents before it, report where it is and exit with status 1",
    )
    options = parser.parse_args(argv)
    workers = available_cpus() if options.workers is None else options.workers
    if workers < 1 or options.chunk_bytes < 1 or options.sample_size < 1:
        parser.error("--workers, --chunk-bytes and --sample-size must be at least 1")
    received.clear()
    dumping.clear()
    dumping.append(os.getpid())
    signal.signal(signal.SIGINT, interrupt)
    signal.signal(signal.SIGTERM, interrupt)
    sys.unraisablehook = quiet_interrupts
    try:
        return dump_command(options, workers)
    except KeyboardInterrupt:
        after = "nothing written" if options.output is not None else "standard output is incomplete"
        how = "interrupted" if received[-1:] != [signal.SIGTERM] else "terminated"
        print(f"parallel_dump: {how}; {after}", file=sys.stderr)
        return 128 + received[-1] if received else INTERRUPTED_STATUS


# The signals that stopped the dump, and the process that answers them.
received: list[int] = []
dumping: list[int] = []
# Whether this process is inside a batch, where an exception raised by a
# signal handler could be taken for damage: bson's decoder turns an exception
# raised in a callback (such as ObjectId's constructor) into InvalidBSON.
in_batch: list[bool] = []


def interrupt(signum: int, frame: object) -> None:
    """Ctrl-C or a polite kill, once: the clean-up it starts (the pool's
    shutdown, the temporary files) must not be interrupted in turn."""
    if os.getpid() not in dumping:
        # A forked worker before its start: the parent answers.
        return
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    received.append(signum)
    if not in_batch:
        raise KeyboardInterrupt


def dump_command(options: argparse.Namespace, workers: int) -> int:
    settings = {"workers": workers, "scheduler": options.scheduler, "chunk_bytes": options.chunk_bytes}
    name = options.path
    try:
        with contextlib.ExitStack() as stack:
            if name is None:
                folder = stack.enter_context(tempfile.TemporaryDirectory(prefix="parallel_dump-sample-"))
                name = os.path.join(folder, "orders.bson")
                print(f"parallel_dump: writing {options.sample_size:,} sample orders to {name}", file=sys.stderr)
                write_sample(name, options.sample_size)
                options.progress = True
            if options.output is not None and same_file(name, options.output):
                raise DumpError(f"{options.output} is the input; give another output")
            if options.output is not None and os.path.isdir(options.output):
                raise DumpError(f"{options.output} is a folder; give a file name")
            progress = Progress(sys.stderr, None) if options.progress else None
            if options.output is None:
                output, temporary = sys.stdout.buffer, None
            elif special(options.output):
                # A device or a named pipe: nothing to rename into place.
                output, temporary = stack.enter_context(open(options.output, "wb")), None
            else:
                output, temporary = temporary_output(options.output, stack)
            parts_in = None if temporary is None else os.path.dirname(temporary)
            written, damage = dump(name, output, **settings, progress=progress, parts_in=parts_in)
            if damage is not None and temporary is not None and not options.keep_sound_part:
                return report(damage, "nothing written")
            output.flush()
            if temporary is not None:
                os.replace(temporary, os.path.realpath(options.output))
            if damage is not None:
                where = options.output or "standard output"
                return report(damage, f"the {written} documents before it are in {where}")
            return 0
    except BrokenPipeError:
        # The reader of standard output left (head, less): nothing more to say,
        # and nothing for the interpreter to flush there on its way out.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except (OSError, DumpError, BrokenProcessPool) as error:
        if received:
            # The workers ended by the same kill as this process, first.
            raise KeyboardInterrupt from None
        text = str(error) if not isinstance(error, BrokenProcessPool) else f"a worker died: {error}"
        print(f"parallel_dump: {text}", file=sys.stderr)
        return 1


def report(damage: Damage, after: str) -> int:
    print(f"parallel_dump: {damage.message}; {after}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
