// The argument binder: a call's positional and keyword arguments matched to
// the parameters a function declares, with the interpreter's own messages
// where they do not fit; and the frame of a native entry, which binds first.
#pragma once

#include "boundary.hpp"

#include <span>
#include <string_view>

namespace tevo {

struct ParameterSpec {
  const char* name;
  bool optional;
  bool keyword_only;
};

struct Signature {
  std::string_view label;  // "name()", the start of every binding message
  std::span<const ParameterSpec> parameters;
};

// Fills one slot per declared parameter (`slots` has as many); a slot left
// empty is an unbound optional parameter. The tuple and dict are not changed.
Status bind_arguments(const Signature& signature, PyObject* args, PyObject* kwargs,
                      std::span<Ref> slots);

// Whether a call passes exactly one argument, by position, and no keywords,
// to a one-parameter signature whose parameter may be passed so: then
// binding would put the tuple's first item in the slot, and nothing fails.
inline bool passes_one_positional(const Signature& signature, PyObject* args,
                                  PyObject* kwargs) noexcept {
  return signature.parameters.size() == 1 && !signature.parameters[0].keyword_only &&
         PyTuple_GET_SIZE(args) == 1 && (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0);
}

// The body of a function with one parameter: its result, or why not.
using Body = Result<Ref> (*)(PyObject* module, PyObject* argument);

// The frame of a native entry with one parameter: bind it, run the body on
// the module and the bound argument, report a failure.
template <Body body>
TEVO_ALWAYS_INLINE PyObject* run_entry(const Signature& signature, PyObject* module, PyObject* args,
                                       PyObject* kwargs) noexcept {
  return to_python([&]() -> Result<Ref> {
    Ref argument;
    if (Status bound = bind_arguments(signature, args, kwargs, {&argument, 1}); !bound)
      return std::move(bound).error();
    return body(module, argument.get());
  });
}

}  // namespace tevo
