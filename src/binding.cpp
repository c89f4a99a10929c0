#include "binding.hpp"

#include <array>
#include <cassert>
#include <charconv>
#include <cstddef>

namespace tevo {

namespace {

constexpr std::string_view multiple_values = " got multiple values for argument: ";
constexpr std::string_view missing_keyword_only = " missing required keyword-only argument: ";
constexpr std::string_view missing_positional = " missing required positional argument: ";
constexpr std::string_view unexpected_keyword = " got an unexpected keyword argument: ";
// " takes at most 1 positional argument (2 given)"
constexpr std::string_view takes_at_most = " takes at most ";
constexpr std::string_view positional_argument = " positional argument";
constexpr std::string_view given_open = " (";
constexpr std::string_view given_close = " given)";

// The error builders and the keyword path stay out of line, so the common
// positional call binds in a small frame.
TEVO_COLD ErrorValue binding_error(const Signature& signature, std::string_view what,
                                   std::string_view subject) {
  return ErrorValue::with_message(PyExc_TypeError, {signature.label, what, subject});
}

TEVO_COLD ErrorValue surplus_positional(const Signature& signature, std::size_t consumed,
                                        std::size_t given) {
  std::array<char, 24> consumed_digits, given_digits;
  auto decimal = [](std::size_t count, std::array<char, 24>& digits) {
    return std::string_view(digits.data(),
                            std::to_chars(digits.begin(), digits.end(), count).ptr - digits.data());
  };
  return ErrorValue::with_message(
      PyExc_TypeError,
      {signature.label, takes_at_most, decimal(consumed, consumed_digits), positional_argument,
       consumed == 1 ? "" : "s", given_open, decimal(given, given_digits), given_close});
}

// Looks a parameter up in the keyword copy and, when found, takes it out.
// A lookup that fails inside the interpreter counts as no match.
TEVO_NOINLINE Result<Ref> take_keyword(PyObject* keywords, const ParameterSpec& parameter) {
  Ref name = Ref::adopt(PyUnicode_FromString(parameter.name));
  if (!name) return ErrorValue::fetch();
  // Not PyDict_GetItem: from 3.13 it reports the failed comparison as
  // unraisable, which prints.
  Ref value = Ref::retain(PyDict_GetItemWithError(keywords, name.get()));
  if (!value) {
    PyErr_Clear();
    return value;
  }
  if (PyDict_DelItem(keywords, name.get()) < 0) return ErrorValue::fetch();
  return value;
}

// Names the first keyword left over, in the caller's order.
TEVO_COLD ErrorValue surplus_keyword(const Signature& signature, PyObject* keywords) {
  Py_ssize_t position = 0;
  PyObject *first_key, *value;
  PyDict_Next(keywords, &position, &first_key, &value);
  Ref key = Ref::retain(first_key);  // its text conversion may run Python code
  Result<Utf8Text> key_text = object_text(key.get());
  if (!key_text) return std::move(key_text).error();
  return binding_error(signature, unexpected_keyword, key_text.value().text);
}

}  // namespace

Status bind_arguments(const Signature& signature, PyObject* args, PyObject* kwargs,
                      std::span<Ref> slots) {
  assert(slots.size() == signature.parameters.size());
  const std::size_t given = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
  // The caller's dict is never changed: matches are taken out of a copy.
  Ref keywords;
  if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0) {
    keywords = Ref::adopt(PyDict_Copy(kwargs));
    if (!keywords) return ErrorValue::fetch();
  }

  std::size_t consumed = 0;
  for (std::size_t i = 0; i < signature.parameters.size(); ++i) {
    const ParameterSpec& parameter = signature.parameters[i];
    if (keywords) {
      Result<Ref> value = take_keyword(keywords.get(), parameter);
      if (!value) return std::move(value).error();
      if (value.value()) {
        if (i < given) return binding_error(signature, multiple_values, parameter.name);
        slots[i] = std::move(value.value());
        continue;
      }
    }
    if (parameter.keyword_only) {
      if (!parameter.optional)
        return binding_error(signature, missing_keyword_only, parameter.name);
    } else if (i < given) {
      slots[i] = Ref::retain(PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i)));
      ++consumed;
    } else if (!parameter.optional) {
      return binding_error(signature, missing_positional, parameter.name);
    }
  }

  if (keywords && PyDict_GET_SIZE(keywords.get()) != 0)
    return surplus_keyword(signature, keywords.get());
  if (consumed < given) return surplus_positional(signature, consumed, given);
  return {};
}

}  // namespace tevo
