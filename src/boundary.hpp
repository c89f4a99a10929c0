// The call boundary: reference ownership, error values, argument binding and
// the common frame that every native entry runs in.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tevo {

// Owns one strong reference. Borrowed references stay plain PyObject*.
class Ref {
 public:
  Ref() noexcept = default;

  // Takes over a reference the caller already owns (a "new reference" result).
  static Ref adopt(PyObject* owned) noexcept { return Ref(owned); }

  // Takes a reference of its own to an object that is only borrowed.
  static Ref retain(PyObject* borrowed) noexcept {
    Py_XINCREF(borrowed);
    return Ref(borrowed);
  }

  Ref(Ref&& other) noexcept : ptr_(other.release()) {}
  Ref& operator=(Ref&& other) noexcept {
    Ref old(std::move(*this));
    ptr_ = other.release();
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(ptr_); }

  PyObject* get() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  // Hands the reference over to the caller; this owner is empty afterwards.
  PyObject* release() noexcept { return std::exchange(ptr_, nullptr); }

 private:
  explicit Ref(PyObject* owned) noexcept : ptr_(owned) {}
  PyObject* ptr_ = nullptr;
};

// The kinds a type mismatch can name as the expected one.
enum class TargetKind { list, str, datetime, timedelta };

// A failure on its way to the interpreter. Either a message error (class and
// UTF-8 text, whose Python str is made only when reported) or an exception
// taken out of the interpreter unchanged. Dropped unreported, it releases what
// it holds; restore() hands it to the interpreter exactly once.
class [[nodiscard]] ErrorValue {
 public:
  static ErrorValue with_message(PyObject* exception_class, std::string message);
  static ErrorValue fetch() noexcept;
  static ErrorValue type_mismatch(PyObject* obj, TargetKind expected);
  // An exception instance made here, carried as if it had been raised.
  static ErrorValue from_instance(Ref exception) noexcept;

  ErrorValue(ErrorValue&&) noexcept = default;
  ErrorValue& operator=(ErrorValue&&) noexcept = default;

  bool matches(PyObject* exception_class) const noexcept;
  void restore() && noexcept;

 private:
  ErrorValue() noexcept = default;

  Ref type_;
  Ref value_;
  Ref traceback_;
  std::string message_;
  bool is_message_ = false;
};

// Either a value or the error that prevented it. The value slot is always
// there (and empty on failure): cheaper to carry than a variant on the hot path.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) noexcept : value_(std::move(value)) {}
  Result(ErrorValue error) noexcept : error_(std::move(error)) {}

  bool ok() const noexcept { return !error_; }
  T& value() noexcept { return value_; }
  ErrorValue error() noexcept { return std::move(*error_); }

 private:
  T value_{};
  std::optional<ErrorValue> error_;
};

// Empty on success.
using Status = std::optional<ErrorValue>;

// UTF-8 text that lives inside a Python object it keeps alive.
struct Utf8Text {
  Ref owner;
  std::string_view text;
};

// A new str made from UTF-8 bytes (NUL characters included).
Result<Ref> new_str(std::string_view utf8) noexcept;

// The strict UTF-8 form of a str, kept by the str itself; fails on lone
// surrogates.
Result<std::string_view> utf8_of(PyObject* str) noexcept;

// The __qualname__ of the object's own type (a new reference, of any type).
Result<Ref> type_qualname(PyObject* obj) noexcept;

// The str() text of an object as UTF-8; lone surrogates become U+FFFD.
Result<Utf8Text> object_text(PyObject* obj);

// Length of the longest prefix of `bytes` that is well-formed UTF-8.
std::size_t valid_utf8_prefix(std::string_view bytes) noexcept;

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

// The body of a one-parameter function: a new reference, or why not.
using Body = Result<Ref> (*)(PyObject* argument);

// The frame every native entry runs in: bind, run the body, report a failure.
PyObject* run_entry(const Signature& signature, Body body, PyObject* args,
                    PyObject* kwargs) noexcept;

// A str made once and kept for the life of the process (names, tags).
class InternedName {
 public:
  explicit constexpr InternedName(const char* text) noexcept : text_(text) {}
  Result<PyObject*> get() noexcept;  // borrowed

 private:
  const char* text_;
  PyObject* str_ = nullptr;
};

}  // namespace tevo
