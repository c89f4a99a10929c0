#include "date_time.hpp"

#include "lib.hpp"

#include <datetime.h>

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

// The offset as the time-delta stores it: days (negative for offsets west of
// UTC) and 0 to 86399 seconds counted forward from there.
struct UtcOffset {
  std::int32_t days;
  std::int32_t seconds;
};

// A date-time's wall-clock fields as stored.
struct DateFields {
  unsigned year, month, day, hour, minute, second, microsecond;
};

// A failed import leaves the types unset, so a later call imports again.
Status import_api(DateTimeApi& api) {
  auto* record = static_cast<const PyDateTime_CAPI*>(PyCapsule_Import(capsule_name, 1));
  if (record == nullptr) return ErrorValue::fetch();
  // The import can run Python code that calls back in and sets them first;
  // the types are the same either way.
  if (!api.date_time_type) {
    api.date_time_type = Ref::retain(reinterpret_cast<PyObject*>(record->DateTimeType));
    api.delta_type = Ref::retain(reinterpret_cast<PyObject*>(record->DeltaType));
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
  if (reinterpret_cast<PyDateTime_DateTime*>(dt)->hastzinfo != 1) return UtcOffset{0, 0};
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

DateFields read_fields(PyObject* dt) noexcept {
  return DateFields{
      static_cast<unsigned>(PyDateTime_GET_YEAR(dt)),
      static_cast<unsigned>(PyDateTime_GET_MONTH(dt)),
      static_cast<unsigned>(PyDateTime_GET_DAY(dt)),
      static_cast<unsigned>(PyDateTime_DATE_GET_HOUR(dt)),
      static_cast<unsigned>(PyDateTime_DATE_GET_MINUTE(dt)),
      static_cast<unsigned>(PyDateTime_DATE_GET_SECOND(dt)),
      static_cast<unsigned>(PyDateTime_DATE_GET_MICROSECOND(dt)),
  };
}

unsigned days_in_month(unsigned year, unsigned month) noexcept {
  constexpr unsigned char lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return lengths[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The interpreter checks only the month of a date-time made from its pickled
// state, so every other stored field may hold any value its bytes can carry.
// Such a date-time is refused, naming the first field out of range, before
// anything else looks at it.
const char* out_of_range_field(const DateFields& fields) noexcept {
  if (fields.year < 1 || fields.year > 9999) return "year must be in 1..9999";
  if (fields.month < 1 || fields.month > 12) return "month must be in 1..12";
  if (fields.day < 1 || (fields.day > 28 && fields.day > days_in_month(fields.year, fields.month)))
    return "day is out of range for month";
  if (fields.hour > 23) return "hour must be in 0..23";
  if (fields.minute > 59) return "minute must be in 0..59";
  if (fields.second > 59) return "second must be in 0..59";
  if (fields.microsecond > 999999) return "microsecond must be in 0..999999";
  return nullptr;
}

constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The two decimal digits of a value below 100.
char* put_two_digits(char* out, unsigned value) noexcept {
  std::memcpy(out, &digit_pairs[2 * value], 2);
  return out + 2;
}

// A year from 1 to 9999, with as many digits as it needs.
char* put_year(char* out, unsigned year) noexcept {
  if (year >= 1000) {  // four digits, the common case first
    out = put_two_digits(out, year / 100);
    return put_two_digits(out, year % 100);
  }
  if (year >= 100) *out++ = static_cast<char>('0' + year / 100);
  if (year >= 10) *out++ = static_cast<char>('0' + year / 10 % 10);
  *out++ = static_cast<char>('0' + year % 10);
  return out;
}

char* put_zone_suffix(char* out, UtcOffset offset) noexcept {
  if (offset.days == 0 && offset.seconds == 0) {
    *out++ = 'Z';
    return out;
  }
  // Only the sign of days counts; seconds within the minute are dropped.
  int magnitude = offset.days < 0 ? seconds_per_day - offset.seconds : offset.seconds;
  *out++ = offset.days < 0 ? '-' : '+';
  out = put_two_digits(out, static_cast<unsigned>(magnitude / seconds_per_hour));
  return put_two_digits(out, static_cast<unsigned>(magnitude / seconds_per_minute % 60));
}

// Writes the date text into `out` and returns its length. Pure: it calls
// nothing in the interpreter. Every field must be in its calendar range and
// the offset's seconds within a day, as out_of_range_field and the time-delta
// type ensure.
std::size_t format_date_text(const DateFields& fields, UtcOffset offset,
                             std::array<char, date_text_capacity>& out) noexcept {
  char* end = put_year(out.data(), fields.year);
  *end++ = '-';
  end = put_two_digits(end, fields.month);
  *end++ = '-';
  end = put_two_digits(end, fields.day);
  *end++ = 'T';
  end = put_two_digits(end, fields.hour);
  *end++ = ':';
  end = put_two_digits(end, fields.minute);
  *end++ = ':';
  end = put_two_digits(end, fields.second);
  // Before 1970 the fraction is always written, .000 included.
  if (fields.year < year_limit || fields.microsecond >= fraction_threshold) {
    unsigned millisecond = fields.microsecond / 1000;
    *end++ = '.';
    *end++ = static_cast<char>('0' + millisecond / 100);
    end = put_two_digits(end, millisecond % 100);
  }
  end = put_zone_suffix(end, offset);
  return static_cast<std::size_t>(end - out.data());
}

DateTimeOutcome convert_date_time(ModuleState& state, PyObject* dt) {
  DateFields fields = read_fields(dt);
  if (const char* field_error = out_of_range_field(fields))
    return ErrorValue::with_message(PyExc_ValueError, field_error);
  Result<UtcOffset> offset = resolve_utc_offset(state, dt);
  if (!offset) return std::move(offset).error();
  bool has_offset = offset.value().days != 0 || offset.value().seconds != 0;
  if (fields.year < year_limit && has_offset)
    return ErrorValue::with_message(PyExc_ValueError, year_before_limit);
  DateText text;
  text.size = format_date_text(fields, offset.value(), text.chars);
  return text;
}

}  // namespace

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
  return convert_date_time(state, obj);
}

bool is_date_time_type(const ModuleState& state, PyTypeObject* type) noexcept {
  PyObject* date_time_type = state.date_time_api.date_time_type.get();
  return date_time_type != nullptr &&
         PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(date_time_type));
}

}  // namespace tevo
