// serialize(obj): the JSON encoder's fallback for date-times and ObjectIds.
#pragma once

#include "boundary.hpp"

namespace tevo {

PyObject* serialize_entry(PyObject* self, PyObject* args, PyObject* kwargs) noexcept;

}  // namespace tevo
