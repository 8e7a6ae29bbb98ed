"""The package as a user meets it: the README example, the install step,
the version, the type stubs and the docstrings."""
import ast
import inspect
import os
import re
import subprocess
import sys

import pytest

import legendkit
from conftest import SOURCE_DIR, run_tool

README = os.path.join(SOURCE_DIR, "README.md")
PACKAGE_DIR = os.path.dirname(legendkit.__file__)
STUBS = sorted(os.path.join(PACKAGE_DIR, f) for f in os.listdir(PACKAGE_DIR) if f.endswith(".pyi"))


def readme_python_example():
    """The README's Python example and the output shown right after it."""
    text = open(README, encoding="utf-8").read()
    section = text[text.index("## Using the module from Python"):]
    match = re.search(r"```python\n(.*?)```\n\n```\n(.*?)```", section, re.S)
    assert match, "the README's Python section has an example and its output"
    return match.group(1), match.group(2)


def test_readme_example_runs_as_shown(tmp_path):
    code, shown = readme_python_example()
    run_tool("demo", tmp_path / "demo.CLN", "--codepage", "UTF-8", "-q")
    result = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True,
                            text=True, env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    assert result.stdout == shown
    assert result.stderr == ""
    assert sorted(os.listdir(tmp_path)) == ["demo-recoded.CLN", "demo.CLN"]


def test_version_is_the_project_version():
    # The project's version is written once, in <legendkit/version.h>.
    header = open(os.path.join(SOURCE_DIR, "include", "legendkit", "version.h")).read()
    parts = [re.search(r"#define LEGENDKIT_VERSION_%s ([0-9]+)" % part, header).group(1)
             for part in ("MAJOR", "MINOR", "PATCH")]
    assert legendkit.__version__ == ".".join(parts)


@pytest.mark.skipif(not os.environ.get("LEGENDKIT_BUILD_DIR"), reason="needs the build tree")
def test_installed_module_imports(tmp_path):
    prefix = tmp_path / "prefix"
    build = os.environ["LEGENDKIT_BUILD_DIR"]
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    found = [root for root, _, files in os.walk(prefix) if "__init__.py" in files
             and os.path.basename(root) == "legendkit"]
    assert len(found) == 1, found
    site = os.path.dirname(found[0])
    relative = os.path.relpath(site, prefix)
    # The directory the interpreter imports from under this prefix: with
    # the default prefix it is on the interpreter's own path.
    assert re.fullmatch(r"lib/python3(\.\d+)?/(dist|site)-packages", relative), relative
    if relative.endswith("dist-packages"):
        default_path = subprocess.run([sys.executable, "-c", "import sys; print('\\n'.join(sys.path))"],
                                      capture_output=True, text=True, cwd=tmp_path,
                                      env={"PATH": os.environ["PATH"]}).stdout.split()
        assert os.path.join("/usr/local", relative) in default_path
    env = {"PATH": os.environ["PATH"], "PYTHONPATH": site, "LC_ALL": "C.UTF-8"}
    for key in ("LD_PRELOAD", "ASAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    result = subprocess.run([sys.executable, "-c", "import legendkit; print(legendkit.__version__)"],
                            cwd=tmp_path, capture_output=True, text=True, env=env)
    assert result.returncode == 0, result.stderr
    assert result.stdout == legendkit.__version__ + "\n"
    result = subprocess.run([sys.executable, "-c", "import legendkit; print(legendkit.__file__)"],
                            cwd=tmp_path, capture_output=True, text=True, env=env)
    assert result.stdout.startswith(site)
    for stub in STUBS:
        assert os.path.exists(os.path.join(site, "legendkit", os.path.basename(stub)))
    assert os.path.exists(os.path.join(site, "legendkit", "py.typed"))


def stub_names():
    """Top-level names of the stubs (the package's and its modules'), and
    the member names of each class."""
    names, members = set(), {}
    body = []
    for stub in STUBS:
        body += ast.parse(open(stub, encoding="utf-8").read()).body
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets if isinstance(t, ast.Name))
        if isinstance(node, ast.ClassDef):
            found = set()
            for sub in node.body:
                if isinstance(sub, ast.FunctionDef):
                    found.add(sub.name)
                elif isinstance(sub, ast.AnnAssign) and isinstance(sub.target, ast.Name):
                    found.add(sub.target.id)
                elif isinstance(sub, ast.Assign):
                    found.update(t.id for t in sub.targets if isinstance(t, ast.Name))
            members[node.name] = found
    return names, members


def public_members(cls):
    for name, value in vars(cls).items():
        if name.startswith("_") or name in ("_fields", "_field_defaults"):
            continue
        if isinstance(value, (property, type(lambda: None), classmethod, staticmethod)):
            yield name, value


def test_every_public_name_has_a_stub_and_a_docstring():
    names, members = stub_names()
    missing = [n for n in legendkit.__all__ if n not in names]
    assert not missing, f"not in the stub: {missing}"
    undocumented = []
    for name in legendkit.__all__:
        value = getattr(legendkit, name)
        if inspect.isclass(value) or inspect.isfunction(value):
            if not (value.__doc__ or "").strip():
                undocumented.append(name)
        if inspect.isclass(value):
            for member, attr in public_members(value):
                if member not in members.get(name, set()):
                    missing.append(f"{name}.{member}")
                if not (attr.__doc__ or "").strip():
                    undocumented.append(f"{name}.{member}")
    assert not missing, f"not in the stub: {missing}"
    assert not undocumented, f"without a docstring: {undocumented}"


def import_from_copy(tmp_path, rename):
    """Imports a copy of the package whose extension file is renamed (or
    replaced) by ``rename(folder, name)``; returns the finished process."""
    import importlib.machinery
    import shutil
    copy = tmp_path / "site" / "legendkit"
    shutil.copytree(PACKAGE_DIR, copy)
    suffix = importlib.machinery.EXTENSION_SUFFIXES[0]
    rename(copy, "_native" + suffix)
    env = {"PATH": os.environ["PATH"], "PYTHONPATH": str(copy.parent), "LC_ALL": "C.UTF-8"}
    for key in ("LD_PRELOAD", "ASAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    return subprocess.run([sys.executable, "-c", "import legendkit"], cwd=tmp_path,
                          capture_output=True, text=True, env=env)


def test_a_build_for_another_interpreter_says_so(tmp_path):
    def other(folder, name):
        os.rename(folder / name, folder / "_native.cpython-399-x86_64-linux-gnu.so")
    result = import_from_copy(tmp_path, other)
    version = "%d.%d" % sys.version_info[:2]
    assert result.returncode != 0
    last = result.stderr.strip().splitlines()[-1]
    assert last == (f"ImportError: legendkit was built for CPython 3.99; this is CPython {version} "
                    f"({sys.executable}): install it for this interpreter "
                    f"(python{version} -m pip install <legendkit source folder>)"), result.stderr
    assert "circular import" not in result.stderr


def test_other_import_errors_pass_unchanged(tmp_path):
    def broken(folder, name):
        (folder / name).write_bytes(b"not a shared object")
    result = import_from_copy(tmp_path, broken)
    assert result.returncode != 0
    last = result.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: ") and "_native" in last and "built for" not in last, last
