#include "stack.hpp"

#include <cstddef>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <intrin.h>
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace tevo {

namespace {

#if !TEVO_INTERPRETER_MEASURES_STACK
constexpr const char* stack_exhausted = "maximum recursion depth exceeded while serializing";

// Where this thread's stack ends, and the point below which a call refuses
// to go deeper: room kept for the interpreter and Python code between two
// levels of a recursion, and for raising the error.
struct StackLimits {
  const char* low = nullptr;  // null where the platform does not tell
  const char* floor = nullptr;
  bool known = false;
};

constexpr std::size_t stack_reserve = 128 * 1024;

StackLimits find_stack_limits() noexcept {
  const char* low = nullptr;
  std::size_t size = 0;
#if defined(_WIN32)
  ULONG_PTR lowest = 0, highest = 0;
  GetCurrentThreadStackLimits(&lowest, &highest);
  low = reinterpret_cast<const char*>(lowest);
  size = static_cast<std::size_t>(highest - lowest);
#elif defined(__APPLE__)
  const char* top = static_cast<const char*>(pthread_get_stackaddr_np(pthread_self()));
  size = pthread_get_stacksize_np(pthread_self());
  low = top - size;
#elif defined(__linux__)
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* address = nullptr;
    if (pthread_attr_getstack(&attributes, &address, &size) == 0)
      low = static_cast<const char*>(address);
    pthread_attr_destroy(&attributes);
  }
#endif
  if (low == nullptr || size == 0) return {nullptr, nullptr, true};
  // Small stacks keep a quarter of themselves in reserve.
  std::size_t reserve = size / 4 < stack_reserve ? size / 4 : stack_reserve;
  return {low, low + reserve, true};
}

const char* current_frame() noexcept {
#if defined(_MSC_VER)
  return static_cast<const char*>(_AddressOfReturnAddress());
#else
  // The machine frame even where a sanitizer moves locals off the stack.
  return static_cast<const char*>(__builtin_frame_address(0));
#endif
}

thread_local StackLimits this_thread_stack;
#endif

}  // namespace

Status ensure_stack_room() {
#if TEVO_INTERPRETER_MEASURES_STACK
  // Its limits leave room for the Python code and the error in between.
  if (Py_EnterRecursiveCall(" while serializing")) return ErrorValue::fetch();
  Py_LeaveRecursiveCall();
  return {};
#else
  StackLimits& limits = this_thread_stack;
  if (!limits.known) limits = find_stack_limits();
  const char* frame = current_frame();
  // A frame outside the thread's stack (a coroutine library's own stack, say)
  // is not judged by it.
  if (frame >= limits.low && frame < limits.floor)
    return ErrorValue::with_message(PyExc_RecursionError, stack_exhausted);
  return {};
#endif
}

}  // namespace tevo
