/* Where CPython keeps the tools that listen to monitoring events, for the
 * versions that show it only in their internal headers: the interpreter's
 * global monitors (3.12, which has no call that tells them) and a code
 * object's local monitors (3.14 and 3.15 moved their record out of the
 * public headers). Records' layouts depend on the version and on how the
 * interpreter was configured, so the offsets are taken here from the headers
 * of the very interpreter the module is built for. C, since those headers are
 * not C++; compat.hpp reads the fields at these offsets. */
#include <patchlevel.h>

#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x03100000 && !defined(TEVO_GENERAL_ONLY)
#define Py_BUILD_CORE_MODULE 1
#include <Python.h>

#include <stddef.h>

#if PY_VERSION_HEX < 0x030D0000
#include <internal/pycore_interp.h>

extern const Py_ssize_t tevo_global_monitors_offset;
const Py_ssize_t tevo_global_monitors_offset = offsetof(PyInterpreterState, monitors);
#elif PY_VERSION_HEX >= 0x030E0000
#include <internal/pycore_instruments.h>
#endif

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
