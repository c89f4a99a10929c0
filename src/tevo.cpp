// The module as one translation unit: its pieces, included in the order they
// build on each other. The call path crosses all of them; in one unit every
// compiler sees it whole, also where link-time optimisation is not set up
// (Zig's Clang, which builds the Linux wheels). The pieces are not compiled
// on their own: the date-time rule's text writer and lean test are inline
// definitions that the serialize dispatch takes from here.
// clang-format off
#include "boundary.cpp"
#include "binding.cpp"
#include "stack.cpp"
#include "date_time.cpp"
#include "serialize.cpp"
#include "lib.cpp"
// clang-format on
