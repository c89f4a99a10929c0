// Where the module depends on the CPython version: the API each version
// offers, and everything read beyond the documented API, with the versions
// each read is verified on.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <datetime.h>

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <structmember.h>

// 3.11: code objects carry an exception table beside their instructions.
#define TEVO_CODE_EXCEPTION_TABLE (PY_VERSION_HEX >= 0x030B0000)
// 3.12: the raised exception is one object (PyErr_GetRaisedException).
#define TEVO_RAISED_EXCEPTION_API (PY_VERSION_HEX >= 0x030C0000)
// 3.13: PyObject_HasAttrWithError; PyObject_HasAttr reports errors as
// unraisable (printed) from then on.
#define TEVO_HAS_ATTR_WITH_ERROR (PY_VERSION_HEX >= 0x030D0000)
// 3.14: Py_EnterRecursiveCall measures the thread's C stack itself.
#define TEVO_INTERPRETER_MEASURES_STACK (PY_VERSION_HEX >= 0x030E0000)

// Only the ObjectId shortcut and the module-state read use internals; where
// TEVO_INTERNALS is 0 the shortcut is compiled out, every call takes the
// general path, which needs none, and the state comes from PyModule_GetState.
// The versions the test suite runs on. A later release may move any field
// below, so an sdist built there leaves them out: correct, only slower.
// TEVO_GENERAL_ONLY builds that variant here, to test it.
#if !defined(TEVO_GENERAL_ONLY) && PY_VERSION_HEX >= 0x030A0000 && PY_VERSION_HEX < 0x03100000
#define TEVO_INTERNALS 1
#else
#define TEVO_INTERNALS 0
#endif

// The ObjectId shortcut trusts a type's version tag to mean one state of the
// type for as long as the type lives. 3.10 hands tags out again (clearing the
// type cache restarts the counter, and it wraps), so there it is left out.
#define TEVO_OBJECT_ID_SHORTCUT (TEVO_INTERNALS && PY_VERSION_HEX >= 0x030B0000)

namespace tevo::compat {

// Reads of public records' fields that no documented call makes, used on
// every build (3.10-3.15, and by the general path after those).

// The characters of a str that PyUnicode_New made for ASCII: such a str is
// compact, and they follow its header.
inline char* compact_ascii_chars(PyObject* str) noexcept {
  assert(PyUnicode_IS_COMPACT_ASCII(str));
  return reinterpret_cast<char*>(reinterpret_cast<PyASCIIObject*>(str) + 1);
}

// A date-time's stored fields as the accessor macros read them, one byte at
// a time: year (2 bytes), month, day, hour, minute, second, microsecond (3);
// read here as words.
inline const unsigned char* date_time_bytes(PyObject* dt) noexcept {
  return reinterpret_cast<PyDateTime_DateTime*>(dt)->data;
}

// Whether a date-time holds a tzinfo, read as the header's own
// _PyDateTime_HAS_TZINFO reads it, without the call behind tzinfo.
inline bool has_time_zone(PyObject* dt) noexcept {
  return reinterpret_cast<PyDateTime_DateTime*>(dt)->hastzinfo == 1;
}

// A heap type's __name__ as stored: a member of the public heap-type record
// rather than a documented call, read on every version (3.10-3.15), since
// the date-time rule needs it where the internals below are left out.
inline PyObject* heap_type_name(PyTypeObject* type) noexcept {
  return reinterpret_cast<PyHeapTypeObject*>(type)->ht_name;
}

}  // namespace tevo::compat

#if TEVO_INTERNALS
namespace tevo::compat {

// The MRO walk of attribute lookup, without descriptors or instance dicts
// (3.10-3.15). Borrowed, null when absent, never an error. It runs Python
// code only where a class dict holds a key whose __eq__ is Python's.
inline PyObject* type_lookup(PyTypeObject* type, PyObject* name) noexcept {
  return _PyType_Lookup(type, name);
}

// The type's version tag while it is valid, else 0. Any change to the type
// or a base gives it a new one (3.10-3.15); before 3.12 a change clears only
// the flag.
inline unsigned int version_tag(PyTypeObject* type) noexcept {
#if PY_VERSION_HEX < 0x030C0000
  if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) return 0;
#endif
  return type->tp_version_tag;
}

// Gives the type a version tag where it has none; false where it cannot
// have one. Before 3.12 a type lookup assigns it.
inline bool assign_version_tag(PyTypeObject* type, PyObject* any_name) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
  (void)any_name;
  return PyUnstable_Type_AssignVersionTag(type) != 0;
#else
  type_lookup(type, any_name);
  return version_tag(type) != 0;
#endif
}

// A heap type's __qualname__ as stored: what an attribute read gives where
// the metatype is `type` itself (3.10-3.15).
inline PyObject* heap_type_qualname(PyTypeObject* type) noexcept {
  return reinterpret_cast<PyHeapTypeObject*>(type)->ht_qualname;
}

// The code object a Python function runs now (3.10-3.15).
inline PyObject* function_code(PyObject* function) noexcept {
  return PyFunction_GET_CODE(function);
}

// Where a member descriptor's object slot sits in an instance: its offset
// from the object's start, or -1 where that is not a plain object slot at a
// fixed offset (3.12 added offsets relative to the items; 3.15 uses them for
// slots of variable-size types).
inline Py_ssize_t object_slot_offset(PyObject* descriptor) noexcept {
  const PyMemberDef* member = reinterpret_cast<PyMemberDescrObject*>(descriptor)->d_member;
  if (member->type != T_OBJECT_EX || member->offset <= 0) return -1;
#ifdef Py_RELATIVE_OFFSET
  if (member->flags & Py_RELATIVE_OFFSET) return -1;
#endif
#ifdef _Py_AFTER_ITEMS
  if (member->flags & _Py_AFTER_ITEMS) return -1;
#endif
  return member->offset;
}

// What PyModule_GetState gives for a module object, read without the call
// (3.10-3.15; 3.15 dropped the field before it).
struct ModuleObjectHead {
  PyObject ob_base;
  PyObject* md_dict;
#if PY_VERSION_HEX < 0x030F0000
  PyModuleDef* md_def;
#endif
  void* md_state;
};

inline void* module_state(PyObject* module) noexcept {
  return reinterpret_cast<ModuleObjectHead*>(module)->md_state;
}

}  // namespace tevo::compat
#endif

#if TEVO_OBJECT_ID_SHORTCUT
#if PY_VERSION_HEX >= 0x030C0000
// Offsets into CPython's monitoring records that only its internal headers
// give (monitoring.c): where 3.12 keeps the global monitors in its
// interpreter record, and where a code object's monitoring data keeps the
// tools listening to that code alone, and how many bytes they take.
extern "C" {
#if PY_VERSION_HEX < 0x030D0000
extern const Py_ssize_t tevo_global_monitors_offset;
#endif
extern const Py_ssize_t tevo_local_monitors_offset;
extern const Py_ssize_t tevo_local_monitors_size;
}
#endif

namespace tevo::compat {

#if PY_VERSION_HEX >= 0x030D0000
// Events that are not derived from others: PY_START up to RERAISE (3.13-3.15).
inline constexpr std::size_t ungrouped_events = PY_MONITORING_EVENT_RERAISE + 1;
#elif PY_VERSION_HEX >= 0x030C0000
inline constexpr std::size_t ungrouped_events = _PY_MONITORING_UNGROUPED_EVENTS;
#endif
#if PY_VERSION_HEX >= 0x030C0000
static_assert(ungrouped_events >= 8 && ungrouped_events <= 16, "read as two words");
#endif

// What the calling interpreter's monitoring state was last seen to be, kept
// per module object (each interpreter has its own).
struct MonitoringSeen {
#if PY_VERSION_HEX >= 0x030D0000
  PyMonitoringState states[ungrouped_events]{};
  std::uint64_t version = 0;
  bool any_active = false;
#endif
};

#if PY_VERSION_HEX >= 0x030C0000
// Whether any of `count` bytes is set, for the 8 to 16 bytes that a table of
// tools per event takes on 3.12 to 3.15: two words, overlapping where the
// table is shorter than 16.
inline bool any_set(const std::uint8_t* tools, std::size_t count) noexcept {
  assert(count >= 8 && count <= 16);
  std::uint64_t first, last;
  std::memcpy(&first, tools, sizeof first);
  std::memcpy(&last, tools + count - sizeof last, sizeof last);
  return (first | last) != 0;
}

// Whether a monitoring tool listens to any event of the interpreter as a
// whole (3.12-3.15): each event the interpreter can fire is one of these,
// sys.settrace and sys.setprofile included from 3.12 on.
inline bool global_events_active(PyThreadState* thread, MonitoringSeen& seen) noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  (void)thread;
  static constexpr auto events = [] {
    std::array<std::uint8_t, ungrouped_events> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    return all;
  }();
  // Returns at once while the interpreter's monitoring is unchanged; it
  // cannot fail.
  std::uint64_t version = seen.version;
  PyMonitoring_EnterScope(seen.states, &seen.version, events.data(),
                          static_cast<Py_ssize_t>(events.size()));
  if (seen.version != version) {
    seen.any_active = false;
    for (const PyMonitoringState& state : seen.states) seen.any_active |= state.active != 0;
  }
  return seen.any_active;
#else
  (void)seen;
  const auto* tools =
      reinterpret_cast<const std::uint8_t*>(thread->interp) + tevo_global_monitors_offset;
  return any_set(tools, ungrouped_events);
#endif
}

// Whether a tool listens to events of this code object alone
// (sys.monitoring.set_local_events; 3.12-3.15).
inline bool local_events_active(PyObject* code) noexcept {
  // Made when the code is first instrumented, and kept.
  const void* data = reinterpret_cast<PyCodeObject*>(code)->_co_monitoring;
  return data != nullptr &&
         any_set(static_cast<const std::uint8_t*>(data) + tevo_local_monitors_offset,
                 static_cast<std::size_t>(tevo_local_monitors_size));
}
#endif

// Whether running `code` on the calling thread now would be seen by a tool:
// a trace or profile function of the thread (3.10-3.15), or a monitoring
// tool listening to the interpreter or to this code (3.12-3.15). CPython
// tells each of these from the same fields when it runs a function.
inline bool code_run_is_watched(PyObject* code, MonitoringSeen& seen) noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  PyThreadState* thread = PyThreadState_GetUnchecked();
#else
  PyThreadState* thread = _PyThreadState_UncheckedGet();
#endif
  if (thread->c_tracefunc != nullptr || thread->c_profilefunc != nullptr) return true;
#if PY_VERSION_HEX >= 0x030C0000
  return local_events_active(code) || global_events_active(thread, seen);
#else
  (void)code;
  (void)seen;
  return false;
#endif
}

}  // namespace tevo::compat
#endif
