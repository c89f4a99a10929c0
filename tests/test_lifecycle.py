"""tevo across interpreter lifetimes.

Each scenario runs in a child process under -X dev (inheriting the
environment, so under the sanitizer run it is sanitized too): every call path
in one interpreter after another, with subinterpreters created and destroyed
around the main one, an isolated subinterpreter, and an embedding host that
finalises CPython and initialises it again. A crash is the child dying by a
signal; a wrong result, its non-zero exit. Where a scenario fails, the same
scenario runs again without tevo: if CPython fails it by itself, the test is
skipped with that reason.
"""

import functools
import hashlib
import importlib.util
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path

import pytest

import tevo
from support import child_environment, model
from support.call_paths import build_paths

LIFECYCLE = Path(__file__).with_name("lifecycle")

ROUNDS = 3
TIMEOUT = 120  # seconds; a sanitized child is several times slower
# Set by the sanitizer run for the Python processes only; a compiler or shell
# script started from here must not get it.
SANITIZER_ONLY = ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")
# The first line of a report worth quoting; sanitizers' without the "ERROR:"
# prefix that proofs/sanitize.sh counts, since the full report follows a failure.
ERROR_LINE = re.compile(r"\w+Sanitizer: |runtime error:|Fatal Python error|^\w*(Error|Exception)\b")

# A frame of a sanitizer report in tevo's own code, symbolised or not: its
# fault, whatever CPython does.
TEVO_FRAME = re.compile(
    rf"^ *#\d+ 0x[0-9a-f]+ .*(\btevo::|/{re.escape(os.path.basename(tevo.__file__))}\+0x)", re.MULTILINE
)


def subinterpreter_module():
    return "_interpreters" if sys.version_info >= (3, 13) else "_xxsubinterpreters"


def tool_environment():
    return {k: v for k, v in os.environ.items() if k not in SANITIZER_ONLY}


def python_config():
    # The config of this very build: a debug interpreter's (python3.Xd-config)
    # links the debug libpython, which loads the debug build of tevo.
    name = f"python{sysconfig.get_config_var('VERSION')}{sys.abiflags}-config"
    for directory in (sysconfig.get_config_var("BINDIR"), os.path.join(sys.base_prefix, "bin")):
        if directory and os.access(os.path.join(directory, name), os.X_OK):
            return os.path.join(directory, name)
    return shutil.which(name)


@functools.cache
def embedding_host():
    """The host compiled for this interpreter (cached across runs), or why not."""
    config = python_config()
    if config is None:
        return None, "no python3.X-config for this interpreter"
    compiler = shlex.split(os.environ.get("CC") or sysconfig.get_config_var("CC") or "cc")
    if shutil.which(compiler[0]) is None:
        return None, f"no C compiler ({compiler[0]})"
    flags = []
    for option in ("--cflags", "--ldflags"):
        done = subprocess.run([config, option, "--embed"], capture_output=True, text=True, env=tool_environment())
        if done.returncode != 0:
            return None, f"{config} {option} --embed failed: {done.stderr.strip()}"
        flags += shlex.split(done.stdout)
    # With a static libpython the host must export its symbols: the extension
    # does not link libpython and resolves them from the process.
    flags += shlex.split(sysconfig.get_config_var("LINKFORSHARED") or "")
    source = LIFECYCLE / "host.c"
    key = hashlib.sha256("\0".join([sys.version, *compiler, *flags, source.read_text()]).encode()).hexdigest()[:16]
    host = Path(tempfile.gettempdir()) / f"tevo-lifecycle-host-{key}"
    if not host.exists():
        building = host.with_name(f"{host.name}.{os.getpid()}")
        done = subprocess.run(
            [*compiler, "-o", str(building), str(source), *flags],
            capture_output=True,
            text=True,
            env=tool_environment(),
        )
        if done.returncode != 0:
            return None, f"the embedding host does not build:\n{done.stderr}"
        building.replace(host)
    return host, None


def embedded_code(control):
    # Makes sure the host imports the tevo under test, not some other one.
    check = "" if control else f"import tevo\nassert tevo.__file__ == {tevo.__file__!r}\n"
    return f"{check}import every_path\nevery_path.run('embedded', control={control})\n"


def run_scenario(scenario, control):
    # Each interpreter of the child imports every_path, and through it support.
    env = child_environment(str(LIFECYCLE))
    if control:
        # CPython's own faults show best under -X dev's allocator hooks: the
        # sanitizers do not see inside the interpreter, which is not built
        # with them, and PYTHONMALLOC=malloc turns the hooks off.
        for name in (*SANITIZER_ONLY, "PYTHONMALLOC"):
            env.pop(name, None)
    else:
        # Under AddressSanitizer (ignored without it): CPython itself leaks
        # when it destroys a subinterpreter or finalises, so leak detection is
        # off here; the rest of the suite checks tevo's leaks. Freed memory is
        # filled as -X dev's hooks would, so that a stale object tevo hands to
        # the uninstrumented interpreter fails there too.
        env["ASAN_OPTIONS"] = ":".join(
            filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0:max_free_fill_size=65536:free_fill_byte=221"])
        )
    if scenario == "embedded":
        host, _ = embedding_host()
        env["PYTHONDEVMODE"] = "1"
        env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(tevo.__file__), env["PYTHONPATH"]])
        command = [str(host), embedded_code(control), str(ROUNDS)]
    else:
        command = [sys.executable, "-X", "dev", str(LIFECYCLE / "child.py"), scenario]
        if control:
            command.append("--control")
    # A crash report may hold raw bytes of the freed memory it read.
    return subprocess.run(command, capture_output=True, text=True, errors="backslashreplace", env=env, timeout=TIMEOUT)


def summary(done):
    """One line: how the child ended, after how many steps, and its first error."""
    code = done.returncode
    how = f"killed by {signal.Signals(-code).name}" if code < 0 else f"exit status {code}"
    lines = done.stderr.splitlines()
    match = next(filter(None, map(ERROR_LINE.search, lines)), None)
    error = match.string[match.start() :].strip() if match else lines[-1] if lines else ""
    # Where a crash happened: the innermost frame of faulthandler's dump.
    frame = re.search(r'^  File "(?!<frozen)(.+)", line (\d+) in ', done.stderr, re.MULTILINE)
    where = f" in {frame[1]}, line {frame[2]}" if code < 0 and frame else ""
    return f"{how} after {len(done.stdout.splitlines())} step(s): {error}{where}"


def describe(done):
    return f"{summary(done)}\n--- stdout\n{done.stdout}--- stderr\n{done.stderr[-6000:]}"


def missing_facility(scenario):
    needs = {
        "sub-first": ["_testcapi"],
        "main-sub-main": ["_testcapi"],
        "interleaved": [subinterpreter_module()],
        "isolated": [subinterpreter_module()],
    }.get(scenario, [])
    for module in needs:
        if importlib.util.find_spec(module) is None:
            return f"this interpreter has no {module}"
    if scenario == "isolated" and sys.version_info < (3, 12):
        return "isolated subinterpreters exist from CPython 3.12"
    if scenario == "embedded":
        return embedding_host()[1]
    return None


REFUSED = "isolated: refused: ImportError: module tevo does not support loading in subinterpreters"


@pytest.mark.parametrize(
    "scenario, labels",
    [
        # A legacy subinterpreter fills whatever tevo keeps, then is destroyed.
        pytest.param("sub-first", ["sub", "main"], id="subinterpreter-first"),
        pytest.param("main-sub-main", ["main", "sub 1", "sub 2", "main again"], id="main-then-subinterpreters"),
        # Two live at once; the first one destroyed while the other still runs.
        pytest.param(
            "interleaved", ["a", "b", "a again", "b after a", "main", "main after b"], id="interleaved-subinterpreters"
        ),
        # Refused with a clean ImportError, or working fully.
        pytest.param("isolated", ["isolated", "main"], id="isolated-subinterpreter"),
        pytest.param("embedded", ["embedded"] * ROUNDS, id="embedding-host-reinitialised"),
    ],
)
def test_every_path_in_each_interpreter(scenario, labels):
    if reason := missing_facility(scenario):
        pytest.skip(reason)
    done = run_scenario(scenario, control=False)
    if done.returncode != 0 and not TEVO_FRAME.search(done.stderr):
        control = run_scenario(scenario, control=True)
        if control.returncode != 0:
            pytest.skip(f"CPython {sys.version.split()[0]} fails this without tevo: {summary(control)}")
    assert done.returncode == 0, describe(done)
    lines = done.stdout.splitlines()
    assert [line.partition(":")[0] for line in lines] == labels, describe(done)
    for line in lines:
        assert line == REFUSED or re.fullmatch(r"[\w ]+: [1-9]\d* paths", line), describe(done)
    assert done.stderr == "", describe(done)


@pytest.mark.parametrize("path", build_paths(), ids=lambda path: path.name)
def test_each_path_expects_what_the_model_gives(path):
    # The same list drives the leak and allocation-failure proofs.
    try:
        result = model.call(path.function, path.args, path.kwargs)
    except Exception as error:  # noqa: BLE001 - the outcome is what is compared
        assert path.expect.matches_error(error), (error, path.expect.describe())
    else:
        assert path.expect.matches_value(result), (result, path.expect.describe())
