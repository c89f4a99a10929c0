#include "date_time.hpp"

#include "module_state.hpp"
#include "stack.hpp"

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

namespace tevo {

namespace {

constexpr const char* capsule_name = "datetime.datetime_CAPI";
constexpr const char* unsupported_library = "Unsupported Library";
constexpr const char* year_before_limit = "Module does not support year less than 1970 with tzinfo";

constexpr unsigned year_limit = 1970;
constexpr unsigned fraction_threshold = 1000;  // microseconds
constexpr int seconds_per_day = 86400;
constexpr int seconds_per_hour = 3600;
constexpr int seconds_per_minute = 60;

// A failed import leaves the types unset, so a later call imports again.
Status import_api(DateTimeApi& api) {
  auto* record = static_cast<const PyDateTime_CAPI*>(PyCapsule_Import(capsule_name, 1));
  if (record == nullptr) return ErrorValue::fetch();
  // The import can run Python code that calls back in and sets them first;
  // the types are the same either way.
  if (!api.date_time_type) {
    api.date_time_type = Ref::retain(compat::capi_date_time_type(record));
    api.delta_type = Ref::retain(compat::capi_delta_type(record));
  }
  return {};
}

// The time-zone conventions, in the order they are probed.
enum class TimeZoneRule { convert, normalize, dst };

// A lookup that raises counts as absent, silently.
bool has_attribute(PyObject* tz, PyObject* name) noexcept {
#if TEVO_HAS_ATTR_WITH_ERROR
  int found = PyObject_HasAttrWithError(tz, name);
  if (found < 0) PyErr_Clear();
  return found == 1;
#else
  return PyObject_HasAttr(tz, name) == 1;
#endif
}

Result<TimeZoneRule> probe_time_zone_rule(const Names& names, PyObject* tz) {
  if (has_attribute(tz, names.convert.get())) return TimeZoneRule::convert;
  if (has_attribute(tz, names.normalize.get())) return TimeZoneRule::normalize;
  if (has_attribute(tz, names.dst.get())) return TimeZoneRule::dst;
  return ErrorValue::with_message(PyExc_TypeError, unsupported_library);
}

Result<Ref> call_method(PyObject* target, PyObject* name, PyObject* argument) {
  Ref returned = Ref::adopt(PyObject_CallMethodObjArgs(target, name, argument, nullptr));
  if (!returned) return ErrorValue::fetch();
  return returned;
}

// Whatever the convention's offset call returned.
Result<Ref> call_offset(const Names& names, TimeZoneRule rule, PyObject* dt, PyObject* tz) {
  switch (rule) {
    case TimeZoneRule::convert:
      // The date-time's own utcoffset, so a subclass override is honoured.
      return call_method(dt, names.utcoffset.get(), nullptr);
    case TimeZoneRule::normalize: {
      Result<Ref> normalized = call_method(tz, names.normalize.get(), dt);
      if (!normalized) return std::move(normalized).error();
      return call_method(normalized.value().get(), names.utcoffset.get(), nullptr);
    }
    case TimeZoneRule::dst:
      break;
  }
  return call_method(tz, names.utcoffset.get(), dt);
}

Result<UtcOffset> resolve_utc_offset(ModuleState& state, PyObject* dt) {
  if (!compat::has_time_zone(dt)) return UtcOffset{0, 0};
  // The time zone's methods may call serialize again.
  if (Status room = ensure_stack_room(); !room) return std::move(room).error();
  PyObject* tz = PyDateTime_DATE_GET_TZINFO(dt);
  Result<TimeZoneRule> rule = probe_time_zone_rule(state.names, tz);
  if (!rule) return std::move(rule).error();
  Result<Ref> delta = call_offset(state.names, rule.value(), dt, tz);
  if (!delta) return std::move(delta).error();

  PyObject* returned = delta.value().get();
  if (returned == Py_None) return UtcOffset{0, 0};  // no offset: written as UTC
  auto* delta_type = reinterpret_cast<PyTypeObject*>(state.date_time_api.delta_type.get());
  if (!PyObject_TypeCheck(returned, delta_type)) {
    return ErrorValue::type_mismatch(returned, TargetKind::timedelta);
  }
  return UtcOffset{PyDateTime_DELTA_GET_DAYS(returned), PyDateTime_DELTA_GET_SECONDS(returned)};
}

constexpr std::uint32_t byte_swap(std::uint32_t word) noexcept {
  return (word >> 24) | ((word >> 8) & 0xFF00) | ((word << 8) & 0xFF0000) | (word << 24);
}

// The microsecond is stored as three big-endian bytes after the second:
// read as one word with the second, which is then masked off.
unsigned stored_microsecond(PyObject* dt) noexcept {
  std::uint32_t word;
  std::memcpy(&word, compat::date_time_bytes(dt) + 6, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = byte_swap(word);
  return word & 0xFFFFFF;
}

DateFields read_fields(PyObject* dt) noexcept {
  return DateFields{
      static_cast<unsigned short>(PyDateTime_GET_YEAR(dt)),
      static_cast<unsigned char>(PyDateTime_GET_MONTH(dt)),
      static_cast<unsigned char>(PyDateTime_GET_DAY(dt)),
      static_cast<unsigned char>(PyDateTime_DATE_GET_HOUR(dt)),
      static_cast<unsigned char>(PyDateTime_DATE_GET_MINUTE(dt)),
      static_cast<unsigned char>(PyDateTime_DATE_GET_SECOND(dt)),
      stored_microsecond(dt),
  };
}

unsigned days_in_month(unsigned year, unsigned month) noexcept {
  constexpr unsigned char lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return lengths[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The first stored field out of range, named as the interpreter's
// constructor would name it.
TEVO_COLD const char* first_field_out_of_range(const DateFields& fields) noexcept {
  if (fields.year < 1 || fields.year > 9999) return "year must be in 1..9999";
  if (fields.month < 1 || fields.month > 12) return "month must be in 1..12";
  if (fields.day < 1 || fields.day > days_in_month(fields.year, fields.month))
    return "day is out of range for month";
  if (fields.hour > 23) return "hour must be in 0..23";
  if (fields.minute > 59) return "minute must be in 0..59";
  if (fields.second > 59) return "second must be in 0..59";
  if (fields.microsecond > 999999) return "microsecond must be in 0..999999";
  return nullptr;
}

// Byte `index` of the stored fields, placed where a native load of the first
// eight puts it, holding `value`.
constexpr std::uint64_t stored_byte(unsigned index, std::uint64_t value) noexcept {
  unsigned lane = std::endian::native == std::endian::little ? index : 7 - index;
  return value << (8 * lane);
}

// The stored bytes are year (2), month, day, hour, minute, second and
// microsecond (3). The five one-byte fields are tested together: for each,
// 0x7F - limit is added to its low seven bits, which sets its top bit
// exactly when it is above the limit; no sum carries into the next byte.
constexpr std::uint64_t low_seven_bits = 0x7F7F7F7F7F7F7F7F;
constexpr std::uint64_t headroom = stored_byte(2, 0x7F - 12) | stored_byte(3, 0x7F - 31) |
                                   stored_byte(4, 0x7F - 23) | stored_byte(5, 0x7F - 59) |
                                   stored_byte(6, 0x7F - 59);
constexpr std::uint64_t tested_bytes = stored_byte(2, 0x80) | stored_byte(3, 0x80) |
                                       stored_byte(4, 0x80) | stored_byte(5, 0x80) |
                                       stored_byte(6, 0x80);
// Month and day also start at 1: adding 0x7F sets the top bit unless zero.
constexpr std::uint64_t counted_from_one = stored_byte(2, 0x80) | stored_byte(3, 0x80);

// Whether every stored field is in its range: the usual answer, found with
// a few operations on the stored bytes.
TEVO_ALWAYS_INLINE bool stored_fields_in_range(PyObject* dt) noexcept {
  std::uint64_t bytes;
  std::memcpy(&bytes, compat::date_time_bytes(dt), sizeof bytes);
  std::uint64_t low = bytes & low_seven_bits;
  bool above = (((low + headroom) | bytes) & tested_bytes) != 0;
  bool zero = (~(low + low_seven_bits) & counted_from_one) != 0;
  unsigned year = static_cast<unsigned>(PyDateTime_GET_YEAR(dt));
  unsigned day = static_cast<unsigned>(PyDateTime_GET_DAY(dt));
  return !above && !zero && year - 1 < 9999 && stored_microsecond(dt) <= 999999 &&
         (day <= 28 || day <= days_in_month(year, static_cast<unsigned>(PyDateTime_GET_MONTH(dt))));
}

// The interpreter checks only the month of a date-time made from its pickled
// state, so every other stored field may hold any value its bytes can carry.
// Such a date-time is refused, naming the first field out of range, before
// anything else looks at it.
TEVO_ALWAYS_INLINE const char* out_of_range_field(PyObject* dt) noexcept {
  if (stored_fields_in_range(dt)) return nullptr;
  return first_field_out_of_range(read_fields(dt));
}

bool has_fraction(const DateFields& fields) noexcept {
  // Before 1970 the fraction is always written, .000 included.
  return fields.year < year_limit || fields.microsecond >= fraction_threshold;
}

// pandas' NaT marks a missing time; what its date-time fields store is a
// placeholder (year 1), not a date. It is told by the C type it is built on,
// found along the layout's bases: a type made in C under that type's full
// path. The name read is one that no Python code can change: a static type's
// tp_name (setting its __name__ is refused), or a heap type's spec name, which
// CPython keeps apart from the tp_name that setting __name__ rewrites. A class
// made in Python has no spec name, so no name it is given counts.
constexpr char missing_time_type[] = "pandas._libs.tslibs.nattype._NaT";

// The name the type was made with in C; null for a class made in Python.
const char* name_made_with(PyTypeObject* type) noexcept {
  if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) return type->tp_name;
#if TEVO_HEAP_TYPE_SPEC_NAME
  return compat::heap_type_spec_name(type);
#else
  // Without the copy, tp_name counts while it is not the type's __name__,
  // which it is for a class made in Python and after __name__ is set.
  return is_unicode_equal(compat::heap_type_name(type), type->tp_name) ? nullptr : type->tp_name;
#endif
}

// Only the subclasses of the date-time type are looked at, up to it.
bool is_missing_time(PyTypeObject* type, PyTypeObject* date_time_type) noexcept {
  for (; type != nullptr && type != date_time_type; type = type->tp_base) {
    const char* name = name_made_with(type);
    if (name != nullptr && std::strcmp(name, missing_time_type) == 0) return true;
  }
  return false;
}

bool is_utc(UtcOffset offset) noexcept { return offset.days == 0 && offset.seconds == 0; }

// The two decimal digits of every value below 100, each pair one element,
// so that indexing scales by the pair's size.
constexpr auto digit_pairs = [] {
  std::array<std::array<char, 2>, 100> pairs{};
  for (std::size_t value = 0; value < pairs.size(); ++value)
    pairs[value] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
  return pairs;
}();

// The two decimal digits of a value below 100.
char* put_two_digits(char* out, std::size_t value) noexcept {
  std::memcpy(out, digit_pairs[value].data(), 2);
  return out + 2;
}

// The fraction for every count of milliseconds, ".000" to ".999", so that
// it is written with one copy.
constexpr auto fraction_texts = [] {
  std::array<std::array<char, 4>, 1000> texts{};
  for (std::size_t count = 0; count < texts.size(); ++count)
    texts[count] = {'.', static_cast<char>('0' + count / 100),
                    static_cast<char>('0' + count / 10 % 10), static_cast<char>('0' + count % 10)};
  return texts;
}();

// A year from 1 to 9999, with as many digits as it needs.
char* put_year(char* out, unsigned year) noexcept {
  if (year >= 1000) [[likely]] {  // four digits
    out = put_two_digits(out, year / 100);
    return put_two_digits(out, year % 100);
  }
  if (year >= 100) *out++ = static_cast<char>('0' + year / 100);
  if (year >= 10) *out++ = static_cast<char>('0' + year / 10 % 10);
  *out++ = static_cast<char>('0' + year % 10);
  return out;
}

char* put_zone_suffix(char* out, UtcOffset offset) noexcept {
  if (is_utc(offset)) {
    *out++ = 'Z';
    return out;
  }
  // Only the sign of days counts; seconds within the minute are dropped.
  int magnitude = offset.days < 0 ? seconds_per_day - offset.seconds : offset.seconds;
  *out++ = offset.days < 0 ? '-' : '+';
  out = put_two_digits(out, static_cast<unsigned>(magnitude / seconds_per_hour));
  return put_two_digits(out, static_cast<unsigned>(magnitude / seconds_per_minute % 60));
}

DateTimeOutcome convert_date_time(ModuleState& state, PyObject* dt) {
  if (const char* field_error = out_of_range_field(dt))
    return ErrorValue::with_message(PyExc_ValueError, field_error);
  DateFields fields = read_fields(dt);
  Result<UtcOffset> offset = resolve_utc_offset(state, dt);
  if (!offset) return std::move(offset).error();
  if (fields.year < year_limit && !is_utc(offset.value()))
    return ErrorValue::with_message(PyExc_ValueError, year_before_limit);
  return DateParts{fields, offset.value()};
}

}  // namespace

TEVO_ALWAYS_INLINE DateText date_text(const DateParts& parts) noexcept {
  const DateFields& fields = parts.fields;
  DateText text;
  char* end = put_year(text.chars.data(), fields.year);
  // The separators in one copy, the digits then written over its zeros. Its
  // last character stands in for what follows, which always overwrites it.
  constexpr char clock_template[] = "-00-00T00:00:00Z";
  std::memcpy(end, clock_template, 16);
  end = put_two_digits(end + 1, fields.month);
  end = put_two_digits(end + 1, fields.day);
  end = put_two_digits(end + 1, fields.hour);
  end = put_two_digits(end + 1, fields.minute);
  end = put_two_digits(end + 1, fields.second);
  if (has_fraction(fields)) {
    std::memcpy(end, fraction_texts[fields.microsecond / 1000].data(), 4);
    end += 4;
  }
  end = put_zone_suffix(end, parts.offset);
  text.size = static_cast<std::size_t>(end - text.chars.data());
  return text;
}

TEVO_ALWAYS_INLINE std::optional<DateParts> plain_date_time_parts(const ModuleState& state,
                                                                  PyObject* obj) noexcept {
  // Not imported yet, the type is null, which no object's type is.
  auto* date_time_type = reinterpret_cast<PyTypeObject*>(state.date_time_api.date_time_type.get());
  if (Py_TYPE(obj) != date_time_type || compat::has_time_zone(obj) || !stored_fields_in_range(obj))
    return std::nullopt;
  return DateParts{read_fields(obj), UtcOffset{0, 0}};
}

DateTimeOutcome date_time_rule(ModuleState& state, PyObject* obj) {
  DateTimeApi& api = state.date_time_api;
  if (!api.date_time_type) {
    if (Status imported = import_api(api); !imported) return std::move(imported).error();
  }
  auto* date_time_type = reinterpret_cast<PyTypeObject*>(api.date_time_type.get());

  PyTypeObject* own_type = Py_TYPE(obj);
  // An exact date-time is what isinstance would answer first, without a call.
  if (own_type == date_time_type) return convert_date_time(state, obj);

  // Python's isinstance, so a __class__ claim counts here; that may run
  // Python code, which may call serialize again.
  if (Status room = ensure_stack_room(); !room) return std::move(room).error();
  int is_instance = PyObject_IsInstance(obj, api.date_time_type.get());
  if (is_instance < 0) return ErrorValue::fetch();
  if (is_instance == 0) return Declined{};
  // ...but the fields are read from storage, so the real layout must match.
  if (!PyType_IsSubtype(own_type, date_time_type)) {
    return ErrorValue::type_mismatch(obj, TargetKind::datetime);
  }
  if (is_missing_time(own_type, date_time_type)) return Declined{};
  return convert_date_time(state, obj);
}

bool is_date_time_type(const ModuleState& state, PyTypeObject* type) noexcept {
  PyObject* date_time_type = state.date_time_api.date_time_type.get();
  return date_time_type != nullptr &&
         PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(date_time_type));
}

}  // namespace tevo
