#!/usr/bin/env bash
# Installs the Debian packages that building and testing legendkit needs,
# only those that are missing. Needs root (or sudo) when something is missing.
#
#   scripts/setup-deps.sh           everything the test command needs
#   scripts/setup-deps.sh --main    only what the main job (scripts/run.sh)
#                                   needs: the compiler, CMake, ICU, zlib,
#                                   CLI11 and nlohmann::json
#   scripts/setup-deps.sh --list [--main]   prints the set, one a line,
#                                   and installs nothing
set -euo pipefail
set_name=all
list=no
for arg in "$@"; do
  case $arg in
    --main) set_name=main ;;
    --list) list=yes ;;
    *) echo "usage: $0 [--list] [--main]" >&2; exit 2 ;;
  esac
done

# The main job: the library (ICU, zlib) and clntool (CLI11, nlohmann::json).
main_packages=(cmake g++ make pkg-config libicu-dev zlib1g-dev libcli11-dev nlohmann-json3-dev)

# The comparison is checked against Windows' lstrcmpiA under Wine: the
# 32-bit Wine (i386 packages), the i686 MinGW C compiler and the locale
# sources that Wine's code pages are chosen by.
# The Windows build (legendkit.dll, clntool.exe, the tests under Wine): the
# i686 MinGW C and C++ compilers with their tools (windres, dlltool), Wine
# for both word sizes, and GoogleTest's sources (googletest), built for the
# target.
# The Python module: pybind11, the interpreter's headers and pytest.
# The fuzz targets: clang with its libFuzzer runtime. zlib: the CRC of the
# saved attribute structures (the library; libz-mingw-w64-dev for the
# Windows DLL) and of the forms the fuzz targets seal.
# The tool's tests: groff renders its manual page, setpriv (util-linux)
# runs it as another user, bash with bash-completion runs its completion.
# The ABI check: libabigail's abidw and abidiff. The 64-bit Windows DLL:
# the x86-64 MinGW compilers and tools. The Python module through pip:
# venv with Debian's offline wheels, mypy for the examples, and what
# Debian's pytest needs under interpreters older than 3.11. The GDAL
# driver: GDAL's headers, programs and Python bindings, and QGIS with its
# Python bindings for the headless QGIS test. The packages: debhelper with
# dh-python and dpkg-dev build the Debian packages, lintian checks them,
# man-db reads the installed manual page; llvm's llvm-dlltool writes the
# MSVC import library of each Windows zip, and clang with lld's lld-link
# builds the MSVC host that checks it.
packages=("${main_packages[@]}"
          libgtest-dev googletest libgmock-dev
          libbenchmark-dev python3 python3-jsonschema binutils
          locales gcc-mingw-w64-i686 wine wine32:i386
          g++-mingw-w64-i686 mingw-w64-tools binutils-mingw-w64-i686 wine64
          pybind11-dev python3-dev python3-pytest
          clang libclang-rt-14-dev libz-mingw-w64-dev
          groff-base util-linux bash bash-completion
          abigail-tools
          gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
          python3-venv python3-pip-whl python3-setuptools-whl python3-wheel-whl mypy
          python3-exceptiongroup python3-tomli
          libgdal-dev gdal-bin python3-gdal qgis python3-qgis
          debhelper dh-python dpkg-dev fakeroot lintian man-db llvm lld)
if [ "$set_name" = main ]; then
  packages=("${main_packages[@]}")
fi
if [ "$list" = yes ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
if [ "$set_name" = all ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
