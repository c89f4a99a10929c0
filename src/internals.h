/* The one gate for CPython's internals, read by both units (compat.hpp and
 * layouts.c), so the two can never disagree. Internals are read only where
 * their layouts were verified: final releases of 3.10 to 3.15, with the GIL.
 * Anywhere else (a later version, a pre-release whose layouts may still
 * move, a free-threaded build, or TEVO_GENERAL_ONLY, which builds that
 * variant here to test it) every call takes the general path, which needs
 * none: correct, only slower. support.stand_ins.SHORTCUT_BUILT is checked
 * against this file by a test. */
#ifndef TEVO_INTERNALS_H
#define TEVO_INTERNALS_H

#include <patchlevel.h>
#include <pyconfig.h>

#if defined(TEVO_GENERAL_ONLY) || defined(Py_GIL_DISABLED)
#define TEVO_INTERNALS 0
#elif PY_VERSION_HEX >= 0x030A0000 && PY_VERSION_HEX < 0x03100000 && \
    PY_RELEASE_LEVEL == PY_RELEASE_LEVEL_FINAL
#define TEVO_INTERNALS 1
#else
#define TEVO_INTERNALS 0
#endif

/* A heap type made from a spec keeps its own copy of the name it was made
 * with (_ht_tpname), which assigning __name__ leaves alone: a member of the
 * public heap-type record, verified on 3.11 to 3.15 and read there on every
 * build, since the date-time rule needs it where the internals above are
 * left out. 3.10 keeps no copy, and a later version may give the member
 * another use. support.model.SPEC_NAME_KEPT states the same range. */
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x03100000
#define TEVO_HEAP_TYPE_SPEC_NAME 1
#else
#define TEVO_HEAP_TYPE_SPEC_NAME 0
#endif

/* The ObjectId shortcut trusts a type's version tag to mean one state of the
 * type for as long as the type lives. 3.10 hands tags out again (clearing the
 * type cache restarts the counter, and it wraps), so there it is left out. */
#if TEVO_INTERNALS && PY_VERSION_HEX >= 0x030B0000
#define TEVO_OBJECT_ID_SHORTCUT 1
#else
#define TEVO_OBJECT_ID_SHORTCUT 0
#endif

/* 3.12: tracing and profiling became monitoring tools, kept in per-event
 * tables of the interpreter and of each code object. */
#if TEVO_OBJECT_ID_SHORTCUT && PY_VERSION_HEX >= 0x030C0000
#define TEVO_MONITORING_TABLES 1
#else
#define TEVO_MONITORING_TABLES 0
#endif

/* 3.14: the C recursion limit is a point on the thread's machine stack
 * rather than a count. */
#if TEVO_OBJECT_ID_SHORTCUT && PY_VERSION_HEX >= 0x030E0000
#define TEVO_STACK_SOFT_LIMIT 1
#else
#define TEVO_STACK_SOFT_LIMIT 0
#endif

#endif
