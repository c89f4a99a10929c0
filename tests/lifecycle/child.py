"""One interpreter-lifecycle scenario, run in a process of its own.

    python -X dev child.py SCENARIO [--control]

with the repository root and this folder on PYTHONPATH, as
test_lifecycle.py sets it: each interpreter imports every_path from there.

Each step runs every call path in one interpreter (see every_path.py), which
prints a line when it got through; a wrong result or a failed step exits
non-zero, a crash by signal. With --control the steps exercise only the
interpreter's own datetime, to tell CPython's failures from tevo's.
"""

import sys

CONTROL = "--control" in sys.argv[2:]


def step_code(label):
    return f"import every_path\nevery_path.run({label!r}, control={CONTROL})\n"


def isolated_step_code(label):
    # tevo first, before anything else is imported there: refusing it with a
    # clean ImportError is the expected outcome for a single-phase module.
    return (
        f"try:\n"
        f"    if not {CONTROL}: import tevo\n"
        f"except ImportError as error:\n"
        f"    print(f'{label}: refused: ImportError: {{error}}', flush=True)\n"
        f"else:\n" + "".join("    " + line + "\n" for line in step_code(label).splitlines())
    )


def in_main(label):
    import every_path

    every_path.run(label, control=CONTROL)


def in_throwaway_subinterpreter(label):
    """Py_NewInterpreter, run, Py_EndInterpreter: what plug-in hosts do."""
    import _testcapi

    if _testcapi.run_in_subinterp(step_code(label)) != 0:
        sys.exit(f"{label}: failed in the subinterpreter (traceback above)")


class Interpreters:
    """Subinterpreters kept alive side by side, through the stdlib's private module."""

    def __init__(self):
        if sys.version_info >= (3, 13):
            import _interpreters as module
        else:
            import _xxsubinterpreters as module
        self.module = module

    def create(self, isolated=False):
        if sys.version_info >= (3, 13):
            return self.module.create("isolated" if isolated else "legacy")
        return self.module.create(isolated=isolated)

    def run(self, interpreter, code, label):
        if sys.version_info >= (3, 13):
            failure = self.module.exec(interpreter, code)
            if failure is not None:
                sys.exit(f"{label}: failed in the subinterpreter:\n{failure.errdisplay}")
        else:
            try:
                self.module.run_string(interpreter, code)
            except self.module.RunFailedError as error:
                sys.exit(f"{label}: failed in the subinterpreter: {error}")

    def destroy(self, interpreter):
        self.module.destroy(interpreter)


def sub_first():
    in_throwaway_subinterpreter("sub")
    in_main("main")


def main_sub_main():
    in_main("main")
    in_throwaway_subinterpreter("sub 1")
    in_throwaway_subinterpreter("sub 2")
    in_main("main again")


def interleaved():
    interpreters = Interpreters()
    a, b = interpreters.create(), interpreters.create()
    interpreters.run(a, step_code("a"), "a")
    interpreters.run(b, step_code("b"), "b")
    interpreters.run(a, step_code("a again"), "a again")
    interpreters.destroy(a)
    interpreters.run(b, step_code("b after a"), "b after a")
    in_main("main")
    interpreters.destroy(b)
    in_main("main after b")


def isolated():
    interpreters = Interpreters()
    interpreter = interpreters.create(isolated=True)
    interpreters.run(interpreter, isolated_step_code("isolated"), "isolated")
    interpreters.destroy(interpreter)
    in_main("main")


SCENARIOS = {
    "sub-first": sub_first,
    "main-sub-main": main_sub_main,
    "interleaved": interleaved,
    "isolated": isolated,
}

if __name__ == "__main__":
    SCENARIOS[sys.argv[1]]()
