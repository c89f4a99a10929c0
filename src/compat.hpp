// Where the module depends on the CPython version: the API each version
// offers, and everything read beyond the documented API, with the versions
// each read is verified on.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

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
