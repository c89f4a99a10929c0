# shellcheck shell=bash
# Shell helpers that the .ci scripts share. Source it; it defines functions,
# the CPython versions and a few pip settings, and changes nothing else.
#   # shellcheck source=lib.sh
#   . "$(dirname "$0")/lib.sh"

# The repository: the folder above this one.
ci_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1

# The arguments that build tevo with warnings as errors.
# shellcheck disable=SC2034  # for the scripts that source this file
werror=(--config-settings=cmake.define.TEVO_WERROR=ON)

# The CPython versions, stated here alone: every script takes them from these
# lists, and .ci/format and .ci/wheels fail when pyproject.toml's
# [tool.cibuildwheel] build list, its classifiers or requires-python disagree
# (check_pyproject_versions). Oldest first.
# shellcheck disable=SC2034  # for the scripts that source this file
{
  # Built by pyenv on the host (.ci/versions, .ci/wheels' x86_64 wheels).
  ci_pythons_pyenv=(3.10 3.11 3.12 3.13)
  # Debian's development suite, in the dev root (.ci/root, .ci/newer,
  # .ci/wheels), with their debug builds.
  ci_pythons_debian=(3.14 3.15)
  # Every supported version: the hosted checks' matrix, the wheels.
  ci_pythons=("${ci_pythons_pyenv[@]}" "${ci_pythons_debian[@]}")
  # Debian 12's own CPython: its debug build for .ci/proofs, and the one in
  # the arm64 root (.ci/arm64, .ci/wheels' aarch64 wheel).
  ci_python_debian12=3.11
  # .ci/fuzz's default interpreters (from pyenv, else Debian's).
  ci_pythons_fuzz=(3.11 3.12 3.13)
}

# Fails, saying where, when pyproject.toml names other CPython versions than
# ci_pythons: the wheels [tool.cibuildwheel] builds, the version classifiers
# and requires-python. PYTHON (3.11 or newer) reads it.
check_pyproject_versions() {
  "$1" - "$ci_repo/pyproject.toml" "${ci_pythons[@]}" <<'PY'
import re, sys, tomllib

with open(sys.argv[1], "rb") as f:
    pyproject = tomllib.load(f)
versions = sys.argv[2:]
project = pyproject.get("project", {})
problems = []
build = pyproject.get("tool", {}).get("cibuildwheel", {}).get("build")
wanted = [f"cp{version.replace('.', '')}-*" for version in versions]
if build != wanted:
    problems.append(f"[tool.cibuildwheel] build is {build!r}, not {wanted}")
prefix = "Programming Language :: Python :: "
pattern = re.escape(prefix) + r"3\.\d+"
classified = [c.removeprefix(prefix) for c in project.get("classifiers", []) if re.fullmatch(pattern, c)]
if classified != versions:
    problems.append(f"the classifiers name CPython {classified}, not {versions}")
if project.get("requires-python") != f">={versions[0]}":
    problems.append(f"requires-python is {project.get('requires-python')!r}, not '>={versions[0]}'")
for problem in problems:
    print(f"pyproject.toml: {problem} (.ci/lib.sh's ci_pythons)", file=sys.stderr)
sys.exit(1 if problems else 0)
PY
}

# Runs a command as root, through sudo for a developer who is not.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs those of the Debian packages given that are missing (one
# `apt-get update` per script, and none when all are there). Recommended
# packages are not installed: name every package a step needs.
apt_install() {
  local missing=() package
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  # Scripts that run side by side take turns: apt and dpkg fail at once on a
  # lock that another holds.
  if [ -z "${ci_apt_updated:-}" ]; then
    as_root flock /var/lib/apt/tevo-ci.lock apt-get update -qq
    ci_apt_updated=1
  fi
  as_root flock /var/lib/apt/tevo-ci.lock env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The newest patch release of CPython 3.MINOR under pyenv, free-threaded
# builds (a "t" suffix) left out; prints nothing when there is none.
pyenv_python() {
  local minor=$1 pyenv_root=${PYENV_ROOT:-$HOME/.pyenv} best
  best=$(find "$pyenv_root/versions" -maxdepth 1 -regex ".*/3\.$minor\.[0-9]+" -printf '%f\n' 2>/dev/null |
    sort -V | tail -n 1)
  if [ -n "$best" ] && [ -x "$pyenv_root/versions/$best/bin/python" ]; then
    echo "$pyenv_root/versions/$best/bin/python"
  fi
}

# CPython 3.MINOR from pyenv, else Debian's (with its headers and venv,
# installed if missing); prints nothing when neither has it.
find_python() {
  local minor=$1 found
  found=$(pyenv_python "$minor")
  if [ -n "$found" ]; then
    echo "$found"
  elif apt_install "python3.$minor-dev" "python3.$minor-venv" 2>/dev/null; then
    command -v "python3.$minor"
  fi
}

# A new virtual environment of PYTHON in DIR (replacing any), with a current
# pip: the one that ships with older releases predates some config-settings
# handling.
fresh_venv() {
  rm -rf "$2"
  "$1" -m venv "$2"
  "$2/bin/python" -m pip install -q -U pip
}

# CPython's version, such as 3.14.0, of a python.
python_version() {
  "$1" -c 'import platform; print(platform.python_version())'
}

# Installs the test extra into the environment of a venv's PYTHON. Where the
# whole extra does not install (a package with no wheel for a new interpreter
# or architecture, and no compiler for its language), each requirement is
# installed alone, those that fail are named, and the tests that need them
# skip themselves. pip's extra arguments (a build setting) may follow.
install_test_extra() {
  local python=$1 requirement uninstallable=()
  shift
  if "$python" -m pip install -q "$@" "${ci_repo}[test]" 2>/dev/null; then
    return 0
  fi
  "$python" -m pip install -q "$@" "$ci_repo"
  while IFS= read -r requirement; do
    "$python" -m pip install -q "$requirement" >/dev/null 2>&1 || uninstallable+=("$requirement")
  done < <(extra_requirements "$python" test)
  if [ ${#uninstallable[@]} -gt 0 ]; then
    echo "$(python_version "$python"): not installable here, their tests skip: ${uninstallable[*]}"
  fi
}

# Builds tevo again, with warnings as errors and the build OPTION on
# (TEVO_NO_SIMD or TEVO_GENERAL_ONLY), into the environment of a venv's
# PYTHON, where the test extra is, and runs the suite against it. Under
# TEVO_GENERAL_ONLY the tests that look for the ObjectId shortcut skip.
#   option_tests PYTHON OPTION
option_tests() {
  local python=$1 option=$2
  "$python" -m pip install -q "${werror[@]}" "--config-settings=cmake.define.$option=ON" \
    --force-reinstall --no-deps "$ci_repo"
  if [ "$option" = TEVO_GENERAL_ONLY ]; then
    (cd "$ci_repo" && TEVO_GENERAL_ONLY=1 "$python" -m pytest -q -p no:cacheprovider)
  else
    (cd "$ci_repo" && "$python" -m pytest -q -p no:cacheprovider)
  fi
}

# Fails unless the installed module exports PyInit_tevo alone: GCC and
# libstdc++ leave weak template symbols around otherwise.
check_exports() {
  local python=$1 module exports
  module=$(cd / && "$python" -c 'import tevo; print(tevo.__file__)')
  exports=$(nm -D --defined-only "$module" | awk '{print $3}')
  if [ "$exports" != PyInit_tevo ]; then
    echo "$module exports more than PyInit_tevo:" >&2
    echo "$exports" >&2
    return 1
  fi
}

# The atheris release with a Linux wheel for CPython 3.MINOR (atheris builds
# from source only with a libFuzzer-enabled LLVM); nothing where none has one.
atheris_version() {
  case ${1#3.} in
    10 | 11 | 12 | 13) echo 3.0.0 ;;
    14) echo 3.1.0 ;;
  esac
}

# Installs the typecheck dependency group (stubtest and the typing tests)
# into the environment of a venv's PYTHON, where pyproject.toml has one;
# names it where it does not install, and those checks skip.
install_typecheck() {
  grep -q '^typecheck *=' "$ci_repo/pyproject.toml" || return 0
  "$1" -m pip install -q --group "$ci_repo/pyproject.toml:typecheck" >/dev/null 2>&1 ||
    echo "$(python_version "$1"): the typecheck group does not install here"
}

# Runs one stage of CI, a command, and prints how long it took, whether it
# passed or not; also to the file $ci_stages names, when set. Its exit
# status is the command's.
#   stage NAME CMD [ARGS...]
stage() {
  local name=$1 started=$SECONDS status=0 line
  shift
  echo "=== stage $name"
  "$@" || status=$?
  line="stage $name: $((SECONDS - started)) s"
  [ "$status" -eq 0 ] || line+=", FAILED (exit status $status)"
  echo "$line"
  [ -z "${ci_stages:-}" ] || echo "$line" >>"$ci_stages"
  return "$status"
}

# The README's test command, as written there, in the active environment.
readme_tests() {
  (cd "$ci_repo" && pip install '.[test]' && python -m pytest)
}

# The bench's seconds-long smoke run, in the active environment, where tevo
# is installed: the bench's requirements alone, since `pip install
# '.[bench]'` would build tevo again.
bench_smoke() {
  local requirements
  mapfile -t requirements < <(extra_requirements python bench)
  (cd "$ci_repo" && pip install -q "${requirements[@]}" && python -m bench.run --quick && python -m bench.e2e --quick)
}

# mypy over the Python around the module (the files pyproject.toml names),
# in the active environment.
type_check() {
  (cd "$ci_repo" && pip install -q --group typecheck && python -m mypy)
}

# The requirements of the hooks in .pre-commit-config.yaml, one a line: the
# one place that pins the formatters and linters, since pre-commit reads no
# other file. Each additional_dependencies list there is one line of
# quoted requirements; a hook that repeats another's refers to it by a YAML
# alias, which adds nothing here.
hook_requirements() {
  sed -n 's/^ *additional_dependencies: *\(&[A-Za-z0-9_-]* *\)\{0,1\}\[\(.*\)\] *$/\2/p' \
    "$ci_repo/.pre-commit-config.yaml" | tr ',' '\n' | sed 's/^ *"//; s/" *$//' | sort -u
}

# The requirements of an optional dependency group of pyproject.toml
# (test, bench, ...), one a line, as PYTHON (3.11 or newer) reads them.
extra_requirements() {
  "$1" - "$ci_repo/pyproject.toml" "$2" <<'PY'
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    print(*tomllib.load(f)["project"]["optional-dependencies"][sys.argv[2]], sep="\n")
PY
}

# Runs a command as a TEVO_SANITIZE build needs it, with RUNTIME, the ASan
# runtime of the compiler that built tevo, preloaded into the command alone:
# never the shell around it, and ASan must come before anything Python
# loads. Python objects come from the system allocator, which ASan watches;
# the first ASan or UBSan report ends the run, with its stack.
#   sanitized RUNTIME no-leaks|leaks CMD [ARGS...]
# With "leaks", LeakSanitizer reports at exit what nothing reaches any more,
# less what proofs/lsan.supp names. Allocation stacks are then unwound in
# full, through CPython's frames, which have no frame pointers: the
# suppressions match the function that made the leaked object, a few frames
# above malloc. Eight frames reach it, and keep the run at a few times the
# speed of the fast unwinder.
sanitized() {
  local runtime=$1 leaks=$2 asan=halt_on_error=1:abort_on_error=0:handle_abort=1
  shift 2
  case $leaks in
    leaks) asan+=:detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=8 ;;
    no-leaks) asan+=:detect_leaks=0 ;;
    *)
      echo "sanitized: leaks or no-leaks, not '$leaks'" >&2
      return 2
      ;;
  esac
  env LD_PRELOAD="$runtime" PYTHONMALLOC=malloc ASAN_OPTIONS="$asan" \
    LSAN_OPTIONS="suppressions=$ci_repo/proofs/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$@"
}

# Fails unless `sanitized RUNTIME leaks` still catches a leak in PYTHON (a
# venv's, with tevo built sanitized): a native block lost on purpose, and a
# str that a native extension drops, as tevo would, which the suppressions
# must not hide (a throwaway module, built here with GCC, makes one).
check_leak_detection() {
  local runtime=$1 python=$2 planted include suffix caught=1
  if sanitized "$runtime" leaks "$python" -c '
import ctypes
libc = ctypes.CDLL(None)
libc.malloc.restype = ctypes.c_void_p
libc.malloc(64)
' >/dev/null 2>&1; then
    echo "sanitizers: a planted native leak went unreported; leak detection is not working" >&2
    return 1
  fi
  planted=$(mktemp -d "${TMPDIR:-/tmp}/tevo-planted.XXXXXX")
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
  if ! gcc -shared -fPIC -O1 -I"$include" "$planted/planted_leak.c" -o "$planted/planted_leak$suffix"; then
    echo "sanitizers: the module that plants a leak does not build" >&2
  # Run from its folder, which `python -c` puts first on the import path.
  elif ! (cd "$planted" && sanitized "$runtime" leaks "$python" -c "
import planted_leak
planted_leak.leak()
") >"$planted/report" 2>&1 &&
    grep -q 'in PyUnicode_New' "$planted/report" && grep -q 'in leak .*planted_leak' "$planted/report"; then
    caught=0
  else
    echo "sanitizers: a str leaked by a native extension went unreported; the suppressions hide it" >&2
  fi
  rm -rf "$planted"
  return "$caught"
}

# The proofs on a debug build of CPython, PYTHON (python3.X-dbg): tevo built
# for it in a fresh virtual environment VENV, then the lifecycle scenarios
# (the embedding host linked against the debug libpython), the leak check
# and the allocation-failure sweep. Each runs; any failure fails it.
debug_proofs() {
  local python=$1 venv=$2 status=0
  fresh_venv "$python" "$venv" || return 1
  # proofs.leaks refuses a module without the debug reference counting, which a
  # build that resolved Debian's symlinked headers to the release ones would lack.
  "$venv/bin/python" -m pip install -q "$ci_repo" pytz pytest || return 1
  (cd "$ci_repo" && "$venv/bin/python" -m pytest -q -p no:cacheprovider tests/test_lifecycle.py) || status=1
  (cd "$ci_repo" && "$venv/bin/python" -m proofs.leaks) || status=1
  (cd "$ci_repo" && "$venv/bin/python" -m proofs.nomemory) || status=1
  return "$status"
}
