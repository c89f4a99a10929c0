"""Many threads, a tiny switch interval, and time zones and __str__ methods
that let go of the interpreter lock and call serialize again from inside a
call. Every result is checked against its expected text, so a call that sees
another's working data shows up as a wrong result."""

import datetime as dt
import os
import subprocess
import sys
import threading
import time

import pytest

import tevo
from support import model, stand_ins
from support.model import YEAR_RULE
from support.stand_ins import DstZone

THREADS = 8
ROUNDS = 300  # per thread, over all seven cases: 2100 calls and ~1500 nested ones


@pytest.fixture
def busy_switching():
    before = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(before)


class Reentrant(DstZone):
    """dst rule; asks for another conversion before it answers."""

    def __init__(self, offset, inner, inner_expected):
        super().__init__(offset)
        self.inner, self.inner_expected = inner, inner_expected

    def utcoffset(self, _moment):
        time.sleep(0)
        nested = tevo.serialize(self.inner)
        assert nested == self.inner_expected, nested
        return self.answer


class ReentrantConvert(Reentrant):
    def convert(self, moment):
        return moment


class ReentrantNormalize(Reentrant):
    def normalize(self, moment):
        time.sleep(0)
        nested = tevo.serialize(self.inner)
        assert nested == self.inner_expected, nested
        return moment.replace(tzinfo=DstZone(self.answer))


class RaisingAfterSwitch(DstZone):
    def utcoffset(self, _moment):
        time.sleep(0)
        # A new exception each time: raising one instance again would grow
        # its traceback chain.
        raise LookupError(self.answer)


class ObjectId(stand_ins.ObjectId):
    def __init__(self, text, inner, inner_expected):
        super().__init__(text)
        self.inner, self.inner_expected = inner, inner_expected

    def __str__(self):
        time.sleep(0)
        assert tevo.serialize(self.inner) == self.inner_expected
        return super().__str__()


def cases_for(worker: int):
    """(argument, expected result or exception text); offsets differ per worker."""
    minutes = 15 * (worker + 1) * (-1 if worker % 2 else 1)
    offset = dt.timedelta(minutes=minutes)
    when = dt.datetime(2000 + worker, 1 + worker, 10, 8, 30, 15, 250000)
    text = when.strftime("%Y-%m-%dT%H:%M:%S") + ".250"
    inner = when.replace(tzinfo=DstZone(-offset))
    inner_expected = {"$date": text + model.zone_suffix((-offset).days, (-offset).seconds)}
    expected = {"$date": text + model.zone_suffix(offset.days, offset.seconds)}
    # Depth two: the outer zone's nested call itself runs a reentrant zone.
    middle = when.replace(tzinfo=Reentrant(-offset, inner, inner_expected))
    return [
        (when, {"$date": text + "Z"}),
        (when.replace(tzinfo=Reentrant(offset, inner, inner_expected)), expected),
        (when.replace(tzinfo=ReentrantConvert(offset, middle, inner_expected)), expected),
        (when.replace(tzinfo=ReentrantNormalize(offset, inner, inner_expected)), expected),
        (ObjectId(f"worker-{worker}", inner, inner_expected), {"$oid": f"worker-{worker}"}),
        (when.replace(tzinfo=RaisingAfterSwitch(f"worker {worker}")), f"worker {worker}"),
        (dt.datetime(1969, 1, 1, tzinfo=DstZone(offset)), YEAR_RULE),
    ]


def test_threads_calling_back_in_get_their_own_results(busy_switching):
    start = threading.Barrier(THREADS)
    failures = []

    def work(worker):
        cases = cases_for(worker)
        start.wait()
        for _ in range(ROUNDS):
            for argument, expected in cases:
                try:
                    got: dict[str, str] | str = tevo.serialize(argument)
                except (LookupError, ValueError) as exc:
                    got = str(exc)
                except Exception as exc:  # noqa: BLE001 - any other is a failure
                    got = repr(exc)
                if got != expected:
                    failures.append((worker, expected, got))
                    return

    threads = [threading.Thread(target=work, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_do_nothing_across_threads(busy_switching):
    results = []

    def work():
        results.append(all(tevo.do_nothing(i) == "{}" for i in range(2000)))

    threads = [threading.Thread(target=work) for _ in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [True] * THREADS


# Daemon threads inside serialize, in a time zone's method, while the main
# thread returns. CPython 3.10-3.13 end such a thread with pthread_exit when
# it wants the lock back during finalisation, which unwinds its stack through
# the module's frames; from 3.14 the thread is left waiting instead. Either
# way the process exits normally.
DAEMONS_AT_EXIT = """
import datetime, json, threading, time, tevo

class Zone(datetime.tzinfo):
    def utcoffset(self, dt):
        time.sleep(0)  # lets go of the lock, and must take it back
        return datetime.timedelta(hours=1)

    def dst(self, dt):
        return None

documents = [{"at": datetime.datetime(2021, 1, 1, tzinfo=Zone())}] * 100

def dump_forever():
    while True:
        json.dumps(documents, default=tevo.serialize)

for _ in range(4):
    threading.Thread(target=dump_forever, daemon=True).start()
time.sleep(0.05)
"""


@pytest.mark.parametrize("attempt", range(5))
def test_daemon_threads_inside_a_call_at_exit(attempt):
    # What the ended threads' frames held is never freed, by CPython's design,
    # so under the sanitizer run only leak detection is off for this child.
    env = dict(os.environ)
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    child = subprocess.run(
        [sys.executable, "-c", DAEMONS_AT_EXIT], capture_output=True, text=True, timeout=120, check=False, env=env
    )
    assert (child.returncode, child.stderr) == (0, "")
