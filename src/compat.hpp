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

// The name a heap type was made with from a spec, in CPython's own copy:
// setting __name__ points tp_name elsewhere and leaves this alone; null for
// a class made in Python. Verified on 3.11-3.15 and read there on every
// build, like the member above; 3.10 keeps no copy, and a later version may
// give the member another use.
#define TEVO_HEAP_TYPE_SPEC_NAME (PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x03100000)

#if TEVO_HEAP_TYPE_SPEC_NAME
inline const char* heap_type_spec_name(PyTypeObject* type) noexcept {
  return reinterpret_cast<PyHeapTypeObject*>(type)->_ht_tpname;
}
#endif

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
// Where CPython keeps the tables of tools listening to each monitoring event,
// and their sizes (monitoring.c takes them from its internal headers): in the
// interpreter's record for all code, and in a code object's monitoring data
// for that code alone.
extern "C" {
extern const Py_ssize_t tevo_global_monitors_offset;
extern const Py_ssize_t tevo_global_monitors_size;
extern const Py_ssize_t tevo_local_monitors_offset;
extern const Py_ssize_t tevo_local_monitors_size;
}
#endif

namespace tevo::compat {

// What tells whether a tool would see Python code run, for the interpreter
// a module object belongs to (each has its own, and the module dies with it).
struct Watch {
#if PY_VERSION_HEX >= 0x030C0000
  const std::uint8_t* global_monitors = nullptr;
#endif
};

// The Watch of the calling thread's interpreter.
inline Watch watch_this_interpreter() noexcept {
  Watch watch;
#if PY_VERSION_HEX >= 0x030C0000
  watch.global_monitors =
      reinterpret_cast<const std::uint8_t*>(PyInterpreterState_Get()) + tevo_global_monitors_offset;
#endif
  return watch;
}

#if PY_VERSION_HEX >= 0x030C0000
// Whether any of `count` bytes is set, for the 8 to 16 bytes that a table of
// tools per event takes on 3.12 to 3.15 (monitoring.c checks): two words,
// overlapping where the table is shorter than 16.
inline bool any_set(const std::uint8_t* tools, Py_ssize_t count) noexcept {
  assert(count >= 8 && count <= 16);
  std::uint64_t first, last;
  std::memcpy(&first, tools, sizeof first);
  std::memcpy(&last, tools + count - static_cast<Py_ssize_t>(sizeof last), sizeof last);
  return (first | last) != 0;
}

// Whether a tool listens to events of this code object alone
// (sys.monitoring.set_local_events).
inline bool local_events_active(PyObject* code) noexcept {
  // Made when the code is first instrumented, and kept.
  const void* data = reinterpret_cast<PyCodeObject*>(code)->_co_monitoring;
  return data != nullptr &&
         any_set(static_cast<const std::uint8_t*>(data) + tevo_local_monitors_offset,
                 tevo_local_monitors_size);
}
#endif

// Whether running `code` now would be seen by a tool, read where CPython
// reads it when it runs a function: 3.11 asks the calling thread for a trace
// or profile function; from 3.12 those are monitoring tools too (of the whole
// interpreter, whichever thread set them), found with any other tool in the
// interpreter's global monitors or the code's local ones (3.12-3.15).
inline bool code_run_is_watched(PyObject* code, const Watch& watch) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
  return any_set(watch.global_monitors, tevo_global_monitors_size) || local_events_active(code);
#else
  (void)code;
  (void)watch;
  PyThreadState* thread = _PyThreadState_UncheckedGet();
  return thread->c_tracefunc != nullptr || thread->c_profilefunc != nullptr;
#endif
}

}  // namespace tevo::compat
#endif
