#!/usr/bin/env bash
# Runs the whole test suite on a TEVO_SANITIZE build under AddressSanitizer
# (leak detection on) and UndefinedBehaviorSanitizer. Any report fails.
#   proofs/sanitize.sh PYTHON    (a venv python with tevo built sanitized and
#                                 the test extras installed)
set -uo pipefail
cd "$(dirname "$0")/.."
python=$1
log=$(mktemp /tmp/tevo-sanitize.XXXXXX.log)
supp="$PWD/proofs/lsan.supp"

asan_runtime=$(gcc -print-file-name=libasan.so)
# Only the python process gets the runtime, never the shell around it.
# Allocation stacks are unwound in full, through CPython's frames, which have
# no frame pointers: the suppressions match the function that made the leaked
# object, a few frames above malloc. Eight frames reach it, and keep the run
# at a few times the speed of the fast unwinder.
sanitized() {
  env LD_PRELOAD="$asan_runtime" PYTHONMALLOC=malloc \
    ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:fast_unwind_on_malloc=0:malloc_context_size=8 \
    LSAN_OPTIONS="suppressions=$supp:print_suppressions=0" \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$@"
}

module=$("$python" -c 'import importlib.util as u; print(u.find_spec("tevo").origin)')
if ! ldd "$module" | grep -q libasan; then
  echo "sanitizers: $module is not a sanitized build"
  exit 1
fi

# The leak check must still see a leak that is not the interpreter's.
if sanitized "$python" -c '
import ctypes
libc = ctypes.CDLL(None)
libc.malloc.restype = ctypes.c_void_p
libc.malloc(64)
' >/dev/null 2>&1; then
  echo "sanitizers: a planted native leak went unreported; leak detection is not working"
  exit 1
fi

# Nor may the suppressions hide a str that a native extension loses, as tevo
# would: a throwaway module, built here, makes one and drops it.
planted=$(mktemp -d /tmp/tevo-planted.XXXXXX)
cat >"$planted/planted_leak.c" <<'C'
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static PyObject* leak(PyObject* self, PyObject* unused) {
  PyObject* text = PyUnicode_FromString("a str that a native extension never releases");
  if (text == NULL) return NULL;
  Py_RETURN_NONE;
}

static PyMethodDef methods[] = {{"leak", leak, METH_NOARGS, NULL}, {NULL, NULL, 0, NULL}};
static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "planted_leak", NULL, -1, methods};

PyMODINIT_FUNC PyInit_planted_leak(void) { return PyModule_Create(&module); }
C
include=$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
suffix=$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
gcc -shared -fPIC -O1 -I"$include" "$planted/planted_leak.c" -o "$planted/planted_leak$suffix"
sanitized "$python" -c "
import sys
sys.path.insert(0, '$planted')
import planted_leak
planted_leak.leak()
" >"$planted/report" 2>&1
planted_status=$?
if [ "$planted_status" -eq 0 ] || ! grep -q 'in PyUnicode_New' "$planted/report" ||
  ! grep -q 'in leak .*planted_leak' "$planted/report"; then
  echo "sanitizers: a str leaked by a native extension went unreported; the suppressions hide it"
  rm -rf "$planted"
  exit 1
fi
rm -rf "$planted"

sanitized "$python" -m pytest -s -q -p no:cacheprovider 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
reports=$(grep -cE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$log")
outcome=$(grep -E '^=*[ ]*[0-9]+ (passed|failed)' "$log" | tail -1 | tr -d '=' | sed 's/^ *//;s/ *$//')
echo "sanitizers: ${outcome:-no test summary} under ASan+UBSan with leak detection, $reports reports"
rm -f "$log"
[ "$status" -eq 0 ] && [ "$reports" -eq 0 ]
