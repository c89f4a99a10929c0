"""The ObjectId shortcut under what a host does around it: tools that watch
Python code run, the type cache cleared, a verdict replaced from inside a
nested call, allocations failing while a type is first judged. In each case
serialize must give what str() gives, as the general path does."""

import subprocess
import sys
import weakref

import bson
import pytest

import tevo
from support import child_environment
from support.stand_ins import SHORTCUT_BUILT

HEX_ID = "5f43a1b2c3d4e5f6a7b8c9d0"
OTHER_ID = "0123456789abcdef01234567"


class Watched(Exception):
    """Raised by a tool from inside the __str__ it watches."""


def judged_bson(text=HEX_ID):
    """A bson ObjectId whose type the shortcut has judged (where it is built)."""
    value = bson.ObjectId(text)
    tevo.serialize(bson.ObjectId(OTHER_ID))
    tevo.serialize(bson.ObjectId(OTHER_ID))
    return value


STR_CODE = bson.ObjectId.__str__.__code__


def edit_self(frame, event, arg):
    """A debugger that, on entering bson's __str__, points self at another
    id, as `!self._ObjectId__id = ...` would."""
    if event == "call" and frame.f_code is STR_CODE:
        frame.f_locals["self"]._ObjectId__id = bytes.fromhex(OTHER_ID)
    return None


def raise_on_str(frame, event, arg):
    if event == "call" and frame.f_code is STR_CODE:
        raise Watched
    return None


@pytest.fixture(params=["settrace", "setprofile"])
def python_hook(request):
    """Installs a trace or profile function on this thread: install(hook)."""
    setter = getattr(sys, request.param)
    yield setter
    setter(None)


@pytest.mark.parametrize("call", [tevo.serialize, lambda obj: tevo.serialize(obj=obj)], ids=["positional", "keyword"])
def test_a_trace_or_profile_function_sees_str_run(python_hook, call):
    value = judged_bson()
    python_hook(edit_self)
    got = call(value)
    python_hook(None)
    assert got == {"$oid": OTHER_ID} == {"$oid": str(value)}

    value = judged_bson()
    python_hook(raise_on_str)
    with pytest.raises(Watched):
        call(value)


@pytest.fixture
def monitoring_tool():
    """A free sys.monitoring tool id whose PY_START callback raises inside
    bson's __str__; released afterwards, events and callback included."""
    if sys.version_info < (3, 12):
        pytest.skip("sys.monitoring exists from CPython 3.12")
    monitoring = sys.monitoring
    tool = next(i for i in range(6) if monitoring.get_tool(i) is None)
    monitoring.use_tool_id(tool, "tevo tests")

    def on_start(code, offset):
        if code is STR_CODE:
            raise Watched
        return None

    monitoring.register_callback(tool, monitoring.events.PY_START, on_start)
    yield tool
    monitoring.set_events(tool, 0)
    monitoring.set_local_events(tool, STR_CODE, 0)
    monitoring.register_callback(tool, monitoring.events.PY_START, None)
    monitoring.free_tool_id(tool)


@pytest.mark.parametrize("scope", ["global", "local"])
@pytest.mark.parametrize("call", [tevo.serialize, lambda obj: tevo.serialize(obj=obj)], ids=["positional", "keyword"])
def test_a_monitoring_tool_sees_str_run(monitoring_tool, scope, call):
    value = judged_bson()
    monitoring = sys.monitoring  # type: ignore[attr-defined,unused-ignore]
    if scope == "global":
        monitoring.set_events(monitoring_tool, monitoring.events.PY_START)
    else:
        monitoring.set_local_events(monitoring_tool, STR_CODE, monitoring.events.PY_START)
    with pytest.raises(Watched):
        call(value)
    monitoring.set_events(monitoring_tool, 0)
    monitoring.set_local_events(monitoring_tool, STR_CODE, 0)
    assert call(value) == {"$oid": HEX_ID}


def clear_type_cache():
    # The newer name from 3.13 on; the older one warns from 3.14.
    if sys.version_info >= (3, 13):
        sys._clear_internal_caches()  # type: ignore[attr-defined,unused-ignore]
    else:
        sys._clear_type_cache()


def test_a_cleared_type_cache_revives_no_verdict():
    # 3.10 restarts its version tags at 0 when the type cache is cleared: the
    # class gets the tag it was judged with again, though its __str__ has
    # changed since, after as many other tags as were handed out before it.
    class ObjectId(bson.ObjectId):
        __slots__ = ()

    ObjectId.__qualname__ = "ObjectId"
    value = ObjectId(HEX_ID)
    others = [type(f"Other{i}", (), {}) for i in range(40)]
    clear_type_cache()
    tevo.serialize(value)
    ObjectId.__str__ = lambda self: "replaced"  # type: ignore[method-assign]
    for tagged_before in range(len(others)):
        clear_type_cache()
        for other in others[:tagged_before]:
            getattr(other, "anything", None)
        assert tevo.serialize(value) == {"$oid": "replaced"}
        assert tevo.serialize(value) == {"$oid": "replaced"}


def hex_class(slots, read):
    """A class named ObjectId whose __str__ compiles to bson's code, reading
    the slot `read`: the shortcut judges it as one of bson's shape."""
    namespace: dict = {}
    exec(f"def __str__(self):\n    return self.{read}.hex()\n", namespace)
    # Taken out of its globals, so that no cycle outlives the class.
    return type("ObjectId", (), {"__slots__": slots, "__str__": namespace.pop("__str__")})


def instance(cls, **ids):
    obj = cls.__new__(cls)
    for slot, text in ids.items():
        setattr(obj, slot, bytes.fromhex(text))
    return obj


def test_a_verdict_replaced_under_a_nested_call_is_one_verdict(nothing_reported):
    first = hex_class(("a",), "a")
    tevo.serialize(instance(first, a=HEX_ID))

    # The first verdict's __str__, once its class lets go of it, is held by
    # that verdict alone: replacing the verdict drops it, and its weakref
    # callback judges a third class from inside that replacement.
    third = hex_class(("a", "b"), "b")
    nested = instance(third, a=HEX_ID, b=OTHER_ID)
    dropped = weakref.ref(first.__dict__["__str__"], lambda _: tevo.serialize(nested))
    first.__str__ = lambda self: "other"

    second = hex_class(("a",), "a")
    assert tevo.serialize(instance(second, a=HEX_ID)) == {"$oid": HEX_ID}
    assert dropped() is None

    # The third class's __str__ now runs the second's code, which reads the
    # other slot: a verdict mixed from both would still write slot b.
    third.__str__.__code__ = second.__str__.__code__
    for _ in range(3):
        assert tevo.serialize(nested) == {"$oid": HEX_ID} == {"$oid": str(nested)}
    nothing_reported()


# Each judgement of a new type, with one allocation failing at each point in
# turn. A call with an exception pending aborts a debug CPython; in a child,
# so that only it ends.
FIRST_JUDGEMENTS_WITHOUT_MEMORY = """
import bson, tevo, _testcapi
from support.stand_ins import str_ran
HEX_ID = {hex_id!r}
tevo.serialize(bson.ObjectId(HEX_ID))
for failing in range({allocations}):
    cls = type("ObjectId", (bson.ObjectId,), {{"__slots__": ()}})
    value = cls(HEX_ID)
    _testcapi.set_nomemory(failing, failing + 1)
    try:
        got = tevo.serialize(value)
    except MemoryError:
        got = None
    finally:
        _testcapi.remove_mem_hooks()
    assert got in (None, {{"$oid": HEX_ID}}), got
    # A judgement that failed for lack of memory is made again.
    assert tevo.serialize(value) == {{"$oid": HEX_ID}}
    assert str_ran(tevo.serialize, value) != {shortcut}, failing
print("ok")
"""


def test_first_judgements_without_memory():
    pytest.importorskip("_testcapi", reason="needs CPython's _testcapi")
    script = FIRST_JUDGEMENTS_WITHOUT_MEMORY.format(hex_id=HEX_ID, allocations=300, shortcut=SHORTCUT_BUILT)
    child = subprocess.run(
        [sys.executable, "-c", script],
        env=child_environment(),
        capture_output=True,
        text=True,
        timeout=300,
        check=False,
    )
    assert (child.returncode, child.stdout) == (0, "ok\n"), child.stderr[-2000:]
