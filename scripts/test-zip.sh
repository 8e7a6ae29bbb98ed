#!/usr/bin/env bash
# Checks the Windows zip of a build tree (written by its `zip` target):
# unpacked into TREE/zip-check, its layout and the machine type of every
# binary and import-library member (tests/package/check_zip.py); then,
# under Wine in the tree's own prefix: clntool.exe run from the unpacked
# bin/ writes and reads a legend, a C host compiled by MinGW against the
# unpacked include/ and lib/liblegendkit.dll.a alone loads it, and so does
# a host compiled for MSVC's ABI (clang, lld-link) against lib/legendkit.lib
# alone. Only this prefix's Wine server is ended.
#
#   scripts/test-zip.sh TREE ARCH        e.g. build/win32 i686, build/win64 x86_64
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "$1" && pwd)
arch=$2
case $arch in
  i686) width=win32 ;;
  x86_64) width=win64 ;;
  *) echo "test-zip: ARCH is i686 or x86_64" >&2; exit 2 ;;
esac
fail() { echo "test-zip: $*" >&2; exit 1; }
version=$(for part in MAJOR MINOR PATCH; do
  sed -n "s/^#define LEGENDKIT_VERSION_$part  *\([0-9][0-9]*\)$/\1/p" "$root/include/legendkit/version.h"
done | paste -sd.)
name="legendkit-$version-$width"
zip="$tree/$name.zip"
[ -f "$zip" ] || fail "$zip is missing: cmake --build $1 --target zip"

check="$tree/zip-check"
rm -rf "$check"
mkdir -p "$check/host"
python3 -m zipfile -e "$zip" "$check"
tops=$(ls "$check" | grep -v '^host$')
[ "$tops" = "$name" ] || fail "the zip's top folder is '$tops', not $name"
sdk="$check/$name"
python3 "$root/tests/package/check_zip.py" "$sdk" "$arch"

# The hosts: compiled against the unpacked zip alone, the DLL beside them.
"$arch-w64-mingw32-gcc" -Wall -O2 -I"$sdk/include" "$root/tests/package/load_legend.c" \
  -L"$sdk/lib" -llegendkit -o "$check/host/load_legend.exe"
msvc=yes
for tool in clang lld-link; do
  if ! command -v "$tool" >/dev/null; then
    [ "${CI:-}" = true ] && fail "$tool is missing: scripts/setup-deps.sh installs it"
    echo "test-zip: SKIPPED the MSVC host: $tool is missing" >&2
    msvc=no
  fi
done
if [ "$msvc" = yes ]; then
  clang --target="$arch-pc-windows-msvc" -ffreestanding -fno-stack-protector -O1 -Wall \
    -I"$sdk/include" -c "$root/tests/package/msvc_host.c" -o "$check/host/msvc_host.obj"
  lld-link /nologo /entry:mainCRTStartup /subsystem:console /nodefaultlib \
    /out:"$check/host/msvc_host.exe" "$check/host/msvc_host.obj" "$sdk/lib/legendkit.lib"
fi
cp "$sdk/bin/legendkit.dll" "$check/host/"

export WINEPREFIX="$tree/wineprefix" WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
cd "$check/host"
wine "$sdk/bin/clntool.exe" demo x.CLN --codepage UTF-8 2>/dev/null
info=$(wine "$sdk/bin/clntool.exe" info x.CLN --codepage UTF-8 | tr -d '\r')
grep -qx 'Items: 9 (3 points, 3 lines, 3 regions, 0 other)' <<<"$info" ||
  fail "clntool.exe info x.CLN: $info"
out=$(wine ./load_legend.exe x.CLN | tr -d '\r')
[ "$out" = "legendkit $version: 9 items, outcome 0" ] || fail "the MinGW host says: $out"
if [ "$msvc" = yes ]; then
  status=0
  wine ./msvc_host.exe || status=$?
  [ "$status" -eq 9 ] || fail "the MSVC host ends with $status, not 9 (the legend's items)"
fi
echo "test-zip: $name.zip checked" >&2
