# Shell helpers that the .ci scripts share. Source it; it defines functions
# and a few pip and build settings, and changes nothing else.
#   . "$(dirname "$0")/lib.sh"

# The repository: the folder above this one.
ci_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1
# Four sources: two build jobs are enough, and leave the tests a core.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2}

# The arguments that build tevo with warnings as errors.
werror=(--config-settings=cmake.define.TEVO_WERROR=ON)

# Runs a command as root, through sudo for a developer who is not.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs those of the Debian packages given that are missing (one
# `apt-get update` per script, and none when all are there).
apt_install() {
  local missing=() package
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ -z "${ci_apt_updated:-}" ]; then
    as_root apt-get update -qq
    ci_apt_updated=1
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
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
  local python=$1 requirement failed=()
  shift
  if "$python" -m pip install -q "$@" "$ci_repo[test]" 2>/dev/null; then
    return 0
  fi
  "$python" -m pip install -q "$@" "$ci_repo"
  while IFS= read -r requirement; do
    "$python" -m pip install -q "$requirement" >/dev/null 2>&1 || failed+=("$requirement")
  done < <("$python" - "$ci_repo/pyproject.toml" <<'EOF'
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    print(*tomllib.load(f)["project"]["optional-dependencies"]["test"], sep="\n")
EOF
  )
  if [ ${#failed[@]} -gt 0 ]; then
    echo "$(python_version "$python"): not installable here, their tests skip: ${failed[*]}"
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
