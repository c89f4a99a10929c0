"""Failures the module swallows on purpose stay silent: nothing printed and
nothing handed to sys.unraisablehook, on every supported interpreter."""

import ctypes
import datetime as dt
import sys

import pytest

import tevo


class RaisingProbes(dt.tzinfo):
    """Looking up 'convert' or 'normalize' raises; only the dst rule is left."""

    def __getattribute__(self, name):
        if name in ("convert", "normalize"):
            raise RuntimeError(name)
        return super().__getattribute__(name)

    def utcoffset(self, value):
        return dt.timedelta(hours=1)


class UncomparableKey(str):
    """Hashes like 'obj' but cannot be compared, so a keyword lookup fails."""

    def __hash__(self):
        return hash("obj")

    def __eq__(self, other):
        raise RuntimeError("no comparison")


def call_natively(function, args, kwargs):
    call = ctypes.pythonapi.PyObject_Call
    call.argtypes = [ctypes.py_object] * 3
    call.restype = ctypes.py_object
    return call(function, args, kwargs)


@pytest.fixture
def unraisable(monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    return seen


def test_raising_probe_counts_as_absent_silently(unraisable, capfd):
    assert tevo.serialize(dt.datetime(2020, 1, 1, tzinfo=RaisingProbes())) == {"$date": "2020-01-01T00:00:00+0100"}
    assert unraisable == []
    assert capfd.readouterr() == ("", "")


def test_failed_keyword_comparison_is_no_match_silently(unraisable, capfd):
    with pytest.raises(TypeError) as info:
        call_natively(tevo.serialize, (1,), {UncomparableKey("obj"): 2})
    assert str(info.value) == "serialize() got an unexpected keyword argument: obj"
    assert unraisable == []
    assert capfd.readouterr() == ("", "")
