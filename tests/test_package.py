"""What an installed tevo consists of, what its metadata shows on a package
index, and that its type stubs match the module."""

import ast
import importlib.machinery
import importlib.metadata
import pathlib
import re
from typing import cast

import pytest

import tevo
from support.stand_ins import ObjectId

DIST = importlib.metadata.distribution("tevo")
SOURCE = pathlib.Path(__file__).resolve().parent.parent


def _stub_path():
    # An installed distribution locates its files as paths.
    return pathlib.Path(cast(pathlib.Path, DIST.locate_file("tevo-stubs/__init__.pyi")))


def test_payload_is_the_module_and_its_stubs():
    dist_info = f"tevo-{DIST.version}.dist-info"
    assert DIST.files is not None  # an installed wheel has its RECORD
    payload = {str(f) for f in DIST.files if pathlib.PurePosixPath(str(f)).parts[0] != dist_info}
    modules = payload - {"tevo-stubs/__init__.pyi"}
    assert len(payload) == 2 and len(modules) == 1, payload
    # A single top-level extension module, not a package.
    (module,) = modules
    assert any(module == "tevo" + suffix for suffix in importlib.machinery.EXTENSION_SUFFIXES)


def test_licence_travels_with_the_wheel():
    assert DIST.read_text("licenses/LICENSE") == (SOURCE / "LICENSE").read_text()


def _description_links():
    """Every link and image target in the long description, code excluded."""
    # importlib.metadata gives it as the payload before CPython 3.15 and as the
    # Description field from 3.15; its JSON form has it either way.
    description = cast(str, DIST.metadata.json["description"])
    text = re.sub(r"^```.*?^```", "", description, flags=re.MULTILINE | re.DOTALL)
    text = re.sub(r"`[^`\n]*`", "", text)
    inline = re.findall(r"\]\(\s*<?([^)\s>]+)", text)
    definitions = re.findall(r"^\s*\[[^\]]+\]:\s*<?(\S+?)>?\s*$", text, flags=re.MULTILINE)
    html = re.findall(r"""(?:src|href)\s*=\s*["']([^"']+)""", text)
    return inline + definitions + html


def _repository_files():
    """Each link into this repository, from the description and the project URLs,
    mapped to the path of the file it names."""
    urls = dict(entry.split(", ", 1) for entry in cast("list[str]", DIST.metadata.get_all("Project-URL")))
    owner, name = cast("re.Match[str]", re.fullmatch(r"https://github\.com/([^/]+)/([^/]+)", urls["Source"])).groups()
    pattern = re.compile(
        rf"https://(?:github\.com/{owner}/{name}/(?:blob|raw)"
        rf"|raw\.githubusercontent\.com/{owner}/{name})/[^/]+/([^#?]+)"
    )
    targets = [*_description_links(), *urls.values()]
    return {url: match.group(1) for url in targets if (match := pattern.match(url))}


def test_description_links_work_on_an_index_page():
    links = _description_links()
    assert links, "the description has no links; the pattern no longer finds them"
    relative = [link for link in links if not re.match(r"(https?://|mailto:|#)", link)]
    assert relative == []


def test_repository_links_name_files_that_exist():
    files = _repository_files()
    assert files, "no link into the repository found"
    missing = {url: path for url, path in files.items() if not (SOURCE / path).is_file()}
    assert missing == {}


def _stub_functions():
    tree = ast.parse(_stub_path().read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


def test_stub_names_match_runtime():
    tree = ast.parse(_stub_path().read_text())
    (stub_all,) = [
        ast.literal_eval(node.value)
        for node in tree.body
        if isinstance(node, ast.Assign) and [cast(ast.Name, t).id for t in node.targets] == ["__all__"]
    ]
    assert stub_all == tevo.__all__
    assert sorted(_stub_functions()) == sorted(n for n in tevo.__all__ if n != "__doc__")


@pytest.mark.parametrize(
    "name, argument, expected",
    [("serialize", ObjectId("x"), {"$oid": "x"}), ("do_nothing", None, "{}")],
)
def test_stub_parameter_binds_by_keyword(name, argument, expected):
    # The built-ins carry no text signature, so stubtest cannot compare parameter
    # names; calling with the stub's name proves it.
    function = _stub_functions()[name]
    assert not function.args.posonlyargs and not function.args.kwonlyargs
    (parameter,) = function.args.args
    assert getattr(tevo, name)(**{parameter.arg: argument}) == expected
