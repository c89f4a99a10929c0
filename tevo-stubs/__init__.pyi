__all__ = ["__doc__", "do_nothing", "serialize"]

# mypy already gives every module an implicit __doc__; this declaration is for
# checkers that would otherwise infer str | None.
__doc__: str  # type: ignore[no-redef]

def serialize(obj: object) -> dict[str, str]: ...
def do_nothing(_obj: object) -> str: ...
