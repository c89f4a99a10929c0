"""What an installed tevo consists of, and that its type stubs match the module."""

import ast
import importlib.machinery
import importlib.metadata
import pathlib
import textwrap

import pytest

import tevo

DIST = importlib.metadata.distribution("tevo")
SOURCE = pathlib.Path(__file__).resolve().parent.parent
# dist-info files that pip writes on top of the wheel's own.
INSTALLER_FILES = {"INSTALLER", "REQUESTED", "direct_url.json"}


def _installed_files():
    return {pathlib.PurePosixPath(str(f)) for f in DIST.files}


def _stub_path():
    return pathlib.Path(DIST.locate_file("tevo-stubs/__init__.pyi"))


def test_payload_is_the_module_and_its_stubs():
    dist_info = f"tevo-{DIST.version}.dist-info"
    payload = {f for f in _installed_files() if f.parts[0] != dist_info}
    module = pathlib.PurePosixPath(pathlib.Path(tevo.__file__).name)
    assert payload == {module, pathlib.PurePosixPath("tevo-stubs/__init__.pyi")}
    # A single top-level extension module, not a package.
    assert any(module.name == "tevo" + suffix for suffix in importlib.machinery.EXTENSION_SUFFIXES)
    assert pathlib.Path(DIST.locate_file(str(module))).resolve() == pathlib.Path(tevo.__file__).resolve()
    assert _stub_path().parent.parent == pathlib.Path(tevo.__file__).parent


def test_metadata_files():
    dist_info = f"tevo-{DIST.version}.dist-info"
    names = {str(f.relative_to(dist_info)) for f in _installed_files() if f.parts[0] == dist_info}
    assert names - INSTALLER_FILES == {"METADATA", "WHEEL", "RECORD", "licenses/LICENSE"}
    assert DIST.read_text("licenses/LICENSE") == (SOURCE / "LICENSE").read_text()


def test_metadata_carries_readme_and_versions():
    meta = DIST.metadata
    assert meta["Name"] == "tevo"
    assert meta["Requires-Python"] == ">=3.10"
    assert meta["Description-Content-Type"] == "text/markdown"
    # The title only: the rest of the README may have changed since the install.
    readme_title = (SOURCE / "README.md").read_text().splitlines()[0]
    assert meta.get_payload().splitlines()[0] == readme_title
    classifiers = meta.get_all("Classifier")
    for minor in (10, 11, 12, 13):
        assert f"Programming Language :: Python :: 3.{minor}" in classifiers


def _stub_functions():
    tree = ast.parse(_stub_path().read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


def test_stub_names_match_runtime():
    tree = ast.parse(_stub_path().read_text())
    (stub_all,) = [
        ast.literal_eval(node.value)
        for node in tree.body
        if isinstance(node, ast.Assign) and [t.id for t in node.targets] == ["__all__"]
    ]
    assert stub_all == tevo.__all__
    assert sorted(_stub_functions()) == sorted(n for n in tevo.__all__ if n != "__doc__")


class ObjectId:
    def __str__(self):
        return "x"


@pytest.mark.parametrize(
    "name, argument, expected",
    [("serialize", ObjectId(), {"$oid": "x"}), ("do_nothing", None, "{}")],
)
def test_stub_parameter_binds_by_keyword(name, argument, expected):
    # The built-ins carry no text signature, so stubtest cannot compare parameter
    # names; calling with the stub's name proves it.
    function = _stub_functions()[name]
    assert not function.args.posonlyargs and not function.args.kwonlyargs
    (parameter,) = function.args.args
    assert getattr(tevo, name)(**{parameter.arg: argument}) == expected


def test_mypy_reads_the_installed_stubs(tmp_path):
    api = pytest.importorskip("mypy.api")
    source = tmp_path / "use.py"
    source.write_text(textwrap.dedent("""\
        import tevo
        reveal_type(tevo.serialize)
        reveal_type(tevo.do_nothing)
        reveal_type(tevo.__doc__)
        tevo.serialize(object(), 1)
    """))
    stdout, stderr, status = api.run(
        ["--no-incremental", "--cache-dir", str(tmp_path / "cache"), "--no-error-summary", str(source)]
    )
    assert stderr == ""
    # Older mypy releases spell out the builtins module.
    lines = [line.split(": ", 1)[1].replace("builtins.", "") for line in stdout.splitlines()]
    assert lines == [
        'note: Revealed type is "def (obj: object) -> dict[str, str]"',
        'note: Revealed type is "def (_obj: object) -> str"',
        'note: Revealed type is "str"',
        'error: Too many arguments for "serialize"  [call-arg]',
    ]
    assert status == 1
