// serialize(obj): the JSON encoder's fallback for date-times and ObjectIds.
#pragma once

#include "boundary.hpp"

namespace tevo {

// A type as it was when judged: the verdict stands while its version tag does.
struct JudgedType {
  Ref type;  // held, so that the same address always means the same type
  unsigned int version_tag = 0;
};

// A type named ObjectId whose __str__ is the hex form of the bytes it keeps in
// one slot (pymongo's bson.ObjectId is one), once seen: that text is written
// here without running the Python __str__. Also the last type named ObjectId
// found to be anything else, so that it is not judged again on every call.
struct KnownObjectIdType {
  JudgedType hex_type;
  Py_ssize_t id_offset = 0;  // of the slot holding the id bytes
  Ref str_method;            // the type's __str__ function
  // The code the function ran when judged, held so that a code object made
  // later at the same address cannot pass for it.
  Ref str_code;
  // The type's __qualname__ object when it was judged, held so that the same
  // address always means the same, unchanged str.
  Ref qualname;
  JudgedType other;
  // What a __str__ that returns `self.<slot>.hex()` compiles to here, made by
  // the first judgement that needs it.
  Ref model_code;
};

// The ObjectId shortcut's verdicts and what they hold.
void clear_known_object_ids(KnownObjectIdType& known) noexcept;
int visit_known_object_ids(const KnownObjectIdType& known, visitproc visit, void* arg) noexcept;

PyObject* serialize_entry(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;

}  // namespace tevo
