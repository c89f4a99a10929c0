"""examples/parallel_dump.py: a mongodump file to JSON lines on several processes
or a Dask cluster, with the same bytes as one process.

The files are made here with bson.encode, as mongodump writes a collection: the
documents one after another, each led by its length. Every way of running the
dump is held to the plainest loop over bson.decode_file_iter, and the lines are
read back with json_util to the same documents.
"""

import datetime as dt
import functools
import io
import os
import pickle
import subprocess
import sys
import uuid

import bson
import pytest
from bson import json_util
from bson.codec_options import DatetimeConversion

import tevo

# The example's encoder; no glibc wheel for CPython 3.15 yet.
orjson = pytest.importorskip("orjson", reason="orjson is not installed (the integrations dependency group)")

from examples import parallel_dump  # noqa: E402  (after the skip above)

# Run as the README runs it: a script, by its path.
SCRIPT = parallel_dump.__file__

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
        kind = number % 6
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
        else:
            document["nested"] = {"list": [1.5, None, True, {"deep": [dt.datetime(2000, 2, 29)]}]}
        documents.append(document)
    return documents


@pytest.fixture
def bson_file(tmp_path):
    """bson_file(documents) -> the path of a file holding them as mongodump would."""

    def make(documents, name="collection.bson"):
        path = tmp_path / name
        path.write_bytes(b"".join(bson.encode(document) for document in documents))
        return str(path)

    return make


def one_loop(path):
    """The reference: every document, in order, through the example's encoder."""
    with open(path, "rb") as file:
        return b"".join(parallel_dump.encode(d) for d in bson.decode_file_iter(file, parallel_dump.CODEC_OPTIONS))


def dumped(path, **settings):
    sink = io.BytesIO()
    count = parallel_dump.dump(path, sink, **settings)
    return sink.getvalue(), count


def test_lines_read_back_as_the_documents(bson_file):
    documents = collection(60)
    path = bson_file(documents)
    output, count = dumped(path, workers=1)
    lines = output.splitlines()
    assert count == len(lines) == len(documents)
    with open(path, "rb") as file:
        decoded = list(bson.decode_file_iter(file, parallel_dump.CODEC_OPTIONS))
    assert [json_util.loads(line, json_options=READ_BACK) for line in lines] == decoded


def test_far_dates_need_the_example_codec_options():
    far = bson.encode({"far": bson.DatetimeMS(-(10**15))})
    with pytest.raises(bson.errors.InvalidBSON):
        bson.decode(far)
    assert bson.decode(far, parallel_dump.CODEC_OPTIONS) == {"far": bson.DatetimeMS(-(10**15))}


def test_lines_are_tevo_text(bson_file):
    [line] = dumped(bson_file(collection(1)))[0].splitlines()
    assert orjson.loads(line)["at"] == {"$date": "2021-01-01T00:00:00Z"}
    assert orjson.loads(line)["before_1970"] == {"$date": "1969-07-20T20:17:40.000Z"}


# (document count, range size in bytes): ranges of one document each, a range
# boundary falling inside a document, one range for the whole file, and files
# with fewer documents than workers.
SHAPES = [
    pytest.param(0, 1000, id="empty-file"),
    pytest.param(1, 1000, id="one-document"),
    pytest.param(3, 1, id="fewer-documents-than-workers"),
    pytest.param(50, 1, id="a-range-per-document"),
    pytest.param(50, 700, id="boundaries-inside-documents"),
    pytest.param(50, 10**9, id="one-range"),
]


@pytest.mark.parametrize(("count", "chunk_bytes"), SHAPES)
def test_ranges_are_whole_documents_covering_the_file(bson_file, count, chunk_bytes):
    documents = collection(count)
    path = bson_file(documents)
    starts = {0}
    for document in documents:
        starts.add(max(starts) + len(bson.encode(document)))
    ranges = parallel_dump.split(path, chunk_bytes)
    if not documents:
        assert ranges == []
        return
    assert ranges[0][0] == 0 and ranges[-1][1] == os.path.getsize(path)
    assert all(end == start for (_, end), (start, _) in zip(ranges, ranges[1:]))
    assert all(start < end for start, end in ranges)
    assert {point for part in ranges for point in part} <= starts
    assert all(end - start >= chunk_bytes for start, end in ranges[:-1])


@pytest.mark.parametrize(("count", "chunk_bytes"), SHAPES)
@pytest.mark.parametrize("workers", [1, 2, 3])
def test_process_pool_writes_what_one_loop_writes(bson_file, count, chunk_bytes, workers):
    path = bson_file(collection(count))
    output, written = dumped(path, workers=workers, chunk_bytes=chunk_bytes)
    assert output == one_loop(path)
    assert written == count


@pytest.fixture(scope="module")
def dask_cluster():
    """Two single-threaded worker processes on the loopback, started once."""
    distributed = pytest.importorskip(
        "distributed", reason="dask[distributed] is not installed (the integrations dependency group)"
    )
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None
    ) as cluster:
        yield cluster.scheduler_address


@pytest.mark.parametrize("chunk_bytes", [1, 700, 10**9], ids=["a-range-per-document", "inside", "one-range"])
def test_dask_writes_what_one_loop_writes(bson_file, dask_cluster, chunk_bytes):
    # Imported here as a module, so the workers get the file from the client.
    path = bson_file(collection(40))
    output, written = dumped(path, scheduler=dask_cluster, chunk_bytes=chunk_bytes)
    assert output == one_loop(path)
    assert written == 40


def run_script(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, timeout=120)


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


def test_script_writes_to_standard_output(bson_file):
    path = bson_file(collection(5))
    done = run_script(path, "--workers=2")
    assert (done.returncode, done.stdout, done.stderr) == (0, one_loop(path), b"")


def test_progress_counts_every_range(bson_file):
    path = bson_file(collection(30))
    stream = io.StringIO()
    progress = parallel_dump.Progress(stream, os.path.getsize(path), interval=0)
    dumped(path, workers=1, chunk_bytes=1, progress=progress)
    lines = stream.getvalue().splitlines()
    # One line per range, then the total.
    assert len(lines) == 31
    assert lines[0].startswith("1 documents, ")
    assert lines[-1].startswith("30 documents, 100% of ")


def test_progress_on_a_terminal_overwrites_its_line(bson_file):
    class Terminal(io.StringIO):
        def isatty(self):
            return True

    path = bson_file(collection(3))
    stream = Terminal()
    dumped(path, chunk_bytes=1, progress=parallel_dump.Progress(stream, os.path.getsize(path), interval=0))
    text = stream.getvalue()
    assert text.count("\r") == 4 and text.endswith("\n") and text.count("\n") == 1
    assert text.rsplit("\r", 1)[1].startswith("3 documents, 100% of ")


def _truncated(good):
    return good[:-3], len(good) - len(bson.encode(collection(3)[-1])), "truncated"


def _stray_bytes(good):
    return good + b"\x01\x02", len(good), "stray bytes"


def _too_short(good):
    return good + (4).to_bytes(4, "little") + b"\x00", len(good), "cannot be 4 bytes"


def _negative_length(good):
    return (-1).to_bytes(4, "little", signed=True) + good, 0, "cannot be -1 bytes"


def _broken_element(good):
    # The right length, but an element type that BSON does not have.
    bad = bytearray(bson.encode({"a": 1}))
    bad[4] = 0x7E
    return good + bytes(bad), len(good), "not valid BSON"


BAD_FILES = [
    pytest.param(_truncated, id="truncated"),
    pytest.param(_stray_bytes, id="stray-bytes"),
    pytest.param(_too_short, id="too-short"),
    pytest.param(_negative_length, id="negative-length"),
    pytest.param(_broken_element, id="broken-element"),
]


@pytest.mark.parametrize("workers", [1, 2])
@pytest.mark.parametrize("damage", BAD_FILES)
def test_bad_file_names_the_byte(tmp_path, damage, workers):
    data, at, says = damage(b"".join(bson.encode(d) for d in collection(3)))
    path = tmp_path / "bad.bson"
    path.write_bytes(data)
    with pytest.raises(parallel_dump.DumpError) as info:
        dumped(str(path), workers=workers, chunk_bytes=1)
    assert f"byte {at}" in str(info.value)
    assert says in str(info.value)


@pytest.mark.parametrize("damage", BAD_FILES)
def test_script_reports_a_bad_file_in_one_line(tmp_path, damage):
    data, at, _ = damage(b"".join(bson.encode(d) for d in collection(3)))
    path = tmp_path / "bad.bson"
    path.write_bytes(data)
    done = run_script(str(path), "--workers=2", "--chunk-bytes=1", "-o", str(tmp_path / "out.json"))
    assert done.returncode == 1
    [message] = done.stderr.decode().splitlines()
    assert message.startswith(f"parallel_dump: {path}: ") and f"byte {at}" in message


@pytest.mark.parametrize(
    ("args", "says"),
    [
        pytest.param(["missing.bson"], "No such file", id="missing-file"),
        pytest.param(["x.bson", "--workers=0"], "must be at least 1", id="no-workers"),
        pytest.param(["x.bson", "--workers=2", "--scheduler=tcp://127.0.0.1:1"], "not allowed with", id="both"),
    ],
)
def test_script_refuses_bad_arguments(tmp_path, args, says):
    done = subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, cwd=tmp_path, timeout=60)
    assert done.returncode in (1, 2)
    assert says in done.stderr.decode() and b"Traceback" not in done.stderr


def test_the_encoder_reaches_workers_by_name():
    # What the pool sends: a reference that the worker resolves to the same function.
    assert pickle.loads(pickle.dumps(parallel_dump.encode)) is parallel_dump.encode


def test_a_partial_of_orjson_dumps_fails_once_pickled():
    # Why the example has a module-level encode function.
    encode = functools.partial(orjson.dumps, default=tevo.serialize, option=orjson.OPT_PASSTHROUGH_DATETIME)
    document = {"at": dt.datetime(2021, 1, 1)}
    assert encode(document) == b'{"at":{"$date":"2021-01-01T00:00:00Z"}}'
    with pytest.raises(TypeError):
        pickle.loads(pickle.dumps(encode))(document)
    # tevo's function itself travels by name.
    assert pickle.loads(pickle.dumps(tevo.serialize)) is tevo.serialize
