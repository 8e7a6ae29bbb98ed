#!/usr/bin/env bash
# The Python module as pip builds it from the source tree: for Debian's
# interpreter and for every other CPython 3.10 or newer found on this
# machine (python3.N on the PATH, pyenv's versions), each into a fresh venv
# with `pip install --no-build-isolation .` (no package index: what a venv
# lacks to build, setuptools and wheel, comes from Debian's offline
# wheels), then the module's tests run with that venv's interpreter. A
# wheel made by `pip wheel` for each interpreter is checked for what it
# holds and its tags, installed with --no-index into a fresh venv of that
# interpreter and imported.
#
# The interpreters share one CMake build folder (the library is compiled
# once, the extension for each). The tests run with Debian's pytest, whose
# pure-Python files are linked into a folder of their own on the test
# run's path: the venvs get nothing but the module.
#
#   scripts/test-pip.sh [clntool]     (default build/test/tools/clntool)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
clntool=${1:-$root/build/test/tools/clntool}
work="$root/build/pip-check"
wheels=/usr/share/python-wheels
dist=/usr/lib/python3/dist-packages
export LEGENDKIT_CMAKE_BUILD_DIR="$work/cmake"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1 PYTHONDONTWRITEBYTECODE=1
rm -rf "$work/venvs" "$work/wheels" "$work/pytest" "$work/readme-home" "$root/build/setuptools"
mkdir -p "$work/venvs" "$work/wheels" "$work/pytest"

if [ ! -x "$clntool" ]; then
  echo "test-pip: $clntool is missing (build the plain tree first)" >&2
  exit 1
fi

# Debian's pytest and what it imports (exceptiongroup and tomli only below
# Python 3.11).
for name in pytest _pytest py.py py pluggy iniconfig packaging attr exceptiongroup tomli; do
  if [ ! -e "$dist/$name" ]; then
    echo "test-pip: $dist/$name is missing: run scripts/setup-deps.sh" >&2
    exit 1
  fi
  ln -s "$dist/$name" "$work/pytest/$name"
done

# The interpreters, Debian's first, each real interpreter once.
candidates=(/usr/bin/python3)
while IFS= read -r name; do
  candidates+=("$(command -v "$name")")
done < <(compgen -c | grep -E '^python3\.[0-9]+$' | sort -u)
for python in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/*/bin/python3; do
  [ -x "$python" ] && candidates+=("$python")
done
declare -A seen=()
interpreters=()
for python in "${candidates[@]}"; do
  # A pyenv shim of a version that is not selected fails here: not one.
  real=$("$python" -c 'import os, sys
if sys.implementation.name == "cpython" and sys.version_info >= (3, 10):
    print(os.path.realpath(sys.executable))' 2>/dev/null) || continue
  [ -n "$real" ] && [ -z "${seen[$real]:-}" ] || continue
  seen[$real]=1
  if ! "$real" -c 'import os, sys, sysconfig
sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))'; then
    if [ "$python" = /usr/bin/python3 ] || [ "${CI:-}" = true ]; then
      echo "test-pip: $real has no development headers (Python.h)" >&2
      exit 1
    fi
    echo "test-pip: SKIPPED $real: no development headers (Python.h)" >&2
    continue
  fi
  interpreters+=("$real")
done

# A fresh venv of $1 at $2 that can build without an index.
fresh_venv() {
  "$1" -m venv "$2"
  local python="$2/bin/python"
  local missing=()
  "$python" -c 'import setuptools' 2>/dev/null || missing+=("$wheels"/setuptools-*.whl)
  "$python" -c 'import wheel' 2>/dev/null || missing+=("$wheels"/wheel-*.whl)
  if [ ${#missing[@]} -gt 0 ]; then
    "$python" -m pip install -q --no-index "${missing[@]}"
  fi
}

# Runs a command quietly; shows its output when it fails.
quiet() {
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# The module imports from the venv, not from the source tree.
check_import() {
  (cd "$work" && "$1" -c 'import os, sys, legendkit
assert legendkit.__file__.startswith(sys.prefix + os.sep), legendkit.__file__
print("legendkit", legendkit.__version__, "for", sys.executable)')
}

index=0
for python in "${interpreters[@]}"; do
  version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  venv="$work/venvs/$index-python$version"
  index=$((index + 1))
  echo "-- pip install into a venv of $python ($version)" >&2
  fresh_venv "$python" "$venv"
  (cd "$root" && quiet "$venv/bin/python" -m pip install --no-index --no-build-isolation .)
  check_import "$venv/bin/python"
  # pytest ends with 5 when it collects no test: that fails here too.
  (cd "$work" && PYTHONPATH="$work/pytest" CLNTOOL="$clntool" LEGENDKIT_SOURCE_DIR="$root" \
     LC_ALL=C.UTF-8 "$venv/bin/python" -m pytest -q -p no:cacheprovider \
     -W "ignore::DeprecationWarning" "$root/python/tests")

  if [ "$python" = "${interpreters[0]}" ]; then
    # The README's pip block, as written, with a home of its own (its venv
    # is ~/venvs/gis), from the clone.
    echo "-- the README's pip block, as written" >&2
    block=$(awk '/^With pip, from a clone/ {found = 1} found && /^    / {print substr($0, 5); seen = 1; next}
                 seen {exit}' "$root/README.md")
    [ -n "$block" ] || { echo "test-pip: no pip block in the README" >&2; exit 1; }
    mkdir -p "$work/readme-home"
    (cd "$root" && HOME="$work/readme-home" PATH="$(dirname "$python"):$PATH" quiet bash -euc "$block")
    check_import "$work/readme-home/venvs/gis/bin/python"
  fi

  echo "-- pip wheel with $python, installed with --no-index into a fresh venv" >&2
  wheels_of="$work/wheels/$index"
  mkdir -p "$wheels_of"
  (cd "$root" && quiet "$venv/bin/python" -m pip wheel --no-index --no-build-isolation --no-deps \
     -w "$wheels_of" .)
  wheel=$(echo "$wheels_of"/legendkit-*.whl)
  # The package and its extension for this interpreter, nothing of the C++
  # build, and the tags of this interpreter and platform in its name and
  # its WHEEL file.
  "$python" - "$wheel" <<'PY'
import os, sys, sysconfig, zipfile
path = sys.argv[1]
archive = zipfile.ZipFile(path)
names = archive.namelist()
package = [n for n in names if not n.startswith("legendkit-")]
odd = [n for n in package if not (n.startswith("legendkit/") and
       (n.endswith((".py", ".pyi", "/py.typed")) or n.startswith("legendkit/_native.")))]
assert not odd, f"the wheel holds more than the package: {odd}"
assert "legendkit/__init__.py" in package and "legendkit/py.typed" in package, package
native = [n for n in package if n.startswith("legendkit/_native.")]
suffix = sysconfig.get_config_var("EXT_SUFFIX")
assert native == ["legendkit/_native" + suffix], (native, suffix)
python = "cp%d%d" % sys.version_info[:2]
tag = "-".join([python, python + sys.abiflags,
                sysconfig.get_platform().replace("-", "_").replace(".", "_")])
name = os.path.basename(path)
assert name.endswith("-" + tag + ".whl"), f"{name} is not tagged {tag}"
wheel_file = [n for n in names if n.endswith(".dist-info/WHEEL")]
assert len(wheel_file) == 1, wheel_file
fields = archive.read(wheel_file[0]).decode().splitlines()
assert "Root-Is-Purelib: false" in fields, fields
assert [f for f in fields if f.startswith("Tag: ")] == ["Tag: " + tag], fields
PY
  "$python" -m venv "$work/venvs/wheel-$index"
  quiet "$work/venvs/wheel-$index/bin/python" -m pip install --no-index "$wheel"
  check_import "$work/venvs/wheel-$index/bin/python"
done

# The README's commands for a wheel and its installation, as they stand
# (its ```sh wheel and ```sh wheel-install blocks), with a HOME of their
# own for the venv they make there.
echo "-- the README's wheel commands" >&2
block() {
  awk -v tag="\`\`\`sh $1" '$0 == tag { on = 1; next } on && /^```/ { on = 0 } on' "$root/README.md"
}
for name in wheel wheel-install; do
  if [ -z "$(block "$name")" ]; then
    echo "test-pip: README.md has no $name block" >&2
    exit 1
  fi
done
rm -rf "$root/build/wheel-venv" "$root/build/dist" "$work/home"
mkdir -p "$work/home"
(cd "$root" && quiet bash -euo pipefail -c "$(block wheel)")
made=("$root"/build/dist/legendkit-*.whl)
if [ ${#made[@]} -ne 1 ] || [ ! -f "${made[0]}" ]; then
  echo "test-pip: the README's wheel command made ${made[*]}" >&2
  exit 1
fi
said=$(cd "$root" && HOME="$work/home" bash -euo pipefail -c "$(block wheel-install)")
version=$(for part in MAJOR MINOR PATCH; do
  sed -n "s/^#define LEGENDKIT_VERSION_$part  *\([0-9][0-9]*\)$/\1/p" "$root/include/legendkit/version.h"
done | paste -sd.)
if [ "$said" != "$version" ]; then
  echo "test-pip: the wheel installed by the README's commands says '$said', not $version" >&2
  exit 1
fi
rm -rf "$root/build/wheel-venv" "$work/home"
