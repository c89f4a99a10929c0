// The date-time rule of serialize: which objects it takes and the text it
// makes of them.
#pragma once

#include "boundary.hpp"

#include <array>
#include <cstddef>
#include <string_view>
#include <variant>

namespace tevo {

struct ModuleState;

// The two types of the interpreter's date-time API that the rule uses, held
// by the module from the first call that needs them.
struct DateTimeApi {
  Ref date_time_type;
  Ref delta_type;
};

// Longest text: "9999-12-31T23:59:59.999-2400".
inline constexpr std::size_t date_text_capacity = 28;

struct DateText {
  std::array<char, date_text_capacity> chars;
  std::size_t size;

  std::string_view view() const noexcept { return {chars.data(), size}; }
};

// Not a date-time: the next rule of the dispatch decides.
struct Declined {};

// What the date-time rule makes of an object: it declines, or decides with a
// date text or with the error that prevents one.
using DateTimeOutcome = std::variant<Declined, DateText, ErrorValue>;

DateTimeOutcome date_time_rule(ModuleState& state, PyObject* obj);

// Whether `type` is datetime.datetime or a subtype, by type alone; for a
// module whose API is not imported yet, false.
bool is_date_time_type(const ModuleState& state, PyTypeObject* type) noexcept;

}  // namespace tevo
