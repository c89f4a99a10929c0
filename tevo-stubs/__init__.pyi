from typing import Any

__all__ = ["__doc__", "do_nothing", "serialize"]

# mypy already gives every module an implicit __doc__; this declaration is for
# checkers that would otherwise infer str | None.
__doc__: str  # type: ignore[no-redef]

# The values are always str. The "| Any" lets the hook be passed where an
# encoder declares its own JSON value type for `default`'s result (rapidjson
# does): a dict is invariant in its value type, so dict[str, str] would be
# refused there, while indexing the result is still checked as a str.
def serialize(obj: object) -> dict[str, str | Any]: ...
def do_nothing(_obj: object) -> str: ...
