// The stack check: whether the calling thread's stack has room left for a
// call that may run Python code, which may call back in.
#pragma once

#include "boundary.hpp"

namespace tevo {

// RecursionError when the calling thread's stack is nearly used up. Checked
// before running Python code that may call back in: before 3.12 recursion
// through C alone passes no Python frame for the interpreter to count, and
// until 3.14 the interpreter counts calls rather than measuring the stack.
Status ensure_stack_room();

}  // namespace tevo
