"""Argument shapes, and build(): one input decoded into one case."""

from __future__ import annotations

from typing import Any

from proofs.fuzz import cases
from proofs.fuzz.cases import ARMED_KEYS, Case, KeyTrouble
from proofs.fuzz.decoding import Reader
from proofs.fuzz.steps import make_extras
from proofs.fuzz.values import make_value
from support import model


class ShownKey(str):
    """A keyword name that is a str subclass; equal to its text."""


class HostileKey(str):
    """A keyword name whose comparison and text conversion raise."""

    def __eq__(self, other):
        raise KeyTrouble("compared")

    __hash__ = str.__hash__

    def __str__(self):
        raise KeyTrouble("converted")


def make_shape(src: Reader, obj: Any, param: str):
    """Positional and keyword arguments; True when a key is hostile."""
    shape = src.choice(
        "shape",
        ("positional", "keyword", "shown_key", "missing", "two", "duplicate", "unexpected", "free"),
    )
    extra = 0
    if shape == "positional":
        return (obj,), {}, False
    if shape == "keyword":
        return (), {param: obj}, False
    if shape == "shown_key":
        return (), {ShownKey(param): obj}, False
    if shape == "missing":
        return (), {}, False
    if shape == "two":
        return (obj, extra), {}, False
    if shape == "duplicate":
        return (obj,), {param: extra}, False
    if shape == "unexpected":
        return (obj,), {src.text("name"): extra}, False
    args = (obj, extra, extra)[: src.between("positional", 0, 3)]
    kwargs: dict = {}
    hostile = False
    for i in range(src.between("keywords", 0, 3)):
        kind = src.choice(f"key{i}", ("param", "other_param", "text", "shown", "hostile"))
        if kind == "param":
            key = param
        elif kind == "other_param":
            key = "_obj" if param == "obj" else "obj"
        elif kind == "text":
            key = src.text("name")
        elif kind == "shown":
            key = ShownKey(src.text("name"))
        else:
            key, hostile = HostileKey(src.text("name")), True
        kwargs[key] = obj if i == 0 else extra
    return args, kwargs, hostile


def build(src: Reader) -> Case:
    case = Case(trace=src.trace)
    cases.CASE = case
    ARMED_KEYS.clear()
    case.function = src.choice("function", ("serialize", "do_nothing"))
    case.runner = src.choice("runner", ("direct", "handling", "thread"))
    case.obj = obj = make_value(src, case)
    case.args, case.kwargs, hostile = make_shape(src, obj, model.PARAMETERS[case.function])
    if hostile:
        case.errors = (TypeError, KeyTrouble)
    make_extras(src, case)
    return case
