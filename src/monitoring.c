/* Where CPython keeps the tools that listen to monitoring events, which it
 * reads itself before it runs code: the interpreter's global monitors and a
 * code object's local ones (3.12-3.15). Both records are internal from 3.14
 * on, and the interpreter's always was; their layouts depend on the version
 * and on how the interpreter was configured (a debug build adds fields), so
 * the offsets are taken here from the headers of the very interpreter the
 * module is built for. C, since those headers are not C++; compat.hpp reads
 * the fields at these offsets. */
#include <patchlevel.h>

#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x03100000 && !defined(TEVO_GENERAL_ONLY)
#define Py_BUILD_CORE_MODULE 1
#include <Python.h>

#include <stddef.h>

#include <internal/pycore_interp.h>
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
#else
/* ISO C wants a translation unit to declare something. */
typedef int tevo_no_monitoring_layout_here;
#endif
