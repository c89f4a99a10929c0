/*
 * Builds the error values the module carries back to the interpreter, and the str and UTF-8
 * helpers around them. An ErrorValue is made from a message (a constant pointer, or pieces joined
 * into one heap buffer) or by fetching the exception the interpreter has set. restore() later
 * makes it the interpreter's current exception, creating a message error's Python str only at that
 * point. type_mismatch joins the object's type __qualname__ into a message, and object_text gives
 * str() of any object as UTF-8, retrying leniently when lone surrogates make the strict form fail.
 */
#include "boundary.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

namespace tevo {

namespace {

constexpr const char* not_an_exception_class = "exceptions must derive from BaseException";
constexpr std::string_view error_without_exception = "error return without exception set";
constexpr const char* qualname_not_str = "type's __qualname__ is not a str";
constexpr const char* qualname_attribute = "__qualname__";

// Every enumerator has a case; the trailing return is reached only by a value outside them, such
// as a cast integer.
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

}  // namespace

ErrorValue ErrorValue::with_message(PyObject* exception_class, const char* constant) noexcept {
  ErrorValue error;
  // A class that is not an exception class becomes TypeError with the interpreter's own wording,
  // so restore() never calls a type that is not an exception.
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
  // Exactly the summed size and no NUL: pieces "a" and "bc" give the three bytes "abc", and
  // made_size_ carries the length for restore().
  std::unique_ptr<char[]> text(new (std::nothrow) char[size]);
  if (!text) {
    // PyErr_NoMemory sets MemoryError, and fetch() turns it into a fetched error in place of the
    // message error.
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
  // Before 3.12, restore() and matches() need the type beside the instance; from 3.12 the instance
  // alone is handed over.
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
  // Message errors, and fetched errors before 3.12, hold a class in type_; from 3.12 a fetched
  // error holds only the instance, which PyErr_GivenExceptionMatches also accepts.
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
    // If the call fails, the exception it raised is already set and stands in for this one.
    if (instance) PyErr_SetRaisedException(instance.release());
#else
    // Class and message str are restored unnormalised; the interpreter makes the instance when it
    // is needed.
    PyErr_Restore(type_.release(), text.value().release(), nullptr);
#endif
    return;
  }
#if TEVO_RAISED_EXCEPTION_API
  // release() empties value_, so nothing is left for the destructor to drop.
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
    // The bytes are copied without decoding, so the text must be ASCII for the str's 127 maximum
    // to hold.
    std::memcpy(out.data(), ascii.data(), ascii.size());
  });
}

Result<std::string_view> utf8_of(PyObject* str) noexcept {
  Py_ssize_t size = 0;
  // The UTF-8 form is cached on the str, so the view stays valid while the str lives.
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
      // An E0 lead with a second byte below A0, or an F0 lead below 90, would be an overlong form;
      // F4 above 8F goes past U+10FFFF. C0, C1 and F5 to FF are never leads and end the prefix at
      // 427.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    // A sequence cut off at the end stops the prefix before it: "ab" followed by E2 82 gives 2.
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
  // str() may run a Python __str__, which can fail or raise anything.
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
  // The decoded str has no surrogates, so its UTF-8 form can be taken; it becomes the owner
  // because the view points into its cache.
  Ref lenient = Ref::adopt(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(bytes.get()),
                                                PyBytes_GET_SIZE(bytes.get()), "replace"));
  if (!lenient) return ErrorValue::fetch();
  Result<std::string_view> text = utf8_of(lenient.get());
  if (!text) return std::move(text).error();
  return Utf8Text{std::move(lenient), text.value()};
}

}  // namespace tevo
