"""The README's Python examples and the package's docstring examples
type-check with mypy against the package's stubs."""
import os
import re
import shutil
import subprocess
import sys

import pytest

import legendkit
from conftest import SOURCE_DIR

PACKAGE_DIR = os.path.dirname(legendkit.__file__)


def readme_examples():
    text = open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8").read()
    return re.findall(r"```python\n(.*?)```", text, re.S)


def docstring_examples():
    """The literal blocks (``::`` and an indented block) of the package's
    module docstrings."""
    found = []
    for name in sorted(os.listdir(PACKAGE_DIR)):
        if not name.endswith(".py"):
            continue
        source = open(os.path.join(PACKAGE_DIR, name), encoding="utf-8").read()
        match = re.match(r'\s*"""(.*?)"""', source, re.S)
        if not match:
            continue
        for block in re.findall(r"::\n\n((?:(?:    .*)?\n)+)", match.group(1)):
            found.append(re.sub(r"^    ", "", block, flags=re.M))
    return found


def test_there_are_examples_to_check():
    assert readme_examples() and docstring_examples()


def test_examples_pass_mypy(tmp_path):
    mypy = shutil.which("mypy")
    if mypy is None:
        if os.environ.get("CI") == "true":
            pytest.fail("mypy is missing (Debian's mypy: scripts/setup-deps.sh)")
        pytest.skip("mypy is not installed")
    files = []
    for i, code in enumerate(readme_examples() + docstring_examples()):
        path = tmp_path / f"example_{i}.py"
        path.write_text(code, encoding="utf-8")
        files.append(str(path))
    env = dict(os.environ, MYPYPATH=os.path.dirname(PACKAGE_DIR))
    result = subprocess.run(
        [mypy, "--no-incremental", "--cache-dir", os.devnull, "--strict", "--python-version",
         f"{sys.version_info[0]}.{sys.version_info[1]}", *files],
        capture_output=True, text=True, env=env, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_stubs_match_the_module():
    """stubtest compares every stub with the module as it runs: a name, a
    signature or an export that one has and the other lacks fails."""
    try:
        import mypy.stubtest  # noqa: F401
    except ImportError:
        # Debian's mypy serves Debian's own interpreter; a venv or another
        # interpreter (the pip builds) has none, and the stubs are the same.
        if os.environ.get("CI") == "true" and sys.prefix == sys.base_prefix == "/usr":
            pytest.fail("mypy is missing (Debian's mypy: scripts/setup-deps.sh)")
        pytest.skip("mypy is not installed for this interpreter")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(PACKAGE_DIR))
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "--mypy-config-file", os.devnull, "legendkit"],
        capture_output=True, text=True, env=env, cwd=os.path.dirname(PACKAGE_DIR))
    assert result.returncode == 0, result.stdout + result.stderr
