"""src/internals.h alone decides where tevo reads CPython's internals; the
tests' own statements of it (SHORTCUT_BUILT, SPEC_NAME_KEPT) must say the same for this
interpreter, or they would test the wrong paths."""

import os
import shlex
import shutil
import subprocess
import sysconfig

import pytest

from support import ROOT
from support.model import SPEC_NAME_KEPT
from support.stand_ins import SHORTCUT_BUILT


def gate_value(macro: str) -> int:
    """The macro as the C preprocessor expands it with this interpreter's
    headers, as a build of tevo here would."""
    compiler = shlex.split(sysconfig.get_config_var("CC") or "cc")
    if shutil.which(compiler[0]) is None:
        pytest.skip(f"no C compiler ({compiler[0]}) to read src/internals.h with")
    paths = sysconfig.get_paths()
    defines = ["-DTEVO_GENERAL_ONLY"] if os.environ.get("TEVO_GENERAL_ONLY") == "1" else []
    source = f'#include "internals.h"\ntevo_value = {macro};\n'
    expanded = subprocess.run(
        [*compiler, "-E", "-P", *defines, "-I", os.path.join(ROOT, "src")]
        + [f"-I{paths[key]}" for key in ("include", "platinclude")]
        + ["-x", "c", "-"],
        input=source,
        # Under the sanitized suite the sanitizer runtime is preloaded into
        # every child; the compiler is no part of what it checks.
        env={key: value for key, value in os.environ.items() if key != "LD_PRELOAD"},
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    line = next(line for line in expanded.splitlines() if line.startswith("tevo_value"))
    return int(line.split("=")[1].strip(" ;()"))


@pytest.mark.parametrize(
    ("macro", "stated"),
    [("TEVO_OBJECT_ID_SHORTCUT", SHORTCUT_BUILT), ("TEVO_HEAP_TYPE_SPEC_NAME", SPEC_NAME_KEPT)],
)
def test_the_tests_say_what_the_gate_says(macro, stated):
    assert bool(gate_value(macro)) is stated
