"""The recipes of docs/integrations.md, read from the document itself.

A recipe is the code blocks marked `<!-- recipe: name -->` (a block may name
several recipes: `<!-- recipe: pydantic, fastapi -->`), run in order as one
module; `<!-- prints: name -->` marks what it prints. The tests run each and
compare its printout; the bench times the recipes' own functions.
"""

from __future__ import annotations

import re
import types
from pathlib import Path

from support import ROOT

DOC = Path(ROOT) / "docs" / "integrations.md"
MARKER = re.compile(r"<!-- (recipe|prints): (\w+(?:, \w+)*) -->\n```(\w+)\n(.*?)^```$", re.S | re.M)


def parse() -> tuple[dict[str, list[tuple[int, str]]], dict[str, str]]:
    """recipe name -> ([(line, code), ...], printed text)."""
    text = DOC.read_text(encoding="utf-8")
    blocks: dict[str, list[tuple[int, str]]] = {}
    prints: dict[str, str] = {}
    for match in MARKER.finditer(text):
        kind, names, language, body = match.groups()
        line = text.count("\n", 0, match.start(4)) + 1
        if kind == "recipe":
            assert language == "python", f"{DOC.name}:{line}: a recipe is Python"
            for name in names.split(", "):
                blocks.setdefault(name, []).append((line, body))
        else:
            assert names not in prints, f"{DOC.name}:{line}: a second printout for {names}"
            assert ", " not in names, f"{DOC.name}:{line}: a printout is one recipe's"
            prints[names] = body
    return blocks, prints


def run(name: str, module: types.ModuleType) -> None:
    """Runs the recipe's blocks in `module`, which the caller has entered in
    sys.modules, as an import does: tools look a class's module up there."""
    blocks, _ = parse()
    for line, code in blocks[name]:
        # Blank lines keep the document's line numbers in a traceback.
        exec(compile("\n" * (line - 1) + code, str(DOC), "exec"), module.__dict__)


def list_of(kind: type) -> types.GenericAlias:
    """`list[kind]` for a class a recipe made: to a type checker that class is
    a value, which it takes in no type expression."""
    return types.GenericAlias(list, (kind,))
