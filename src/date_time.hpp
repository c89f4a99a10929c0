// The date-time rule of serialize: which objects it takes and the text it
// makes of them.
#pragma once

#include "boundary.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tevo {

// The offset as the time-delta stores it: days (negative for offsets west of
// UTC) and 0 to 86399 seconds counted forward from there.
struct UtcOffset {
  std::int32_t days;
  std::int32_t seconds;
};

// A date-time's wall-clock fields as stored; the year fits in 16 bits.
struct DateFields {
  unsigned year, month, day, hour, minute, second, microsecond;
};

// Longest text: a five-digit year, "-MM-DDTHH:MM:SS", ".mmm" and "+HHMM".
inline constexpr std::size_t date_text_capacity = 32;

struct DateText {
  std::array<char, date_text_capacity> chars;
  std::size_t size;

  std::string_view view() const noexcept { return {chars.data(), size}; }
};

// Writes the date text into `out` and returns its length. Pure: it calls
// nothing in the interpreter.
std::size_t format_date_text(const DateFields& fields, UtcOffset offset,
                             std::array<char, date_text_capacity>& out) noexcept;

// Declines (nullopt) anything that is not a date-time; otherwise decides with
// its date text or with the error that prevents one.
std::optional<Result<DateText>> date_time_rule(PyObject* obj);

}  // namespace tevo
