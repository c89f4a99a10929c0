"""Builds the floor extension (floor.c) for the running interpreter, at run time."""

import importlib.machinery
import importlib.util
import os
import shlex
import subprocess
import sysconfig

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "floor.c")


def build(directory):
    """Compiles floor.c into `directory`; returns the path of the shared object."""
    suffix = importlib.machinery.EXTENSION_SUFFIXES[0]
    target = os.path.join(directory, "bench_floor" + suffix)
    compiler = shlex.split(sysconfig.get_config_var("CC") or "cc")
    # Same optimisation level as the module's Release build, so the floor is not handicapped.
    command = compiler + [
        "-O3",
        "-shared",
        "-fPIC",
        "-I",
        sysconfig.get_paths()["include"],
        SOURCE,
        "-o",
        target,
    ]
    subprocess.run(command, check=True)
    return target


def load(path):
    found = importlib.util.spec_from_file_location("bench_floor", path)
    # A path with an extension's suffix always gets one, with the extension loader.
    assert found is not None and found.loader is not None
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module
