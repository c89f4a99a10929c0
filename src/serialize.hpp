// serialize(obj): the JSON encoder's fallback for date-times and ObjectIds.
#pragma once

#include "boundary.hpp"

namespace tevo {

// A type as it was when judged: the verdict stands while its version tag does.
struct JudgedType {
  PyTypeObject* type = nullptr;  // compared only, never read through
  unsigned int version_tag = 0;
};

// pymongo's bson.ObjectId, once seen: its str() is the hex form of the twelve
// bytes it keeps in one slot, so that text is written here without running
// its Python __str__. Also the last type named ObjectId found to be anything
// else, so that it is not judged again on every call.
struct KnownObjectIdType {
  JudgedType bson;
  Py_ssize_t id_offset = 0;        // of the slot holding the id bytes
  PyObject* str_method = nullptr;  // borrowed from the type's dict
  PyObject* str_code = nullptr;    // what the method ran when it was checked
  // The type's __qualname__ object when it was judged, held so that the same
  // address always means the same, unchanged str.
  Ref qualname;
  JudgedType other;
};

PyObject* serialize_entry(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;

}  // namespace tevo
