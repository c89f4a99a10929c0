// What one module object keeps between calls, and how its functions reach it.
#pragma once

#include "boundary.hpp"
#include "date_time.hpp"
#include "serialize.hpp"

namespace tevo {

// The strs the module looks attributes up by and tags its results with.
struct Names {
  Ref qualname;              // "__qualname__"
  Ref class_name, str_name;  // "__class__", "__str__"
  Ref convert, normalize, dst, utcoffset;
  Ref date_tag, object_id_tag;  // "$date", "$oid"
};

// Each interpreter imports a module object of its own, and frees it when it
// is finalised; so nothing here outlives the interpreter whose objects it
// holds, and nothing is shared between interpreters.
struct ModuleState {
  Names names;                // made by initialisation
  DateTimeApi date_time_api;  // imported by the first serialize call
  KnownObjectIdType known_object_id;
#if TEVO_OBJECT_ID_SHORTCUT
  compat::Watch watch;  // made by initialisation
#endif
};

// The state of the module the functions are bound to (their self).
inline ModuleState& module_state(PyObject* module) noexcept {
#if TEVO_INTERNALS
  return *static_cast<ModuleState*>(compat::module_state(module));
#else
  return *static_cast<ModuleState*>(PyModule_GetState(module));
#endif
}

}  // namespace tevo
