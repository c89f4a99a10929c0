// The call boundary: reference ownership, error values and results, the str
// helpers every piece uses, and the one way out to the interpreter.
#pragma once

#include "compat.hpp"

#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

// Compiler-specific attributes, spelled once.
#if defined(__SANITIZE_ADDRESS__)
#define TEVO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEVO_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TEVO_ADDRESS_SANITIZER
#define TEVO_ADDRESS_SANITIZER 0
#endif

#if defined(__GNUC__) || defined(__clang__)
#define TEVO_ALWAYS_INLINE [[gnu::always_inline]] inline
#define TEVO_COLD [[gnu::cold, gnu::noinline]]
#define TEVO_NOINLINE [[gnu::noinline]]
// Under AddressSanitizer each local of each inlined call keeps a slot of its
// own, with red zones: flattened, the general path's frame grows to tens of
// KiB for each level of a recursion through serialize, more than the stack
// check keeps in reserve. Sanitizer builds check the code, not its speed.
#if TEVO_ADDRESS_SANITIZER
#define TEVO_FLATTEN
#else
#define TEVO_FLATTEN [[gnu::flatten]]
#endif
#elif defined(_MSC_VER)
#define TEVO_ALWAYS_INLINE __forceinline
#define TEVO_COLD __declspec(noinline)
#define TEVO_NOINLINE __declspec(noinline)
#define TEVO_FLATTEN
#else
#define TEVO_ALWAYS_INLINE inline
#define TEVO_COLD
#define TEVO_NOINLINE
#define TEVO_FLATTEN
#endif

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
  // A message that is a constant of the program, kept as a pointer.
  static ErrorValue with_message(PyObject* exception_class, const char* constant) noexcept;
  // A message joined from pieces; a MemoryError where there is no room for it.
  static ErrorValue with_message(PyObject* exception_class,
                                 std::initializer_list<std::string_view> pieces) noexcept;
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

  // A message error holds its class here; a fetched one its type, before 3.12.
  Ref type_;
  // A fetched error's value; from 3.12 the raised exception itself.
  Ref value_;
#if !TEVO_RAISED_EXCEPTION_API
  Ref traceback_;
#endif
  // A message error's text: a constant, or one made for this error (kept off
  // the frame, since such errors are rare).
  const char* constant_message_ = nullptr;
  std::unique_ptr<char[]> made_message_;
  std::size_t made_size_ = 0;
};

// A value, or the error that prevented it; true means success. A tagged
// union rather than std::variant, whose destruction some standard libraries
// dispatch through a table that no compiler inlines.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) noexcept : ok_(true) { new (&value_) T(std::move(value)); }
  Result(ErrorValue error) noexcept : ok_(false) { new (&error_) ErrorValue(std::move(error)); }
  Result(Result&& other) noexcept : ok_(other.ok_) {
    if (ok_)
      new (&value_) T(std::move(other.value_));
    else
      new (&error_) ErrorValue(std::move(other.error_));
  }
  Result& operator=(Result&&) = delete;
  ~Result() {
    if (ok_)
      value_.~T();
    else
      error_.~ErrorValue();
  }

  explicit operator bool() const noexcept { return ok_; }
  T& value() noexcept { return value_; }
  ErrorValue error() && noexcept { return std::move(error_); }

 private:
  bool ok_;
  union {
    T value_;
    ErrorValue error_;
  };
};

// The outcome of a step that makes nothing: success, or its error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() noexcept = default;
  Result(ErrorValue error) noexcept : error_(std::move(error)) {}

  explicit operator bool() const noexcept { return !error_; }
  ErrorValue error() && noexcept { return std::move(*error_); }

 private:
  std::optional<ErrorValue> error_;
};

using Status = Result<void>;

// UTF-8 text that lives inside a Python object it keeps alive.
struct Utf8Text {
  Ref owner;
  std::string_view text;
};

// A new str made from UTF-8 bytes (NUL characters included).
Result<Ref> new_str(std::string_view utf8) noexcept;

// A new str of `length` ASCII characters, which `write` puts straight into its
// storage (given as a span of exactly that length). For the texts the module
// writes itself, which need no pass through the UTF-8 decoder of new_str.
template <class Write>
Result<Ref> new_ascii_str(std::size_t length, Write&& write) noexcept {
  Ref str = Ref::adopt(PyUnicode_New(static_cast<Py_ssize_t>(length), 127));
  if (!str) return ErrorValue::fetch();
  write(std::span<char>(compat::compact_ascii_chars(str.get()), length));
  return str;
}

// A new str from ASCII text.
Result<Ref> new_ascii_str(std::string_view ascii) noexcept;

inline bool is_ascii_str(PyObject* obj) noexcept {
  return PyUnicode_Check(obj) && PyUnicode_IS_ASCII(obj);
}

// Whether `obj` is a str of exactly this ASCII text; reads the characters in
// place, so it allocates nothing and cannot fail.
inline bool is_unicode_equal(PyObject* obj, std::string_view ascii) noexcept {
  return is_ascii_str(obj) &&
         std::string_view(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(obj)),
                          static_cast<std::size_t>(PyUnicode_GET_LENGTH(obj))) == ascii;
}

// The strict UTF-8 form of a str, kept by the str itself; fails on lone
// surrogates.
Result<std::string_view> utf8_of(PyObject* str) noexcept;

// The str() text of an object as UTF-8; lone surrogates become U+FFFD.
Result<Utf8Text> object_text(PyObject* obj);

// Length of the longest prefix of `bytes` that is well-formed UTF-8.
std::size_t valid_utf8_prefix(std::string_view bytes) noexcept;

// The one way out to the interpreter: a Result<Ref> (or what `make` returns)
// gives its new reference, or null with the exception set.
// The module is built without C++ exceptions: its frames unwind as C frames
// do, so a thread that the interpreter ends inside a call (pthread_exit at
// finalisation) passes them without running anything.
TEVO_ALWAYS_INLINE PyObject* to_python(Result<Ref> result) noexcept {
  if (!result) {
    std::move(result).error().restore();
    return nullptr;
  }
  return result.value().release();
}

template <class Make>
TEVO_ALWAYS_INLINE PyObject* to_python(Make&& make) noexcept {
  return to_python(make());
}

}  // namespace tevo
