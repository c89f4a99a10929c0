#!/usr/bin/env bash
# Runs the whole test suite on a TEVO_SANITIZE build under AddressSanitizer
# (leak detection on) and UndefinedBehaviorSanitizer. Any report fails.
#   proofs/sanitize.sh PYTHON    (a venv python with tevo built sanitized and
#                                 the test extras installed)
# The sanitizer settings, and the check that leaks are still caught, are
# .ci/lib.sh's, which .ci/fuzz uses too.
set -uo pipefail
# shellcheck source=../.ci/lib.sh
. "$(dirname "$0")/../.ci/lib.sh"
cd "$ci_repo" || exit 1
python=$1
log=$(mktemp "${TMPDIR:-/tmp}/tevo-sanitize.XXXXXX.log")
trap 'rm -f "$log"' EXIT

# GCC's runtime: TEVO_SANITIZE builds with the default compiler.
runtime=$(gcc -print-file-name=libasan.so)

module=$("$python" -c 'import importlib.util as u; print(u.find_spec("tevo").origin)')
if ! ldd "$module" | grep -q libasan; then
  echo "sanitizers: $module is not a sanitized build"
  exit 1
fi

check_leak_detection "$runtime" "$python" || exit 1

sanitized "$runtime" leaks "$python" -m pytest -s -q -p no:cacheprovider 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
reports=$(grep -cE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$log")
outcome=$(grep -E '^=*[ ]*[0-9]+ (passed|failed)' "$log" | tail -1 | tr -d '=' | sed 's/^ *//;s/ *$//')
echo "sanitizers: ${outcome:-no test summary} under ASan+UBSan with leak detection, $reports reports"
[ "$status" -eq 0 ] && [ "$reports" -eq 0 ]
