#include "date_time.hpp"

#include <datetime.h>

#include <cstring>

namespace tevo {

namespace {

constexpr const char* capsule_name = "datetime.datetime_CAPI";
constexpr std::string_view unsupported_library = "Unsupported Library";
constexpr std::string_view year_before_limit =
    "Module does not support year less than 1970 with tzinfo";

constexpr unsigned year_limit = 1970;
constexpr unsigned fraction_threshold = 1000;  // microseconds
constexpr int seconds_per_day = 86400;
constexpr int seconds_per_hour = 3600;
constexpr int seconds_per_minute = 60;

InternedName convert_name{"convert"};
InternedName normalize_name{"normalize"};
InternedName dst_name{"dst"};
InternedName utcoffset_name{"utcoffset"};

// Filled by the first successful import and kept for the life of the process.
const PyDateTime_CAPI* cached_api = nullptr;

Result<const PyDateTime_CAPI*> datetime_api() noexcept {
  if (cached_api != nullptr) return cached_api;
  auto* imported = static_cast<const PyDateTime_CAPI*>(PyCapsule_Import(capsule_name, 1));
  if (imported == nullptr) return ErrorValue::fetch();
  // The import can run Python code that calls back in and fills the cache
  // first; the record is the same either way.
  if (cached_api == nullptr) cached_api = imported;
  return cached_api;
}

// The time-zone conventions, in the order they are probed.
enum class TimeZoneRule { convert, normalize, dst };

// A lookup that raises counts as absent, silently.
bool has_attribute(PyObject* tz, PyObject* name) noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  // From 3.13 PyObject_HasAttr reports such errors as unraisable (printed).
  int found = PyObject_HasAttrWithError(tz, name);
  if (found < 0) (void)ErrorValue::fetch();  // dropped, so released
  return found == 1;
#else
  return PyObject_HasAttr(tz, name) == 1;
#endif
}

Result<TimeZoneRule> probe_time_zone_rule(PyObject* tz) {
  struct Probe {
    InternedName& name;
    TimeZoneRule rule;
  };
  for (Probe probe :
       {Probe{convert_name, TimeZoneRule::convert}, Probe{normalize_name, TimeZoneRule::normalize},
        Probe{dst_name, TimeZoneRule::dst}}) {
    Result<PyObject*> name = probe.name.get();
    if (!name.ok()) return name.error();
    if (has_attribute(tz, name.value())) return probe.rule;
  }
  return ErrorValue::with_message(PyExc_TypeError, std::string(unsupported_library));
}

Result<Ref> call_method(PyObject* target, InternedName& method, PyObject* argument) {
  Result<PyObject*> name = method.get();
  if (!name.ok()) return name.error();
  Ref returned = Ref::adopt(PyObject_CallMethodObjArgs(target, name.value(), argument, nullptr));
  if (!returned) return ErrorValue::fetch();
  return returned;
}

// Whatever the convention's offset call returned.
Result<Ref> call_offset(TimeZoneRule rule, PyObject* dt, PyObject* tz) {
  switch (rule) {
    case TimeZoneRule::convert:
      // The date-time's own utcoffset, so a subclass override is honoured.
      return call_method(dt, utcoffset_name, nullptr);
    case TimeZoneRule::normalize: {
      Result<Ref> normalized = call_method(tz, normalize_name, dt);
      if (!normalized.ok()) return normalized.error();
      return call_method(normalized.value().get(), utcoffset_name, nullptr);
    }
    case TimeZoneRule::dst:
      break;
  }
  return call_method(tz, utcoffset_name, dt);
}

Result<UtcOffset> resolve_utc_offset(PyObject* dt, const PyDateTime_CAPI& api) {
  if (reinterpret_cast<PyDateTime_DateTime*>(dt)->hastzinfo != 1) return UtcOffset{0, 0};
  PyObject* tz = PyDateTime_DATE_GET_TZINFO(dt);
  Result<TimeZoneRule> rule = probe_time_zone_rule(tz);
  if (!rule.ok()) return rule.error();
  Result<Ref> delta = call_offset(rule.value(), dt, tz);
  if (!delta.ok()) return delta.error();

  PyObject* returned = delta.value().get();
  if (returned == Py_None) return UtcOffset{0, 0};  // no offset: written as UTC
  if (!PyObject_TypeCheck(returned, api.DeltaType)) {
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

Result<DateText> convert_date_time(PyObject* dt, const PyDateTime_CAPI& api) {
  Result<UtcOffset> offset = resolve_utc_offset(dt, api);
  if (!offset.ok()) return offset.error();
  DateFields fields = read_fields(dt);
  bool has_offset = offset.value().days != 0 || offset.value().seconds != 0;
  if (fields.year < year_limit && has_offset) {
    return ErrorValue::with_message(PyExc_ValueError, std::string(year_before_limit));
  }
  DateText text;
  text.size = format_date_text(fields, offset.value(), text.chars);
  return text;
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

// Plain decimal, as many digits as the value needs.
char* put_decimal(char* out, unsigned value) noexcept {
  unsigned digits = 1;
  for (unsigned rest = value; rest >= 10; rest /= 10) ++digits;
  char* end = out + digits;
  for (char* digit = end; digit != out; value /= 10) *--digit = static_cast<char>('0' + value % 10);
  return end;
}

char* put_year(char* out, unsigned year) noexcept {
  if (year >= 1000 && year <= 9999) {  // nearly every year a document holds
    out = put_two_digits(out, year / 100);
    return put_two_digits(out, year % 100);
  }
  return put_decimal(out, year);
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

}  // namespace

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

std::optional<Result<DateText>> date_time_rule(PyObject* obj) {
  Result<const PyDateTime_CAPI*> api = datetime_api();
  if (!api.ok()) return api.error();
  PyTypeObject* date_time_type = api.value()->DateTimeType;

  PyTypeObject* own_type = Py_TYPE(obj);
  // An exact date-time is what isinstance would answer first, without a call.
  if (own_type == date_time_type) return convert_date_time(obj, *api.value());

  // Python's isinstance, so a __class__ claim counts here...
  int is_instance = PyObject_IsInstance(obj, reinterpret_cast<PyObject*>(date_time_type));
  if (is_instance < 0) return ErrorValue::fetch();
  if (is_instance == 0) return std::nullopt;
  // ...but the fields are read from storage, so the real layout must match.
  if (own_type != date_time_type && !PyType_IsSubtype(own_type, date_time_type)) {
    return ErrorValue::type_mismatch(obj, TargetKind::datetime);
  }
  return convert_date_time(obj, *api.value());
}

}  // namespace tevo
