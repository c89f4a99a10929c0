// The date-time rule of serialize: which objects it takes and the text it
// makes of them.
#pragma once

#include "boundary.hpp"

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <variant>

namespace tevo {

struct ModuleState;

// The two types of the interpreter's date-time API that the rule uses, held
// by the module from the first call that needs them.
struct DateTimeApi {
  Ref date_time_type;
  Ref delta_type;
};

// The offset as the time-delta stores it: days (negative for offsets west of
// UTC) and 0 to 86399 seconds counted forward from there.
struct UtcOffset {
  std::int32_t days;
  std::int32_t seconds;
};

// A date-time's wall-clock fields as stored.
struct DateFields {
  unsigned short year;
  unsigned char month, day, hour, minute, second;
  unsigned microsecond;
};

// What a date text is made of: fields in their calendar ranges, and an offset
// whose seconds lie within a day ({0, 0} for none).
struct DateParts {
  DateFields fields;
  UtcOffset offset;
};

// Longest text: "9999-12-31T23:59:59.999-2400"; shortest: "1970-01-01T00:00:00Z"
// (years before 1970 always carry the fraction).
inline constexpr std::size_t date_text_capacity = 28;
inline constexpr std::size_t date_text_minimum = 20;

struct DateText {
  std::array<char, date_text_capacity> chars;
  std::size_t size;

  // Into `out`, of exactly `size` characters: two fixed-size copies that
  // overlap in the middle, which the compiler inlines, where a copy of
  // variable size would call memcpy.
  void copy_to(std::span<char> out) const noexcept {
    constexpr std::size_t chunk = 16;
    static_assert(chunk <= date_text_minimum && 2 * chunk >= date_text_capacity);
    assert(out.size() == size && size >= date_text_minimum && size <= date_text_capacity);
    std::memcpy(out.data(), chars.data(), chunk);
    std::memcpy(out.data() + out.size() - chunk, chars.data() + out.size() - chunk, chunk);
  }
};

// The date text of the parts. Pure: it calls nothing in the interpreter.
DateText date_text(const DateParts& parts) noexcept;

// Not a date-time: the next rule of the dispatch decides.
struct Declined {};

// What the date-time rule makes of an object: it declines, or decides with
// the parts of a date text or with the error that prevents one.
using DateTimeOutcome = std::variant<Declined, DateParts, ErrorValue>;

DateTimeOutcome date_time_rule(ModuleState& state, PyObject* obj);

// The parts for an object of exactly the date-time type, without a time
// zone, whose fields are in range: what date_time_rule decides for it, found
// without a call into the interpreter. For anything else, nothing; the rule
// decides.
std::optional<DateParts> plain_date_time_parts(const ModuleState& state, PyObject* obj) noexcept;

// Whether `type` is datetime.datetime or a subtype, by type alone; for a
// module whose API is not imported yet, false.
bool is_date_time_type(const ModuleState& state, PyTypeObject* type) noexcept;

}  // namespace tevo
