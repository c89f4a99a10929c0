/* Where CPython keeps what the module reads beyond its documented API, taken
 * from the internal headers of the very interpreter the module is built for:
 * their layouts depend on the version and on how the interpreter was
 * configured (a debug build adds fields). C, since those headers are not
 * C++; compat.hpp reads the fields at these offsets, and internals.h says
 * where they are read at all.
 *
 *   module object's state       PyModuleObject.md_state, as CPython's own
 *                               _PyModule_GetState reads it (3.10-3.15)
 *   frame-evaluation hook       PyInterpreterState.eval_frame, which
 *                               _PyEval_EvalFrame reads (3.11-3.15)
 *   monitoring tools            PyInterpreterState.monitors and a code
 *                               object's local_monitors (3.12-3.15)
 *   C stack's soft limit        _PyThreadStateImpl.c_stack_soft_limit, which
 *                               _Py_ReachedRecursionLimit reads (3.14-3.15) */
/* Before any CPython header: the internal ones need it, and pyconfig.h reads
 * it on some platforms. */
#define Py_BUILD_CORE_MODULE 1
#include "internals.h"

#if TEVO_INTERNALS
#include <Python.h>

#include <internal/pycore_moduleobject.h>
#include <stddef.h>

extern const Py_ssize_t tevo_module_state_offset;
const Py_ssize_t tevo_module_state_offset = offsetof(PyModuleObject, md_state);

#if TEVO_OBJECT_ID_SHORTCUT
#include <internal/pycore_interp.h>

extern const Py_ssize_t tevo_eval_frame_offset;
const Py_ssize_t tevo_eval_frame_offset = offsetof(PyInterpreterState, eval_frame);
_Static_assert(sizeof(((PyInterpreterState*)0)->eval_frame) == sizeof(void (*)(void)),
               "the hook is one function pointer");
#endif

#if TEVO_MONITORING_TABLES
#if PY_VERSION_HEX >= 0x030E0000
#include <internal/pycore_instruments.h>
#endif

extern const Py_ssize_t tevo_global_monitors_offset;
extern const Py_ssize_t tevo_global_monitors_size;
const Py_ssize_t tevo_global_monitors_offset = offsetof(PyInterpreterState, monitors);
const Py_ssize_t tevo_global_monitors_size = sizeof(((PyInterpreterState*)0)->monitors);
_Static_assert(sizeof(((PyInterpreterState*)0)->monitors) >= 8 &&
                   sizeof(((PyInterpreterState*)0)->monitors) <= 16,
               "a table of tools per event takes 8 to 16 bytes");

extern const Py_ssize_t tevo_local_monitors_offset;
extern const Py_ssize_t tevo_local_monitors_size;
const Py_ssize_t tevo_local_monitors_offset = offsetof(_PyCoMonitoringData, local_monitors);
const Py_ssize_t tevo_local_monitors_size = sizeof(((_PyCoMonitoringData*)0)->local_monitors);
/* compat.hpp reads the tables as two words. */
_Static_assert(sizeof(((_PyCoMonitoringData*)0)->local_monitors) >= 8 &&
                   sizeof(((_PyCoMonitoringData*)0)->local_monitors) <= 16,
               "a table of tools per event takes 8 to 16 bytes");
#endif

#if TEVO_STACK_SOFT_LIMIT
#include <internal/pycore_pythonrun.h>
#include <internal/pycore_tstate.h>

extern const Py_ssize_t tevo_stack_soft_limit_offset;
const Py_ssize_t tevo_stack_soft_limit_offset = offsetof(_PyThreadStateImpl, c_stack_soft_limit);
_Static_assert(sizeof(((_PyThreadStateImpl*)0)->c_stack_soft_limit) == sizeof(uintptr_t),
               "the limit is one address");
/* Below the soft limit, how far _Py_MakeRecCheck takes the stack for this
 * thread's own (further down, another stack, which it leaves alone). */
extern const Py_ssize_t tevo_stack_overflow_window;
const Py_ssize_t tevo_stack_overflow_window = 2 * _PyOS_STACK_MARGIN_BYTES;
#endif

#else
/* ISO C wants a translation unit to declare something. */
typedef int tevo_no_internals_here;
#endif
