"""Client code type-checks against the installed stubs.

Each encoder recipe of the README must pass mypy --strict and basedpyright at
its strictest, and both checkers must refuse misuse of tevo, which they can only
do when they read tevo's own stubs.
"""

import importlib.util
import json
import os
import subprocess
import sys
import textwrap

import pytest

# What every recipe module starts with, after importing its encoder.
PREAMBLE = """\
import datetime as dt

import tevo

doc: dict[str, object] = {"at": dt.datetime(2021, 1, 1), "n": 1}
"""

RECIPES = (
    "import json\n"
    + PREAMBLE
    + textwrap.dedent("""
    as_json: str = json.dumps(doc, default=tevo.serialize)
    as_encoder: str = json.JSONEncoder(default=tevo.serialize).encode(doc)

    entry: dict[str, str] = tevo.serialize(obj=doc["at"])
    date_text: str = tevo.serialize(doc["at"])["$date"]
    nothing: str = tevo.do_nothing(_obj=None)
""")
)

# Each third-party encoder's recipe is a module of its own, checked where that
# encoder is installed (the test extra leaves one out where it has no wheel).
ENCODER_RECIPES = {
    "simplejson": "as_simplejson: str = simplejson.dumps(doc, default=tevo.serialize)",
    "ujson": "as_ujson: str = ujson.dumps(doc, default=tevo.serialize)",
    "orjson": ("as_orjson: bytes = orjson.dumps(doc, default=tevo.serialize, option=orjson.OPT_PASSTHROUGH_DATETIME)"),
    "rapidjson": "as_rapidjson: str = rapidjson.dumps(doc, default=tevo.serialize)",
}
INSTALLED = [name for name in ENCODER_RECIPES if importlib.util.find_spec(name) is not None]

# Every line marked "rejected" must be reported, and nothing else.
MISUSE = textwrap.dedent("""\
    import datetime as dt

    import tevo

    when = dt.datetime(2021, 1, 1)
    _ = tevo.serialize()  # rejected
    _ = tevo.serialize(when, when)  # rejected
    _ = tevo.serialize(value=when)  # rejected
    _ = tevo.serialize(when)["$date"] + 1  # rejected
    _ = tevo.do_nothing(when) + 1  # rejected
    _ = tevo.serialise(when)  # rejected
""")


def _checker_environment():
    # The checkers never load tevo; a sanitizer runtime preloaded for the test
    # process (proofs/sanitize.sh) would only report the checkers' own leaks.
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def _run(command, cwd):
    return subprocess.run(command, cwd=cwd, env=_checker_environment(), capture_output=True, text=True, timeout=600)


def _mypy(directory, files):
    # This interpreter's mypy, so that it reads this interpreter's site-packages.
    command = [sys.executable, "-m", "mypy", "--strict", "--output", "json", "--no-error-summary"]
    result = _run([*command, "--cache-dir", str(directory / ".mypy_cache"), *files], directory)
    assert result.returncode in (0, 1), result.stderr
    reports = [json.loads(line) for line in result.stdout.splitlines()]
    return [(r["file"], r["line"], r["message"]) for r in reports if r["severity"] == "error"]


def _basedpyright(directory, files):
    (directory / "pyrightconfig.json").write_text(json.dumps({"typeCheckingMode": "all"}))
    command = [sys.executable, "-m", "basedpyright", "--outputjson", "--pythonpath", sys.executable]
    result = _run([*command, *files], directory)
    assert result.returncode in (0, 1), result.stderr
    reports = json.loads(result.stdout)["generalDiagnostics"]
    return [
        (os.path.basename(r["file"]), r["range"]["start"]["line"] + 1, r["message"])
        for r in reports
        if r["severity"] in ("error", "warning")
    ]


@pytest.fixture(scope="module", params=[_mypy, _basedpyright], ids=["mypy", "basedpyright"])
def reported(request, tmp_path_factory):
    """(file, line, message) of every error the checker reports on the client
    modules, checked outside the source tree so that only the installed stubs are seen."""
    checker = request.param.__name__.lstrip("_")
    pytest.importorskip(checker, reason=f"{checker} is not installed (the typecheck dependency group)")
    directory = tmp_path_factory.mktemp("client")
    files = {"recipes.py": RECIPES, "misuse.py": MISUSE}
    for name in INSTALLED:
        files[f"recipe_{name}.py"] = f"import {name}\n{PREAMBLE}\n{ENCODER_RECIPES[name]}\n"
    for name, text in files.items():
        (directory / name).write_text(text)
    return request.param(directory, sorted(files))


def test_every_recipe_type_checks(reported):
    assert [(line, message) for file, line, message in reported if file == "recipes.py"] == []


@pytest.mark.parametrize("encoder", ENCODER_RECIPES)
def test_every_encoder_recipe_type_checks(reported, encoder):
    if encoder not in INSTALLED:
        pytest.skip(f"{encoder} is not installed here")
    recipe = f"recipe_{encoder}.py"
    assert [(line, message) for file, line, message in reported if file == recipe] == []


def test_misuse_is_rejected(reported):
    marked = [n for n, text in enumerate(MISUSE.splitlines(), 1) if text.endswith("# rejected")]
    errors = [(line, message) for file, line, message in reported if file == "misuse.py"]
    assert sorted({line for line, _ in errors}) == marked, errors
