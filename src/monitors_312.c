/* Where CPython 3.12 keeps the tools that listen to each monitoring event:
 * `monitors`, a field of its internal interpreter record. 3.12 offers no
 * call that tells it, and the record's layout depends on how the interpreter
 * was configured (a debug build adds fields), so the offset is taken here
 * from the headers of the very interpreter the module is built for. C, since
 * those headers are not C++. */
#include <patchlevel.h>

#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030D0000 && !defined(TEVO_GENERAL_ONLY)
#define Py_BUILD_CORE_MODULE 1
#include <Python.h>
#include <internal/pycore_interp.h>

#include <stddef.h>

extern const Py_ssize_t tevo_global_monitors_offset;
const Py_ssize_t tevo_global_monitors_offset = offsetof(PyInterpreterState, monitors);
#else
/* ISO C wants a translation unit to declare something. */
typedef int tevo_no_monitors_offset_here;
#endif
