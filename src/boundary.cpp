#include "boundary.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <new>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <intrin.h>
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace tevo {

namespace {

constexpr const char* not_an_exception_class = "exceptions must derive from BaseException";
constexpr std::string_view error_without_exception = "error return without exception set";
constexpr const char* qualname_not_str = "type's __qualname__ is not a str";
constexpr const char* qualname_attribute = "__qualname__";
#if !TEVO_INTERPRETER_MEASURES_STACK
constexpr const char* stack_exhausted = "maximum recursion depth exceeded while serializing";
#endif

constexpr std::string_view multiple_values = " got multiple values for argument: ";
constexpr std::string_view missing_keyword_only = " missing required keyword-only argument: ";
constexpr std::string_view missing_positional = " missing required positional argument: ";
constexpr std::string_view unexpected_keyword = " got an unexpected keyword argument: ";
// " takes at most 1 positional argument (2 given)"
constexpr std::string_view takes_at_most = " takes at most ";
constexpr std::string_view positional_argument = " positional argument";
constexpr std::string_view given_open = " (";
constexpr std::string_view given_close = " given)";

std::string_view target_name(TargetKind kind) noexcept {
  switch (kind) {
    case TargetKind::list:
      return "list";
    case TargetKind::str:
      return "str";
    case TargetKind::datetime:
      return "datetime";
    case TargetKind::timedelta:
      return "timedelta";
  }
  return "object";
}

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

#if !TEVO_INTERPRETER_MEASURES_STACK
// Where this thread's stack ends, and the point below which a call refuses
// to go deeper: room kept for the interpreter and Python code between two
// levels of a recursion, and for raising the error.
struct StackLimits {
  const char* low = nullptr;  // null where the platform does not tell
  const char* floor = nullptr;
  bool known = false;
};

constexpr std::size_t stack_reserve = 128 * 1024;

StackLimits find_stack_limits() noexcept {
  const char* low = nullptr;
  std::size_t size = 0;
#if defined(_WIN32)
  ULONG_PTR lowest = 0, highest = 0;
  GetCurrentThreadStackLimits(&lowest, &highest);
  low = reinterpret_cast<const char*>(lowest);
  size = static_cast<std::size_t>(highest - lowest);
#elif defined(__APPLE__)
  const char* top = static_cast<const char*>(pthread_get_stackaddr_np(pthread_self()));
  size = pthread_get_stacksize_np(pthread_self());
  low = top - size;
#elif defined(__linux__)
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* address = nullptr;
    if (pthread_attr_getstack(&attributes, &address, &size) == 0)
      low = static_cast<const char*>(address);
    pthread_attr_destroy(&attributes);
  }
#endif
  if (low == nullptr || size == 0) return {nullptr, nullptr, true};
  // Small stacks keep a quarter of themselves in reserve.
  std::size_t reserve = size / 4 < stack_reserve ? size / 4 : stack_reserve;
  return {low, low + reserve, true};
}

const char* current_frame() noexcept {
#if defined(_MSC_VER)
  return static_cast<const char*>(_AddressOfReturnAddress());
#else
  // The machine frame even where a sanitizer moves locals off the stack.
  return static_cast<const char*>(__builtin_frame_address(0));
#endif
}

thread_local StackLimits this_thread_stack;
#endif

}  // namespace

ErrorValue ErrorValue::with_message(PyObject* exception_class, const char* constant) noexcept {
  ErrorValue error;
  if (PyExceptionClass_Check(exception_class)) {
    error.type_ = Ref::retain(exception_class);
    error.constant_message_ = constant;
  } else {
    error.type_ = Ref::retain(PyExc_TypeError);
    error.constant_message_ = not_an_exception_class;
  }
  return error;
}

ErrorValue ErrorValue::with_message(PyObject* exception_class,
                                    std::initializer_list<std::string_view> pieces) noexcept {
  if (!PyExceptionClass_Check(exception_class))
    return with_message(exception_class, not_an_exception_class);
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::unique_ptr<char[]> text(new (std::nothrow) char[size]);
  if (!text) {
    PyErr_NoMemory();
    return fetch();
  }
  char* out = text.get();
  for (std::string_view piece : pieces) out = std::copy(piece.begin(), piece.end(), out);
  ErrorValue error;
  error.type_ = Ref::retain(exception_class);
  error.made_message_ = std::move(text);
  error.made_size_ = size;
  return error;
}

ErrorValue ErrorValue::fetch() noexcept {
  ErrorValue error;
#if TEVO_RAISED_EXCEPTION_API
  error.value_ = Ref::adopt(PyErr_GetRaisedException());
  if (error.value_) return error;
#else
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  error.type_ = Ref::adopt(type);
  error.value_ = Ref::adopt(value);
  error.traceback_ = Ref::adopt(traceback);
  if (error.type_) return error;
#endif
  // A failure reported without an exception set: the interpreter's own
  // words for it, raised as the caller would see them from Python.
  PyErr_SetString(PyExc_SystemError, error_without_exception.data());
  return fetch();
}

ErrorValue ErrorValue::from_instance(Ref exception) noexcept {
  ErrorValue error;
#if !TEVO_RAISED_EXCEPTION_API
  error.type_ = Ref::retain(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())));
#endif
  error.value_ = std::move(exception);
  return error;
}

ErrorValue ErrorValue::type_mismatch(PyObject* obj, TargetKind expected) {
  // Read from the type as Python would, so metaclass hooks take part.
  Ref qualname = Ref::adopt(
      PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), qualname_attribute));
  if (!qualname) return fetch();
  // Not reported as a mismatch of its own: a hostile metaclass could make
  // that recurse without end.
  if (!PyUnicode_Check(qualname.get())) return with_message(PyExc_TypeError, qualname_not_str);
  Result<std::string_view> type_name = utf8_of(qualname.get());
  if (!type_name) return std::move(type_name).error();
  return with_message(PyExc_TypeError, {"'", type_name.value(), "' object cannot be converted to '",
                                        target_name(expected), "'"});
}

bool ErrorValue::matches(PyObject* exception_class) const noexcept {
  PyObject* raised = type_ ? type_.get() : value_.get();
  return raised != nullptr && PyErr_GivenExceptionMatches(raised, exception_class);
}

void ErrorValue::restore() && noexcept {
  if (constant_message_ != nullptr || made_message_) {
    Result<Ref> text = new_str(made_message_ ? std::string_view(made_message_.get(), made_size_)
                                             : constant_message_);
    if (!text) return std::move(text).error().restore();  // the MemoryError stands in
#if TEVO_RAISED_EXCEPTION_API
    // Instantiated here, not by the interpreter's normalisation, so that it
    // carries no __context__ from an exception being handled.
    Ref instance = Ref::adopt(PyObject_CallOneArg(type_.get(), text.value().get()));
    if (instance) PyErr_SetRaisedException(instance.release());
#else
    PyErr_Restore(type_.release(), text.value().release(), nullptr);
#endif
    return;
  }
#if TEVO_RAISED_EXCEPTION_API
  PyErr_SetRaisedException(value_.release());
#else
  PyErr_Restore(type_.release(), value_.release(), traceback_.release());
#endif
}

Result<Ref> new_str(std::string_view utf8) noexcept {
  Ref str =
      Ref::adopt(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
  if (!str) return ErrorValue::fetch();
  return str;
}

Result<Ref> new_ascii_str(std::string_view ascii) noexcept {
  return new_ascii_str(ascii.size(), [ascii](std::span<char> out) {
    std::memcpy(out.data(), ascii.data(), ascii.size());
  });
}

Result<std::string_view> utf8_of(PyObject* str) noexcept {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (data == nullptr) return ErrorValue::fetch();
  return std::string_view(data, static_cast<std::size_t>(size));
}

std::size_t valid_utf8_prefix(std::string_view bytes) noexcept {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char lead = byte(i);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    if (i + length > bytes.size()) return i;
    for (std::size_t k = 1; k < length; ++k) {
      unsigned char c = byte(i + k);
      if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return i;
    }
    i += length;
  }
  return i;
}

Result<Utf8Text> object_text(PyObject* obj) {
  Ref str = Ref::adopt(PyObject_Str(obj));
  if (!str) return ErrorValue::fetch();
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(str.get(), &size)) {
    return Utf8Text{std::move(str), std::string_view(data, static_cast<std::size_t>(size))};
  }
  // Lone surrogates: keep every other character and let the UTF-8 decoder put
  // one U+FFFD in place of each maximal invalid subpart.
  PyErr_Clear();
  Ref bytes = Ref::adopt(PyUnicode_AsEncodedString(str.get(), "utf-8", "surrogatepass"));
  if (!bytes) return ErrorValue::fetch();
  Ref lenient = Ref::adopt(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(bytes.get()),
                                                PyBytes_GET_SIZE(bytes.get()), "replace"));
  if (!lenient) return ErrorValue::fetch();
  Result<std::string_view> text = utf8_of(lenient.get());
  if (!text) return std::move(text).error();
  return Utf8Text{std::move(lenient), text.value()};
}

Status ensure_stack_room() {
#if TEVO_INTERPRETER_MEASURES_STACK
  // Its limits leave room for the Python code and the error in between.
  if (Py_EnterRecursiveCall(" while serializing")) return ErrorValue::fetch();
  Py_LeaveRecursiveCall();
  return {};
#else
  StackLimits& limits = this_thread_stack;
  if (!limits.known) limits = find_stack_limits();
  const char* frame = current_frame();
  // A frame outside the thread's stack (a coroutine library's own stack, say)
  // is not judged by it.
  if (frame >= limits.low && frame < limits.floor)
    return ErrorValue::with_message(PyExc_RecursionError, stack_exhausted);
  return {};
#endif
}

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
