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
sanitized() {
  env LD_PRELOAD="$asan_runtime" PYTHONMALLOC=malloc \
    ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0 \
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

sanitized "$python" -m pytest -s -q -p no:cacheprovider 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
reports=$(grep -cE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$log")
outcome=$(grep -E '^=*[ ]*[0-9]+ (passed|failed)' "$log" | tail -1 | tr -d '=' | sed 's/^ *//;s/ *$//')
echo "sanitizers: ${outcome:-no test summary} under ASan+UBSan with leak detection, $reports reports"
rm -f "$log"
[ "$status" -eq 0 ] && [ "$reports" -eq 0 ]
