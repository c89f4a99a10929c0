"""examples/parallel_dump.py: a mongodump file to JSON lines on several processes
or a Dask cluster, with the same bytes as one process, every value read back by
json_util as json_util's own output reads back, and nothing half-written.

The files are made here with bson.encode, as mongodump writes a collection: the
documents one after another, each led by its length. Every way of running the
dump is held to the plainest loop over bson.decode_file_iter, and the lines are
read back with json_util to the same documents. tests/data/bson_corpus holds
the drivers' shared BSON corpus, every type and its edges.
"""

import datetime as dt
import functools
import glob
import gzip
import io
import json
import math
import os
import pickle
import resource
import signal
import subprocess
import sys
import time
import uuid

import bson
import pytest
from bson import json_util
from bson.codec_options import DatetimeConversion
from hypothesis import given
from hypothesis import strategies as st

import tevo

# The example's encoder; no glibc wheel for CPython 3.15 yet.
orjson = pytest.importorskip("orjson", reason="orjson is not installed (the examples extra)")

from examples import parallel_dump  # noqa: E402  (after the skip above)

# Run as the README runs it: a script, by its path.
SCRIPT = parallel_dump.__file__


def has_documents(path):
    """Whether a corpus file holds BSON (decimal128-6 and -7 hold only
    Extended JSON that must not parse)."""
    with open(path) as file:
        suite = json.load(file)
    return bool(suite.get("valid") or suite.get("decodeErrors"))


CORPUS = [
    path
    for path in sorted(glob.glob(os.path.join(os.path.dirname(__file__), "data", "bson_corpus", "*.json")))
    if has_documents(path)
]

READ_BACK = json_util.JSONOptions(datetime_conversion=DatetimeConversion.DATETIME_AUTO)


def collection(count):
    """Documents of every BSON type a collection may hold, of varied sizes."""
    documents = []
    for number in range(count):
        document = {
            "_id": bson.ObjectId(number.to_bytes(12, "big")),
            "number": number,
            "at": dt.datetime(2021, 1, 1) + dt.timedelta(minutes=number, milliseconds=number % 1000),
            "text": "ünïcode ✓ " * (number % 7),
        }
        kind = number % 7
        if kind == 0:
            document["before_1970"] = dt.datetime(1969, 7, 20, 20, 17, 40)
        elif kind == 1:
            # Stored aware, read back naive in UTC, as pymongo decodes by default.
            document["aware"] = dt.datetime(2021, 1, 1, 12, tzinfo=dt.timezone(dt.timedelta(hours=5, minutes=30)))
        elif kind == 2:
            document["money"] = bson.Decimal128("9.99")
            document["raw"] = bson.Binary(b"\x00\x01\x02", 0)
            document["uuid"] = bson.Binary.from_uuid(uuid.UUID(int=number))
        elif kind == 3:
            document["pattern"] = bson.Regex("^a.*", "i")
            document["oplog"] = bson.Timestamp(1_600_000_000, number)
            document["bounds"] = [bson.MinKey(), bson.MaxKey()]
        elif kind == 4:
            # Outside datetime's years: decoded as DatetimeMS, not an error.
            document["far"] = bson.DatetimeMS(-(10**15))
            document["ref"] = bson.DBRef("orders", bson.ObjectId(), "shop")
        elif kind == 5:
            # What orjson and tevo alone write so that it does not read back.
            document["odd"] = [math.nan, {"up": math.inf, "down": -math.inf}, dt.datetime(999, 12, 31)]
            document["code"] = bson.Code("function () { return x; }", {"x": 1.5})
            document["big"] = bson.Int64(2**62)
        else:
            document["nested"] = {"list": [1.5, None, True, {"deep": [dt.datetime(2000, 2, 29)]}]}
        documents.append(document)
    return documents


def encoded(documents):
    return b"".join(bson.encode(document) for document in documents)


@pytest.fixture
def bson_file(tmp_path):
    """bson_file(documents) -> the path of a file holding them as mongodump would."""

    def make(documents, name="collection.bson"):
        path = tmp_path / name
        path.write_bytes(encoded(documents))
        return str(path)

    return make


def one_loop(path):
    """The reference: every document, in order, through the example's encoder."""
    with open(path, "rb") as file:
        return lines_of(file.read())


def lines_of(data):
    return b"".join(parallel_dump.encode(d) for d in bson.decode_all(data, parallel_dump.CODEC_OPTIONS))


def dumped(path, **settings):
    sink = io.BytesIO()
    count, damage = parallel_dump.dump(path, sink, **settings)
    assert damage is None, damage
    return sink.getvalue(), count


def same(ours, theirs):
    """Equal as documents, each value of the same type: a Code is no str, a
    float no int, NaN is NaN, -0.0 is not 0.0. An int and an Int64 are one:
    json_util's relaxed mode writes both as a number."""
    if {type(ours), type(theirs)} <= {int, bson.Int64}:
        return ours == theirs
    if type(ours) is not type(theirs):
        return False
    if isinstance(ours, float):
        return (math.isnan(ours) and math.isnan(theirs)) or (ours, math.copysign(1, ours)) == (
            theirs,
            math.copysign(1, theirs),
        )
    if isinstance(ours, dict):
        return list(ours) == list(theirs) and all(same(ours[key], theirs[key]) for key in ours)
    if isinstance(ours, list):
        return len(ours) == len(theirs) and all(map(same, ours, theirs))
    if isinstance(ours, bson.Decimal128):
        # Decimal128('NaN') != itself.
        return ours.bid == theirs.bid
    if isinstance(ours, bson.Code):
        return str(ours) == str(theirs) and same(ours.scope, theirs.scope)
    return ours == theirs


def without_dates(value):
    """JSON value with every $date replaced: tevo writes those before 1970 as text."""
    if isinstance(value, dict):
        return "a date" if "$date" in value else {key: without_dates(item) for key, item in value.items()}
    if isinstance(value, list):
        return [without_dates(item) for item in value]
    return value


def test_lines_read_back_as_the_documents(bson_file):
    documents = collection(70)
    path = bson_file(documents)
    output, count = dumped(path, workers=1)
    lines = output.splitlines()
    assert count == len(lines) == len(documents)
    with open(path, "rb") as file:
        decoded = list(bson.decode_file_iter(file, parallel_dump.CODEC_OPTIONS))
    for line, document in zip(lines, decoded):
        assert same(json_util.loads(line, json_options=READ_BACK), document)


def corpus_documents(path):
    """The BSON of every document of one corpus file that pymongo decodes."""
    with open(path) as file:
        suite = json.load(file)
    found = []
    for case in suite.get("valid", []) + suite.get("decodeErrors", []):
        for key in ("canonical_bson", "degenerate_bson", "bson"):
            if key in case:
                data = bytes.fromhex(case[key])
                try:
                    bson.decode(data, parallel_dump.CODEC_OPTIONS)
                except (bson.errors.InvalidBSON, ValueError, OverflowError):
                    continue
                found.append(data)
    return found


@pytest.mark.parametrize("path", CORPUS, ids=[os.path.basename(path)[:-5] for path in CORPUS])
def test_corpus_reads_back_as_json_util_writes_it(tmp_path, path):
    documents = corpus_documents(path)
    for data in documents:
        done = parallel_dump.encode_batch(data, 0)
        assert done.damage is None and done.written == 1 and done.lines is not None
        ours = done.lines
        theirs = json_util.dumps(bson.decode(data, parallel_dump.CODEC_OPTIONS))
        assert same(json_util.loads(ours, json_options=READ_BACK), json_util.loads(theirs, json_options=READ_BACK))
        assert without_dates(orjson.loads(ours)) == without_dates(json.loads(theirs))
    # The whole file's documents in one input, through the pool: the odd
    # values are found wherever they fall in a batch.
    source = tmp_path / "corpus.bson"
    source.write_bytes(b"".join(documents))
    lines, count = dumped(str(source), workers=2, chunk_bytes=200)
    assert count == len(documents)
    assert lines == b"".join(parallel_dump.encode_batch(data, 0).lines or b"" for data in documents)


def test_far_dates_need_the_example_codec_options():
    far = bson.encode({"far": bson.DatetimeMS(-(10**15))})
    with pytest.raises(bson.errors.InvalidBSON):
        bson.decode(far)
    assert bson.decode(far, parallel_dump.CODEC_OPTIONS) == {"far": bson.DatetimeMS(-(10**15))}


def test_lines_are_tevo_text(bson_file):
    [line] = dumped(bson_file(collection(1)))[0].splitlines()
    assert orjson.loads(line)["at"] == {"$date": "2021-01-01T00:00:00Z"}
    assert orjson.loads(line)["before_1970"] == {"$date": "1969-07-20T20:17:40.000Z"}


@given(
    sign=st.integers(0, 1),
    exponent=st.integers(0, 0x2FFF),
    coefficient=st.one_of(st.integers(0, 10**34 - 1), st.integers(0, 2**113 - 1), st.integers(0, 10**6)),
)
def test_decimal_text_is_str(sign, exponent, coefficient):
    value = bson.Decimal128.from_bid(((sign << 127) | (exponent << 113) | coefficient).to_bytes(16, "little"))
    assert parallel_dump.decimal_text(value) == str(value)


@pytest.mark.parametrize(
    "value",
    [math.nan, -math.nan, math.inf, -math.inf, dt.datetime(1, 1, 1), dt.datetime(999, 12, 31, 23, 59, 59, 999000)],
    ids=["nan", "negative-nan", "inf", "-inf", "year-1", "year-999"],
)
def test_values_orjson_and_tevo_would_lose_are_mended(value):
    data = bson.encode({"a": [{"b": value}], "c": value})
    done = parallel_dump.encode_batch(data, 0)
    assert done.lines == json_util.dumps(bson.decode(data), separators=(",", ":")).encode() + b"\n"


# (document count, batch size in bytes): batches of one document each, a batch
# boundary falling inside a document, one batch for the whole file, and files
# with fewer documents than workers.
SHAPES = [
    pytest.param(0, 1000, id="empty-file"),
    pytest.param(1, 1000, id="one-document"),
    pytest.param(3, 1, id="fewer-documents-than-workers"),
    pytest.param(50, 1, id="a-batch-per-document"),
    pytest.param(50, 700, id="boundaries-inside-documents"),
    pytest.param(50, 10**9, id="one-batch"),
]


@pytest.mark.parametrize("keep", [False, True])
@pytest.mark.parametrize(("count", "chunk_bytes"), SHAPES)
def test_batches_are_whole_documents_covering_the_file(count, chunk_bytes, keep):
    documents = collection(count)
    data = encoded(documents)
    starts = {0}
    for document in documents:
        starts.add(max(starts) + len(bson.encode(document)))
    # Reads of a few bytes at a time: a length prefix split across reads.
    stream = io.BufferedReader(io.BytesIO(data), buffer_size=16)
    found = list(parallel_dump.split(lambda size: stream.read(min(size, 7)), chunk_bytes, keep))
    batches = [batch for batch in found if isinstance(batch, parallel_dump.Batch)]
    assert batches == found
    if not documents:
        assert batches == []
        return
    assert batches[0].start == 0 and batches[-1].end == len(data)
    assert all(one.end == other.start for one, other in zip(batches, batches[1:]))
    assert {point for batch in batches for point in batch[:2]} <= starts
    assert all(batch.end - batch.start >= chunk_bytes for batch in batches[:-1])
    assert all(batch.data == (data[batch.start : batch.end] if keep else None) for batch in batches)


@pytest.mark.parametrize(("count", "chunk_bytes"), SHAPES)
@pytest.mark.parametrize("workers", [1, 2, 3])
def test_process_pool_writes_what_one_loop_writes(bson_file, count, chunk_bytes, workers):
    path = bson_file(collection(count))
    output, written = dumped(path, workers=workers, chunk_bytes=chunk_bytes)
    assert output == one_loop(path)
    assert written == count


@pytest.mark.parametrize("workers", [1, 2])
@pytest.mark.parametrize("shape", ["gzip", "stdin", "gzip-stdin"])
def test_gzip_and_standard_input_give_the_plain_file_output(bson_file, tmp_path, shape, workers):
    path = bson_file(collection(40))
    with open(path, "rb") as file:
        data = file.read()
    if "gzip" in shape:
        data = gzip.compress(data)
    # Named .bson whatever it holds: known by its magic bytes.
    source = tmp_path / "other.bson"
    source.write_bytes(data)
    out = tmp_path / "out.json"
    if "stdin" in shape:
        with open(source, "rb") as stdin:
            done = run_script("-", "-o", str(out), f"--workers={workers}", "--chunk-bytes=500", stdin=stdin)
    else:
        done = run_script(str(source), "-o", str(out), f"--workers={workers}", "--chunk-bytes=500")
    assert done.returncode == 0, done.stderr.decode()
    assert out.read_bytes() == one_loop(path)


@pytest.fixture(scope="module")
def dask_cluster():
    """Two single-threaded worker processes on the loopback, started once. The
    dashboard on a free port: with none asked for, the scheduler still takes
    8787, and warns (an error here) where another run holds it."""
    distributed = pytest.importorskip(
        "distributed", reason="dask[distributed] is not installed (the integrations dependency group)"
    )
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=":0"
    ) as cluster:
        yield cluster.scheduler_address


@pytest.mark.parametrize("chunk_bytes", [1, 700, 10**9], ids=["a-batch-per-document", "inside", "one-batch"])
def test_dask_writes_what_one_loop_writes(bson_file, dask_cluster, chunk_bytes):
    # Imported here as a module, so the workers get the file from the client.
    path = bson_file(collection(40))
    output, written = dumped(path, scheduler=dask_cluster, chunk_bytes=chunk_bytes)
    assert output == one_loop(path)
    assert written == 40


# CPython 3.15's warning in a process that formats a traceback through a
# function of __mp_main__ is the interpreter's, not the script's output (the
# script's workers filter it themselves).
CHILD = [sys.executable, "-W", f"ignore:{parallel_dump.NO_LOADER_WARNING}:DeprecationWarning", SCRIPT]


def run_script(*args, **options):
    options.setdefault("capture_output", True)
    return subprocess.run([*CHILD, *args], timeout=120, **options)


@pytest.mark.parametrize("where", ["--workers=1", "--workers=2", "dask"])
def test_script_writes_what_one_loop_writes(bson_file, tmp_path, where, request):
    # Run as __main__, as a user runs it: its functions reach the pool's and
    # the cluster's processes by their own ways of pickling __main__.
    if where == "dask":
        where = f"--scheduler={request.getfixturevalue('dask_cluster')}"
    path = bson_file(collection(40))
    out = tmp_path / "out.json"
    done = run_script(path, "-o", str(out), where, "--chunk-bytes=500", "--progress")
    assert done.returncode == 0, done.stderr.decode()
    assert out.read_bytes() == one_loop(path)
    # Not a terminal: one progress line at a time, the last one the total.
    assert done.stderr.decode().splitlines()[-1].startswith("40 documents, 100% of ")
    # Nothing left beside the output.
    assert sorted(os.listdir(tmp_path)) == ["collection.bson", "out.json"]


def test_script_writes_to_standard_output(bson_file):
    path = bson_file(collection(5))
    done = run_script(path, "--workers=2")
    assert (done.returncode, done.stdout, done.stderr) == (0, one_loop(path), b"")


def test_script_without_input_dumps_a_sample(tmp_path):
    # A smaller sample than the default, which the sanitized runs of the
    # suite would take minutes over; the path is the same.
    expected = 3000
    out = tmp_path / "orders.json"
    done = run_script("-o", str(out), "--workers=2", f"--sample-size={expected}", cwd=tmp_path)
    assert done.returncode == 0, done.stderr.decode()
    lines = out.read_bytes().splitlines()
    assert len(lines) == expected
    assert done.stderr.decode().splitlines()[-1].startswith(f"{expected:,} documents, 100% of ")
    # The sample is made in a temporary folder and gone afterwards.
    assert os.listdir(tmp_path) == ["orders.json"]
    # Stored and decoded, as mongodump and pymongo would: aware date-times come back naive in UTC.
    first = bson.decode(bson.encode(next(parallel_dump.sample_documents(1))), parallel_dump.CODEC_OPTIONS)
    assert same(json_util.loads(lines[0], json_options=READ_BACK), first)


def test_progress_counts_every_batch(bson_file):
    path = bson_file(collection(30))
    stream = io.StringIO()
    progress = parallel_dump.Progress(stream, None, interval=0)
    dumped(path, workers=1, chunk_bytes=1, progress=progress)
    lines = stream.getvalue().splitlines()
    # One line per batch; the last one is the total.
    assert len(lines) == 30
    assert lines[0].startswith("1 documents, ")
    assert lines[-1].startswith("30 documents, 100% of ")


def test_progress_on_a_terminal_overwrites_its_line(bson_file):
    class Terminal(io.StringIO):
        def isatty(self):
            return True

    path = bson_file(collection(3))
    stream = Terminal()
    dumped(path, chunk_bytes=1, progress=parallel_dump.Progress(stream, None, interval=0))
    text = stream.getvalue()
    assert text.count("\r") == 3 and text.endswith("\n") and text.count("\n") == 1
    assert text.rsplit("\r", 1)[1].startswith("3 documents, 100% of ")


GOOD = encoded(collection(3))
JSON_LENGTH = int.from_bytes(b'{"_i', "little")
SECOND = len(bson.encode(collection(3)[0]))
THIRD = SECOND + len(bson.encode(collection(3)[1]))


def broken_element(at=4):
    """A document of the right length, but with an element type that BSON does not have."""
    bad = bytearray(bson.encode({"a": 1}))
    bad[at] = 0x7E
    return bytes(bad)


# What each input gives (data, or a callable of the folder; the arguments
# after the input; the exit status; what the message says; the documents
# written with --keep-sound-part, None where it changes nothing). Every one
# leaves an existing output as it was unless it succeeds.
INPUTS = [
    pytest.param(GOOD[:-3], 1, f"truncated: the document at byte {THIRD} is", 2, id="damaged-at-the-end"),
    pytest.param(GOOD + b"\x01\x02", 1, f"2 stray bytes at byte {len(GOOD)}", 3, id="stray-bytes"),
    pytest.param(GOOD + b"\x04\0\0\0\0" + GOOD, 1, f"not BSON at byte {len(GOOD)}", 3, id="too-short"),
    pytest.param(GOOD[:SECOND] + broken_element() + GOOD[SECOND:], 1, f"at byte {SECOND} is not valid", 1, id="mid"),
    pytest.param(broken_element() + GOOD, 1, "the document at byte 0 is not valid BSON", 0, id="damaged-at-the-start"),
    pytest.param(b"\xff\xff\xff\xff" + GOOD, 1, "not BSON: the first document's length is -1 bytes", 0, id="negative"),
    pytest.param(b'{"_id": 1}\n', 1, f"length is {JSON_LENGTH} bytes, more than the", 0, id="json-text"),
    pytest.param(
        gzip.compress(GOOD)[:-4], 1, f"(gzip data): the gzip data is damaged after byte {len(GOOD)}", 3, id="cut-gzip"
    ),
    pytest.param(
        gzip.compress(GOOD) + b"junk",
        1,
        f"(gzip data): the gzip data is damaged after byte {len(GOOD)}",
        3,
        id="gzip-junk",
    ),
    pytest.param(gzip.compress(b"[1, 2]"), 1, "(gzip data): not BSON: the first document's length", 0, id="gzip-json"),
    pytest.param(b"", 0, "", None, id="empty"),
]


@pytest.mark.parametrize("workers", [1, 2])
@pytest.mark.parametrize(("data", "status", "says", "sound"), INPUTS)
def test_bad_input_leaves_the_output_untouched(tmp_path, data, status, says, sound, workers):
    source = tmp_path / "in.bson"
    source.write_bytes(data)
    out = tmp_path / "out.json"
    out.write_bytes(b"before\n")
    done = run_script(str(source), "-o", str(out), f"--workers={workers}", "--chunk-bytes=1")
    assert done.returncode == status
    if status == 0:
        assert out.read_bytes() == b"" and done.stderr == b""
        return
    [message] = done.stderr.decode().splitlines()
    assert message.startswith(f"parallel_dump: {source}") and says in message, message
    assert message.endswith("; nothing written")
    assert out.read_bytes() == b"before\n"
    assert sorted(os.listdir(tmp_path)) == ["in.bson", "out.json"]

    kept = run_script(str(source), "-o", str(out), f"--workers={workers}", "--chunk-bytes=1", "--keep-sound-part")
    assert kept.returncode == 1
    [message] = kept.stderr.decode().splitlines()
    assert says in message and message.endswith(f"; the {sound} documents before it are in {out}")
    assert out.read_bytes() == lines_of(encoded(collection(3)[:sound]))


@pytest.mark.parametrize(
    ("args", "says"),
    [
        pytest.param(["missing.bson"], "No such file or directory: 'missing.bson'", id="missing"),
        pytest.param(["."], "Is a directory: '.'", id="directory"),
        pytest.param(["in.bson", "-o", "in.bson"], "in.bson is the input; give another output", id="same-file"),
        pytest.param(["in.bson", "-o", "./sub/../in.bson"], "is the input", id="same-file-by-another-path"),
        pytest.param(["-", "-o", "out.json"], "is the input", id="standard-input-from-the-output"),
        pytest.param(["in.bson", "-o", "sub"], "sub is a folder", id="output-is-a-folder"),
        pytest.param(["in.bson", "-o", "missing/out.json"], "No such file or directory", id="no-output-folder"),
        pytest.param(["in.bson", "--workers=0"], "must be at least 1", id="no-workers"),
        pytest.param(["in.bson", "--workers=2", "--scheduler=tcp://127.0.0.1:1"], "not allowed with", id="both"),
    ],
)
def test_script_refuses_bad_arguments(tmp_path, args, says):
    (tmp_path / "in.bson").write_bytes(GOOD)
    (tmp_path / "out.json").write_bytes(b"before\n")
    (tmp_path / "sub").mkdir()
    with open(tmp_path / "out.json", "rb") as stdin:
        done = run_script(*args, cwd=tmp_path, stdin=stdin)
    assert done.returncode in (1, 2)
    [*_, message] = done.stderr.decode().splitlines()
    assert says in message and b"Traceback" not in done.stderr
    assert (tmp_path / "in.bson").read_bytes() == GOOD
    assert (tmp_path / "out.json").read_bytes() == b"before\n"
    assert sorted(os.listdir(tmp_path)) == ["in.bson", "out.json", "sub"]


def limit_file_size():
    # Writes past 64 KiB fail with EFBIG, as on a full disk they fail with
    # ENOSPC (CPython ignores SIGXFSZ, so the write returns the error).
    resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 16, 1 << 16))


@pytest.mark.parametrize("workers", [1, 2])
def test_a_full_disk_leaves_the_output_untouched(bson_file, tmp_path, workers):
    path = bson_file(collection(400))
    out = tmp_path / "out.json"
    out.write_bytes(b"before\n")
    done = run_script(path, "-o", str(out), f"--workers={workers}", "--chunk-bytes=4000", preexec_fn=limit_file_size)
    assert done.returncode == 1
    [message] = done.stderr.decode().splitlines()
    assert message == "parallel_dump: [Errno 27] File too large"
    assert out.read_bytes() == b"before\n"
    assert sorted(os.listdir(tmp_path)) == ["collection.bson", "out.json"]


def test_outputs_that_are_not_plain_files(bson_file, tmp_path):
    path = bson_file(collection(5))
    # A device is written, not replaced.
    assert run_script(path, "-o", os.devnull, "--workers=2").returncode == 0
    assert not os.path.isfile(os.devnull)
    # A symbolic link stays one; the file it names gets the lines, keeping its mode.
    target = tmp_path / "target.json"
    target.write_bytes(b"before\n")
    target.chmod(0o600)
    link = tmp_path / "link.json"
    link.symlink_to(target)
    assert run_script(path, "-o", str(link), "--workers=2").returncode == 0
    assert link.is_symlink() and target.read_bytes() == one_loop(path)
    assert target.stat().st_mode & 0o777 == 0o600


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no named pipes here")
def test_a_named_pipe_is_read_as_a_stream(bson_file, tmp_path):
    path = bson_file(collection(40))
    fifo = tmp_path / "pipe.bson"
    os.mkfifo(fifo)
    writer = subprocess.Popen(["sh", "-c", f"cat '{path}' > '{fifo}'"])
    done = run_script(str(fifo), "--workers=2", "--chunk-bytes=500")
    assert writer.wait(timeout=60) == 0
    assert (done.returncode, done.stdout) == (0, one_loop(path)), done.stderr


def test_deeper_than_orjson_goes_is_json_util_text():
    deep: dict = {}
    inner = deep
    for _ in range(300):
        inner["a"] = inner = {}
    data = bson.encode({"at": dt.datetime(2021, 1, 1)}) + bson.encode(deep)
    done = parallel_dump.encode_batch(data, 0)
    assert done.damage is None and done.written == 2
    assert (
        done.lines
        == b'{"at":{"$date":"2021-01-01T00:00:00Z"}}\n' + json.dumps(deep, separators=(",", ":")).encode() + b"\n"
    )


def test_standard_output_says_where_it_stopped(tmp_path):
    source = tmp_path / "in.bson"
    source.write_bytes(GOOD[:-3])
    done = run_script(str(source), "--workers=2", "--chunk-bytes=1")
    assert done.returncode == 1
    assert done.stdout == lines_of(GOOD[:THIRD])
    assert done.stderr.decode().endswith("; the 2 documents before it are in standard output\n")


@pytest.mark.parametrize(
    ("where", "signum", "says"),
    [
        pytest.param("--workers=1", signal.SIGINT, "interrupted", id="one-process"),
        pytest.param("--workers=2", signal.SIGINT, "interrupted", id="pool"),
        pytest.param("dask", signal.SIGINT, "interrupted", id="dask"),
        pytest.param("--workers=2", signal.SIGTERM, "terminated", id="pool-killed"),
    ],
)
def test_ctrl_c_ends_in_one_line_and_leaves_nothing(tmp_path, where, signum, says, request):
    if where == "dask":
        where = f"--scheduler={request.getfixturevalue('dask_cluster')}"
    source = tmp_path / "in.bson"
    source.write_bytes(encoded(collection(200)) * 2000)
    out = tmp_path / "out.json"
    out.write_bytes(b"before\n")
    # Its own process group, as a shell gives a job: Ctrl-C reaches every process of it.
    with subprocess.Popen(
        [*CHILD, str(source), "-o", str(out), where, "--chunk-bytes=2000", "--progress"],
        stderr=subprocess.PIPE,
        start_new_session=True,
    ) as child:
        try:
            # The first progress line: the workers are busy.
            assert child.stderr is not None
            first = child.stderr.readline()
            assert first.endswith(b"documents/s)\n"), first
            os.killpg(child.pid, signum)
            # Until every process of the group has let go of standard error:
            # seconds natively, but under qemu on a busy machine the pool's
            # shutdown has taken more than a minute.
            rest = child.communicate(timeout=300)[1].decode()
            status = child.returncode
        finally:
            if child.poll() is None:
                os.killpg(child.pid, signal.SIGKILL)
    assert status == 128 + signum, rest
    lines = [line for line in rest.splitlines() if not line.endswith("documents/s)")]
    assert lines == [f"parallel_dump: {says}; nothing written"]
    assert out.read_bytes() == b"before\n"
    # The workers are gone with it: nothing else in the group.
    time.sleep(0.5)
    with pytest.raises(ProcessLookupError):
        os.killpg(child.pid, 0)
    assert sorted(os.listdir(tmp_path)) == ["in.bson", "out.json"]


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="no CPU affinity here")
def test_default_workers_follow_the_cpus_the_process_may_use():
    done = subprocess.run(
        [sys.executable, "-c", "from examples import parallel_dump; print(parallel_dump.available_cpus())"],
        capture_output=True,
        timeout=60,
        cwd=os.path.dirname(os.path.dirname(SCRIPT)),
        preexec_fn=lambda: os.sched_setaffinity(0, {min(os.sched_getaffinity(0))}),
    )
    assert done.stdout == b"1\n", done.stderr


def test_the_encoder_reaches_workers_by_name():
    # What the pool sends: a reference that the worker resolves to the same function.
    assert pickle.loads(pickle.dumps(parallel_dump.dump_batch)) is parallel_dump.dump_batch


def test_a_partial_of_orjson_dumps_fails_once_pickled():
    # Why the example has module-level functions.
    encode = functools.partial(orjson.dumps, default=tevo.serialize, option=orjson.OPT_PASSTHROUGH_DATETIME)
    document = {"at": dt.datetime(2021, 1, 1)}
    assert encode(document) == b'{"at":{"$date":"2021-01-01T00:00:00Z"}}'
    with pytest.raises(TypeError):
        pickle.loads(pickle.dumps(encode))(document)
    # tevo's function itself travels by name.
    assert pickle.loads(pickle.dumps(tevo.serialize)) is tevo.serialize
