"""What the tests, the proofs, the lifecycle scenarios, the fuzzer and the
bench share, at the bottom of their imports: the pure-Python model
(`support.model`), the stand-ins (`support.stand_ins`) and every call path
(`support.call_paths`). Plain Python, importable without pytest or tevo;
nothing here imports the tests, the proofs or the bench.

The repository root is on the path by configuration: pytest's `pythonpath`,
`python -m proofs...` from the root, and PYTHONPATH in the environment of the
child processes, which `child_environment` makes.

`support.recipes` reads docs/integrations.md's recipes for the tests that run
them and the bench that times them.
"""

from __future__ import annotations

import os
from collections.abc import Mapping

# The folder that holds this package: what a child puts on its path.
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def child_environment(*extra: str, base: Mapping[str, str] | None = None) -> dict[str, str]:
    """`base` (this process's environment by default) with the repository
    root, then `extra` folders, ahead of whatever PYTHONPATH already holds."""
    env = dict(os.environ if base is None else base)
    env["PYTHONPATH"] = os.pathsep.join([ROOT, *extra, *filter(None, [env.get("PYTHONPATH")])])
    return env
