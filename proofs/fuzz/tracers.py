"""The tracers, profilers and (3.12 on) monitoring tools around the calls. Each
acts inside every __str__ frame: it records, raises, or shows __str__ other
id bytes, by changing self's slot until the frame ends or by rebinding self in
the frame as a debugger would. Wrapped installs a case's around a call and
always takes them away.
"""

from __future__ import annotations

import sys
import types
from typing import Any, cast

from proofs.fuzz.cases import DELETED, Case, Hook, keys_at_rest

MONITORING = getattr(sys, "monitoring", None)
# Tool ids that nothing else in the process holds (atheris, a coverage tool).
FREE_TOOLS = [tool for tool in range(6) if MONITORING.get_tool(tool) is None] if MONITORING else []
# Not INSTRUCTION: CPython (3.12.1, 3.13.0) delivers a code's local
# INSTRUCTION events or not depending on what other tools set before, so the
# model's run and the call would differ.
MONITOR_EVENTS = ("PY_START", "CALL", "LINE", "PY_RETURN")
UNSET = object()


def str_of(obj: Any) -> Any:
    """The __str__ that str() finds on the object's type, read without
    running Python code."""
    for klass in type(obj).__mro__:
        found = vars(klass).get("__str__", UNSET)
        if found is not UNSET:
            return found
    return None


class Watcher:
    """What a tracer, profiler or monitoring tool does in a __str__ frame."""

    def __init__(self, action: str, hook: Hook | None, value: Any, swapped: dict) -> None:
        self.action, self.hook, self.value = action, hook, value
        self.seen = 0
        # By frame: the object, its slot, the value before the first swap.
        # Shared by the case's watchers, so that the first to see the frame
        # end puts back what was there before any of them acted.
        self.swapped = swapped

    @staticmethod
    def applies(code: types.CodeType) -> bool:
        return code.co_name == "__str__" and code.co_argcount >= 1

    def act(self, frame: types.FrameType) -> None:
        self.seen += 1
        if self.action == "raise":
            cast(Hook, self.hook).run()
        if self.action not in ("swap", "rebind") or not frame.f_code.co_names:
            return
        slot = frame.f_code.co_names[0]
        back = keys_at_rest()
        try:
            first = frame.f_code.co_varnames[0]
            if self.action == "rebind":
                stand_in = types.SimpleNamespace()
                if self.value is not DELETED:
                    setattr(stand_in, slot, self.value)
                # Written back into the frame: by the tracing machinery up to
                # 3.12 (not from a monitoring callback), by the proxy from 3.13.
                frame.f_locals[first] = stand_in
                return
            obj = frame.f_locals.get(first)
            descriptor = next((vars(k)[slot] for k in type(obj).__mro__ if slot in vars(k)), None)
            if not isinstance(descriptor, types.MemberDescriptorType):
                return
            if id(frame) not in self.swapped:
                try:
                    old = descriptor.__get__(obj, type(obj))
                except AttributeError:
                    old = DELETED
                self.swapped[id(frame)] = (obj, descriptor, old)
            self.put(obj, descriptor, self.value)
        finally:
            back()

    @staticmethod
    def put(obj: Any, descriptor: Any, value: Any) -> None:
        try:
            if value is DELETED:
                descriptor.__delete__(obj)
            else:
                descriptor.__set__(obj, value)
        except (AttributeError, TypeError):
            pass

    def at(self, frame: types.FrameType, event: str, when: str) -> None:
        """A trace or profile event of a watched frame: act at `when`, and
        put back what was changed when the frame returns."""
        try:
            if event == when:
                self.act(frame)
        finally:
            if event == "return":
                self.frame_ends(frame)

    def frame_ends(self, frame: types.FrameType) -> None:
        entry = self.swapped.pop(id(frame), None)
        if entry is not None:
            self.put(*entry)

    def put_all_back(self) -> None:
        for obj, descriptor, old in reversed(list(self.swapped.values())):
            self.put(obj, descriptor, old)
        self.swapped.clear()


class Tracer:
    """sys.settrace, acting at one event of each __str__ frame."""

    def __init__(self, watcher: Watcher, when: str, scope: str) -> None:
        self.watcher, self.when, self.scope = watcher, when, scope

    def install(self) -> None:
        sys.settrace(self.start)

    def uninstall(self) -> None:
        sys.settrace(None)
        self.watcher.put_all_back()

    def start(self, frame: types.FrameType, event: str, arg: Any):
        if event != "call" or not Watcher.applies(frame.f_code):
            return None
        return self.local(frame, event, arg)

    def local(self, frame: types.FrameType, event: str, arg: Any):
        self.watcher.at(frame, event, self.when)
        return self.local


class Profiler(Tracer):
    """sys.setprofile, acting at one event of each __str__ frame."""

    def install(self) -> None:
        sys.setprofile(self.event)

    def uninstall(self) -> None:
        sys.setprofile(None)
        self.watcher.put_all_back()

    def event(self, frame: types.FrameType, event: str, arg: Any) -> None:
        if Watcher.applies(frame.f_code):
            self.watcher.at(frame, event, self.when)


class Monitor:
    """A sys.monitoring tool acting at one event of each __str__ frame, for
    all code or for the __str__ code of the pool's objects alone. Every
    callback and event it set is taken back, and its tool id freed."""

    def __init__(self, watcher: Watcher, event: str, local: bool, disable: bool, scope: str, tool: int, case: Case):
        self.watcher, self.event, self.local, self.scope = watcher, event, local, scope
        # DISABLE turns the event off where it fired; only where that cannot
        # change what __str__ gives (a later run would not be acted on).
        self.disable = disable and watcher.action == "record"
        self.tool, self.case = tool, case
        self.codes: list[types.CodeType] = []

    def install(self) -> None:
        mon = cast(Any, MONITORING)
        events = mon.events
        act = getattr(events, self.event)
        mon.use_tool_id(self.tool, "tevo fuzz")
        mon.register_callback(self.tool, act, self.acted)
        if act != events.PY_RETURN:
            mon.register_callback(self.tool, events.PY_RETURN, self.ended)
        mon.register_callback(self.tool, events.PY_UNWIND, self.ended)
        if self.local:
            mon.set_events(self.tool, events.PY_UNWIND)
        else:
            mon.set_events(self.tool, act | events.PY_RETURN | events.PY_UNWIND)

    def install_local(self) -> None:
        if not self.local:
            return
        mon = cast(Any, MONITORING)
        events = mon.events
        functions = [str_of(member.obj) for member in self.case.pool]
        self.codes = list({id(f.__code__): f.__code__ for f in functions if isinstance(f, types.FunctionType)}.values())
        for code in self.codes:
            mon.set_local_events(self.tool, code, getattr(events, self.event) | events.PY_RETURN)

    def uninstall(self) -> None:
        mon = cast(Any, MONITORING)
        events = mon.events
        mon.set_events(self.tool, 0)
        for code in self.codes:
            mon.set_local_events(self.tool, code, 0)
        for event in (getattr(events, self.event), events.PY_RETURN, events.PY_UNWIND):
            mon.register_callback(self.tool, event, None)
        mon.free_tool_id(self.tool)
        mon.restart_events()
        self.watcher.put_all_back()

    def frame(self, code: types.CodeType) -> types.FrameType | None:
        frame = sys._getframe(2)
        return frame if frame.f_code is code else None

    def acted(self, code: types.CodeType, *_rest: Any) -> Any:
        if not Watcher.applies(code):
            return None
        frame = self.frame(code)
        if frame is None:
            return None
        try:
            self.watcher.act(frame)
        finally:
            if self.event == "PY_RETURN":
                self.watcher.frame_ends(frame)
        return cast(Any, MONITORING).DISABLE if self.disable else None

    def ended(self, code: types.CodeType, *_rest: Any) -> None:
        if Watcher.applies(code):
            frame = self.frame(code)
            if frame is not None:
                self.watcher.frame_ends(frame)


class Wrapped:
    """The tracers, profilers and monitoring tools of the case installed
    around a call of the given phase ("call": the checked one and the model's
    run of it; "step": the checked calls before it), and always taken away."""

    def __init__(self, case: Case, phase: str) -> None:
        self.case = case
        self.watchers = [w for w in case.watchers if phase == "call" or w.scope == "all"]
        self.installed: list = []

    def __enter__(self) -> None:
        if self.case.wrapping or not self.watchers:
            return
        self.case.wrapping = True
        try:
            for watcher in self.watchers:
                self.installed.append(watcher)
                watcher.install()
            # Local events after every global one, which may re-instrument
            # the code (sys.settrace and sys.setprofile included).
            for watcher in self.watchers:
                if isinstance(watcher, Monitor):
                    watcher.install_local()
        except BaseException:
            self.__exit__()
            raise

    def __exit__(self, *_exc: Any) -> None:
        for watcher in reversed(self.installed):
            watcher.uninstall()
        if self.installed:
            self.case.wrapping = False
        self.installed.clear()


def nothing_left_installed() -> str | None:
    """What a case left behind that would act in the next, taken away."""
    left = []
    if sys.gettrace() is not None:
        left.append("a trace function")
        sys.settrace(None)
    if sys.getprofile() is not None:
        left.append("a profile function")
        sys.setprofile(None)
    for tool in FREE_TOOLS:
        mon = cast(Any, MONITORING)
        if mon.get_tool(tool) is not None or mon.get_events(tool):
            left.append(f"monitoring tool {tool}")
            mon.set_events(tool, 0)
            for event in (getattr(mon.events, name) for name in (*MONITOR_EVENTS, "PY_UNWIND")):
                mon.register_callback(tool, event, None)
            if mon.get_tool(tool) is not None:
                mon.free_tool_id(tool)
    return ", ".join(left) or None
