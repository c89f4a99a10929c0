"""The module itself: what it holds, how it loads and imports what it needs,
the errors it makes, and do_nothing."""

import ctypes
import datetime
import importlib.machinery
import subprocess
import sys
import textwrap
import types
from typing import Any, cast

import pytest

import tevo
from support.model import MISSING, REFUSAL, TOO_MANY, UNEXPECTED, UNSUPPORTED, YEAR_RULE, cannot_convert
from support.stand_ins import DstZone, HidingZone, ObjectId

FUNCTION_NAMES = ["do_nothing", "serialize"]


def test_module_attributes():
    assert tevo.__name__ == "tevo"
    assert type(tevo.__doc__) is str and tevo.__doc__ == ""
    assert type(tevo.__all__) is list
    assert tevo.__all__ == ["__doc__", "do_nothing", "serialize"]
    assert all(type(name) is str for name in tevo.__all__)


@pytest.mark.parametrize("name", FUNCTION_NAMES)
def test_functions_are_builtins_bound_to_the_module(name):
    function = getattr(tevo, name)
    assert type(function) is types.BuiltinFunctionType
    assert function.__name__ == name
    assert function.__self__ is tevo
    assert type(function.__module__) is str
    assert function.__module__ == tevo.__name__


def test_star_import_binds_everything_in_all():
    namespace: dict[str, Any] = {}
    exec("from tevo import *", namespace)
    assert namespace["do_nothing"] is tevo.do_nothing
    assert namespace["serialize"] is tevo.serialize
    # __all__ lists __doc__, so a star import overwrites the importer's one.
    assert namespace["__doc__"] == ""


def test_second_initialisation_builds_a_new_working_module(object_id):
    init = ctypes.PyDLL(tevo.__file__).PyInit_tevo
    init.restype = ctypes.py_object
    init.argtypes = []
    again = init()
    assert type(again) is types.ModuleType
    assert again is not tevo
    assert again.__name__ == "tevo"
    assert again.__doc__ == ""
    assert again.__all__ == tevo.__all__ and again.__all__ is not tevo.__all__
    for name in FUNCTION_NAMES:
        function = getattr(again, name)
        assert function is not getattr(tevo, name)
        assert function.__self__ is again
        assert function.__module__ == "tevo"
    assert again.do_nothing(None) == "{}"
    assert again.serialize(object_id("abc")) == {"$oid": "abc"}
    with pytest.raises(TypeError) as info:
        again.serialize(None)
    assert info.value.args == (REFUSAL,)
    with pytest.raises(TypeError) as info:
        again.serialize()
    assert info.value.args == (MISSING.format("serialize", "obj"),)


def test_loads_as_one_extension_module():
    spec = tevo.__spec__
    assert isinstance(spec.loader, importlib.machinery.ExtensionFileLoader)
    assert spec.origin == tevo.__file__
    assert any(tevo.__file__.endswith("tevo" + suffix) for suffix in importlib.machinery.EXTENSION_SUFFIXES)
    # A module, not a package: nothing can be imported from beneath it.
    assert spec.submodule_search_locations is None
    assert not hasattr(tevo, "__path__")


MAPPED_LIBPYTHON = """
import re

def libpythons():
    with open("/proc/self/maps") as maps:
        return sorted(set(re.findall(r"\\S*/libpython[^/\\s]*", maps.read())))

before = libpythons()
import datetime, tevo
tevo.serialize(datetime.datetime(2021, 1, 1))
print(before, libpythons())
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/maps")
def test_import_loads_no_libpython():
    # Into an interpreter linked statically (as Debian's are), a module that
    # named libpython would load a second interpreter beside the running one.
    out = subprocess.run([sys.executable, "-c", MAPPED_LIBPYTHON], check=True, capture_output=True, text=True).stdout
    before, after = out.split("] [")
    if before != "[":
        pytest.skip("this interpreter maps a libpython itself, so one more goes unseen")
    assert after == "]\n"


def test_datetime_is_imported_by_the_first_serialize_body_not_by_import():
    code = (
        "import sys\n"
        "def loaded(): return 'datetime' in sys.modules or '_datetime' in sys.modules\n"
        "before = loaded()\n"
        "import tevo\n"
        "after_import = loaded()\n"
        "tevo.do_nothing(1)\n"
        "try:\n"
        "    tevo.serialize()\n"
        "except TypeError:\n"
        "    pass\n"
        "after_binding_failure = loaded()\n"
        "try:\n"
        "    tevo.serialize(1)\n"
        "except TypeError:\n"
        "    pass\n"
        "print(before, after_import, after_binding_failure, loaded())\n"
    )
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout
    before, *after = out.split()
    if before == "True":
        pytest.skip("this interpreter's start-up already imports datetime")
    # A binding failure never reaches the body, so only the refused call needs the API.
    assert after == ["False", "False", "True"]


def run_python(code):
    completed = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=60
    )
    assert completed.returncode == 0, completed.stderr
    return completed.stdout


@pytest.mark.parametrize(
    "first_argument",
    ["datetime.datetime(2021, 1, 1)", "1", "type('ObjectId', (), {'__str__': lambda s: 'x'})()"],
)
def test_failed_api_import_is_retried_by_a_later_call(first_argument):
    out = run_python(
        f"""
        import sys, datetime
        first = {first_argument}
        sys.modules["datetime"] = None
        import tevo  # must not need the date-time API yet
        try:
            tevo.serialize(first)
        except ImportError:
            print("ImportError")
        del sys.modules["datetime"]
        print(tevo.serialize(datetime.datetime(2021, 1, 1, 12, 30))["$date"])
        # Cached from now on: blocking the import again changes nothing.
        sys.modules["datetime"] = None
        print(tevo.serialize(datetime.datetime(1969, 1, 1))["$date"])
        """
    )
    assert out.split() == ["ImportError", "2021-01-01T12:30:00Z", "1969-01-01T00:00:00.000Z"]


class ClaimsDateTime:
    __class__ = property(lambda self: datetime.datetime)


def _aware(year, zone):
    return datetime.datetime(year, 1, 1, tzinfo=zone)


@pytest.mark.parametrize(
    "call, error_type, message",
    [
        (lambda: tevo.serialize(), TypeError, MISSING.format("serialize", "obj")),  # type: ignore[call-arg]
        (lambda: tevo.do_nothing(1, 2), TypeError, TOO_MANY.format("do_nothing", 2)),  # type: ignore[call-arg]
        (lambda: tevo.do_nothing(1, obj=2), TypeError, UNEXPECTED.format("do_nothing", "obj")),  # type: ignore[call-arg]
        (lambda: tevo.serialize(None), TypeError, REFUSAL),
        (lambda: tevo.serialize(ClaimsDateTime()), TypeError, cannot_convert("ClaimsDateTime", "datetime")),
        (lambda: tevo.serialize(_aware(2021, HidingZone())), TypeError, UNSUPPORTED),
        (lambda: tevo.serialize(_aware(2021, DstZone(5))), TypeError, cannot_convert("int", "timedelta")),
        (lambda: tevo.serialize(_aware(1969, DstZone())), ValueError, YEAR_RULE),
    ],
    ids=[
        "missing",
        "surplus-positional",
        "unexpected-keyword",
        "refusal",
        "not-a-datetime",
        "unsupported",
        "not-a-timedelta",
        "year-rule",
    ],
)
def test_errors_the_module_makes_are_plain_and_unchained(call, error_type, message, raise_while_handling):
    error = raise_while_handling(call)
    assert type(error) is error_type
    assert error.args == (message,)
    assert str(error) == message
    assert error.__context__ is None
    assert error.__cause__ is None


class Untouchable:
    """Every hook raises: do_nothing must not look at its argument."""

    def _fail(self, *args):
        raise AssertionError("do_nothing touched its argument")

    __repr__ = __str__ = __eq__ = __hash__ = __bool__ = __len__ = _fail

    def __getattribute__(self, name):
        raise AssertionError(f"do_nothing read {name}")


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda value=value: value, id=repr(value))
        for value in cast("tuple[object, ...]", (None, 0, [], {}, "", b"", datetime.datetime(2021, 1, 1)))
    ]
    + [
        pytest.param(ObjectId, id="ObjectId"),
        pytest.param(lambda: tevo, id="module"),
        # Made in the test, so that pytest itself never touches it.
        pytest.param(Untouchable, id="untouchable"),
    ],
)
def test_do_nothing_returns_empty_object_text(make):
    argument = make()
    for result in (tevo.do_nothing(argument), tevo.do_nothing(_obj=argument)):
        assert type(result) is str
        assert result == "{}"
        assert len(result) == 2


def test_do_nothing_makes_a_new_str_each_call():
    first = tevo.do_nothing(None)
    second = tevo.do_nothing(None)
    assert first == second == "{}"
    assert first is not second
