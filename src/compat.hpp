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

// Whether internals are read at all, for this unit and layouts.c alike.
#include "internals.h"

namespace tevo::compat {

// Reads of public records' fields that no documented call makes, used on
// every build (3.10-3.15, and by the general path after those).

// The characters of a str that PyUnicode_New made for ASCII: such a str is
// compact, and they follow its header.
inline char* compact_ascii_chars(PyObject* str) noexcept {
  assert(PyUnicode_IS_COMPACT_ASCII(str));
  return reinterpret_cast<char*>(reinterpret_cast<PyASCIIObject*>(str) + 1);
}

// The datetime and timedelta types from the datetime module's C API record
// (its capsule), as the header's own check macros read them (PyDateTime_Check
// reads DateTimeType, PyDelta_Check DeltaType) but by no documented call;
// the record's layout is the same on every version (3.10-3.15).
inline PyObject* capi_date_time_type(const PyDateTime_CAPI* record) noexcept {
  return reinterpret_cast<PyObject*>(record->DateTimeType);
}
inline PyObject* capi_delta_type(const PyDateTime_CAPI* record) noexcept {
  return reinterpret_cast<PyObject*>(record->DeltaType);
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
// build, like the member above (the versions: src/internals.h).

#if TEVO_HEAP_TYPE_SPEC_NAME
inline const char* heap_type_spec_name(PyTypeObject* type) noexcept {
  return reinterpret_cast<PyHeapTypeObject*>(type)->_ht_tpname;
}
#endif

}  // namespace tevo::compat

#if TEVO_INTERNALS
extern "C" {
extern const Py_ssize_t tevo_module_state_offset;
}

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
// at the offset CPython's own header gives (layouts.c, 3.10-3.15); module
// initialisation checks that the two agree.
inline void* module_state(PyObject* module) noexcept {
  return *reinterpret_cast<void**>(reinterpret_cast<char*>(module) + tevo_module_state_offset);
}

}  // namespace tevo::compat
#endif

#if TEVO_OBJECT_ID_SHORTCUT
// Offsets that only CPython's internal headers give (layouts.c takes them).
extern "C" {
// The interpreter's frame-evaluation hook (PEP 523), null where none is set.
extern const Py_ssize_t tevo_eval_frame_offset;
#if TEVO_MONITORING_TABLES
// The tables of tools listening to each monitoring event, and their sizes:
// in the interpreter's record for all code, and in a code object's
// monitoring data for that code alone.
extern const Py_ssize_t tevo_global_monitors_offset;
extern const Py_ssize_t tevo_global_monitors_size;
extern const Py_ssize_t tevo_local_monitors_offset;
extern const Py_ssize_t tevo_local_monitors_size;
#endif
#if TEVO_STACK_SOFT_LIMIT
// In the thread state's full record: the stack address below which a C call
// that checks for recursion raises RecursionError.
extern const Py_ssize_t tevo_stack_soft_limit_offset;
extern const Py_ssize_t tevo_stack_overflow_window;
#endif
}

namespace tevo::compat {

// What tells whether a call of a Python function would run as the
// interpreter runs one by itself, for the interpreter a module object belongs
// to (each has its own, and the module dies with it).
struct Watch {
  // A Python function's vectorcall as the interpreter sets it on every
  // function it makes (3.11-3.15); PyFunction_SetVectorcall (3.12) or a
  // direct write can put another there.
  vectorcallfunc function_call = nullptr;
  // The interpreter's record, where its frame-evaluation hook (3.11-3.15)
  // and its global monitors (3.12-3.15) are read.
  const char* interpreter = nullptr;
};

// The Watch of the calling thread's interpreter; false, with an exception
// set, where it cannot be made.
inline bool watch_this_interpreter(Watch& watch) noexcept {
  watch.interpreter = reinterpret_cast<const char*>(PyInterpreterState_Get());
  // Every function the interpreter makes starts with its own vectorcall.
  PyObject* globals = PyDict_New();
  if (globals == nullptr) return false;
  PyCodeObject* code = PyCode_NewEmpty("", "", 0);
  PyObject* function =
      code == nullptr ? nullptr : PyFunction_New(reinterpret_cast<PyObject*>(code), globals);
  Py_XDECREF(code);
  Py_DECREF(globals);
  if (function == nullptr) return false;
  watch.function_call = reinterpret_cast<PyFunctionObject*>(function)->vectorcall;
  Py_DECREF(function);
  return true;
}

#if TEVO_MONITORING_TABLES
// Whether any of `count` bytes is set, for the 8 to 16 bytes that a table of
// tools per event takes on 3.12 to 3.15 (layouts.c checks): two words,
// overlapping where the table is shorter than 16.
inline bool any_set(const std::uint8_t* tools, Py_ssize_t count) noexcept {
  assert(count >= 8 && count <= 16);
  std::uint64_t first, last;
  std::memcpy(&first, tools, sizeof first);
  std::memcpy(&last, tools + count - static_cast<Py_ssize_t>(sizeof last), sizeof last);
#if defined(__GNUC__) || defined(__clang__)
  // In a general register: two loads and an OR, where vector registers take
  // seven instructions.
  __asm__("" : "+r"(first));
#endif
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

// Room the thread must have left for a call to be left out: more than str()
// of an instance with a Python __str__ takes, so that wherever the call
// would raise RecursionError the caller makes it instead, and it raises
// there. Counted in the interpreter's units: 3.11 counts C calls that check
// and Python frames alike (str() takes 3: PyObject_Str, the evaluation loop's
// entry, the frame); 3.12 and 3.13 count them apart (2 C, 1 Python); 3.14 on
// count Python frames and measure the C stack.
constexpr int recursion_room = 8;
#if TEVO_STACK_SOFT_LIMIT
constexpr std::uintptr_t stack_room = 64 * 1024;
#endif

inline PyThreadState* this_thread() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return PyThreadState_GetUnchecked();
#else
  return _PyThreadState_UncheckedGet();
#endif
}

// Whether calling `function`, running `code` now, would be the interpreter's
// own plain call, which nothing sees or changes and which cannot fail for
// depth; read where CPython reads each when it calls a Python function:
// - its vectorcall is the interpreter's (3.11-3.15);
// - no frame-evaluation hook is installed (3.11-3.15);
// - no tool would see it: 3.11 asks the calling thread for a trace or
//   profile function; from 3.12 those are monitoring tools too (of the whole
//   interpreter, whichever thread set them), found with any other tool in
//   the interpreter's global monitors or the code's local ones (3.12-3.15);
// - the thread is not near its recursion limits (3.11-3.15), nor, from 3.14,
//   near the point of its C stack where RecursionError is raised (or in the
//   window below it that CPython checks).
inline bool call_is_plain(PyObject* function, PyObject* code, const Watch& watch) noexcept {
  if (reinterpret_cast<PyFunctionObject*>(function)->vectorcall != watch.function_call ||
      *reinterpret_cast<const void* const*>(watch.interpreter + tevo_eval_frame_offset) != nullptr)
    return false;
#if TEVO_MONITORING_TABLES
  const auto* global_monitors =
      reinterpret_cast<const std::uint8_t*>(watch.interpreter + tevo_global_monitors_offset);
  if (any_set(global_monitors, tevo_global_monitors_size) || local_events_active(code))
    return false;
#else
  (void)code;
#endif
  PyThreadState* thread = this_thread();
#if PY_VERSION_HEX >= 0x030C0000
  if (thread->py_recursion_remaining <= recursion_room) return false;
#if !TEVO_STACK_SOFT_LIMIT
  if (thread->c_recursion_remaining <= recursion_room) return false;
#else
  std::uintptr_t soft_limit;
  std::memcpy(&soft_limit, reinterpret_cast<const char*>(thread) + tevo_stack_soft_limit_offset,
              sizeof soft_limit);
  // Stacks grow down on every platform CPython's limits support here.
#if defined(_MSC_VER)
  auto here = reinterpret_cast<std::uintptr_t>(_AddressOfReturnAddress());
#else
  auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
#endif
  if (here - (soft_limit - tevo_stack_overflow_window) < tevo_stack_overflow_window + stack_room)
    return false;
#endif
  return true;
#else
  return thread->c_tracefunc == nullptr && thread->c_profilefunc == nullptr &&
         thread->recursion_remaining > recursion_room;
#endif
}

}  // namespace tevo::compat
#endif
