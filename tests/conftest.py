"""Fixtures: the `serialize` that runs one table against the module and its
pure-Python model, and the stand-ins and checks that tests take as arguments.
Messages live in support/model.py, the stand-ins themselves in
support/stand_ins.py."""

import sys

import pytest

import tevo
from support import model, stand_ins


def serialize_by_keyword(obj):
    """The module through a keyword call, which never takes the lean path
    that a positional call may."""
    return tevo.serialize(obj=obj)


@pytest.fixture(
    params=[tevo.serialize, serialize_by_keyword, model.serialize], ids=["module", "module-keyword", "model"]
)
def serialize(request):
    return request.param


@pytest.fixture
def object_id():
    """The ObjectId stand-in type: object_id(text) is named exactly "ObjectId"."""
    return stand_ins.ObjectId


@pytest.fixture
def native_call():
    return stand_ins.native_call


@pytest.fixture
def raise_while_handling():
    return stand_ins.error_while_handling


@pytest.fixture
def nothing_reported(monkeypatch, capfd):
    """Returns a check: nothing was printed and nothing reached
    sys.unraisablehook, where newer interpreters report swallowed errors."""
    reported: list[sys.UnraisableHookArgs] = []
    monkeypatch.setattr(sys, "unraisablehook", reported.append)

    def check():
        assert [repr(r.exc_value) for r in reported] == []
        assert capfd.readouterr() == ("", "")

    return check
