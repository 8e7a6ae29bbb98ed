#!/bin/bash
# Run inside a throw-away root by scripts/test-deb.sh, with no variable set
# but PATH and HOME and no build tree in sight: installs the packages in
# DEBS with apt-get, uses everything they hold the way a user does, then
# purges them and checks that nothing of them is left.
#   deb_installed.sh DEBS WORK
set -euo pipefail
debs=$1
work=$2
fail() { echo "deb_installed: $*" >&2; exit 1; }
packages=(liblegendkit1 liblegendkit-dev clntool python3-legendkit libgdal-legendkit)
# A minimal image may tell dpkg to leave manual pages out; this root is
# thrown away, so it is given them back for the manual page's check.
for cfg in /etc/dpkg/dpkg.cfg.d/*; do
  if [ -f "$cfg" ]; then sed -i '\|^path-exclude.*/usr/share/man|d' "$cfg"; fi
done
# Only the packages themselves (not their debug symbols) are installed.
files=()
for p in "${packages[@]}"; do
  files+=("$(echo "$debs/${p}_"*.deb)")
done
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "${files[@]}" >"$work/apt-install.log" 2>&1 || { cat "$work/apt-install.log" >&2; fail "apt-get install failed"; }
cd "$work"
mkdir -m 0700 xdg

# clntool, its manual page and its completion in a new bash.
clntool demo x.CLN 2>/dev/null
info=$(clntool info x.CLN 2>&1)
grep -qx 'Items: 9 (3 points, 3 lines, 3 regions, 0 other)' <<<"$info" || fail "clntool info: $info"
man -P cat clntool >man.txt 2>/dev/null || fail "man clntool shows no page"
grep -q '^NAME' man.txt && grep -q 'clntool' man.txt || fail "man clntool shows: $(head -3 man.txt)"
# A user's new interactive bash, with Debian's default ~/.bashrc (which
# loads bash-completion): the default completion loads clntool's on its
# first use, as a Tab press does.
mkdir -p user
cp /etc/skel/.bashrc user/.bashrc
reply=$(HOME="$work/user" bash -i -c 'default=$(complete -p -D) || exit 3
loader=${default#*-F }; loader=${loader%% *}; "$loader" clntool ex clntool
spec=$(complete -p clntool) || exit 4; fn=${spec#*-F }; fn=${fn%% *}
COMP_WORDS=(clntool ex); COMP_CWORD=1; COMP_LINE="clntool ex"; COMP_POINT=${#COMP_LINE}
"$fn" clntool ex clntool; printf "%s\n" "${COMPREPLY[@]}"' 2>/dev/null) ||
  fail "no completion for clntool in a new bash"
[ "$reply" = export ] || fail "completion of 'clntool ex' gives '$reply'"

# The Python module from Debian's dist-packages.
python3 -c 'import legendkit, sys
assert legendkit.__file__.startswith("/usr/lib/python3/dist-packages/legendkit/"), legendkit.__file__
with legendkit.open("x.CLN") as legend:
    assert len(legend.items) == 9, len(legend.items)
    assert legend.items[0].code == 1001, legend.items[0].code' || fail "python3 cannot use legendkit"

# The GDAL plugin, found by GDAL and QGIS with no setting.
ogrinfo -ro -so x.CLN items >ogrinfo.txt 2>&1 || { cat ogrinfo.txt >&2; fail "ogrinfo failed"; }
grep -q '^Feature Count: 9$' ogrinfo.txt || { cat ogrinfo.txt >&2; fail "ogrinfo does not count 9 items"; }
ogrinfo -ro x.CLN items >items.txt 2>&1 || { cat items.txt >&2; fail "ogrinfo x.CLN items failed"; }
[ "$(grep -c '^OGRFeature(items):' items.txt)" -eq 9 ] || { cat items.txt >&2; fail "ogrinfo does not list 9 items"; }
grep -q '高速公路' items.txt || fail "ogrinfo does not show the texts in UTF-8"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/xdg" python3 - x.CLN <<'PY' || fail "QGIS does not open x.CLN"
import sys
from qgis.core import QgsApplication, QgsVectorLayer
app = QgsApplication([], False)
app.initQgis()
layer = QgsVectorLayer(sys.argv[1] + "|layername=items", "items", "ogr")
ok = layer.isValid() and layer.featureCount() == 9 and layer.dataProvider().storageType() == "CLN"
if not ok:
    print("QGIS:", layer.isValid(), layer.featureCount(), layer.dataProvider().storageType())
del layer
app.exitQgis()
sys.exit(0 if ok else 1)
PY

# A C host through pkg-config, and a CMake project through find_package.
cc -Wall -o load_legend load_legend.c $(pkg-config --cflags --libs legendkit)
./load_legend x.CLN | grep -qx 'legendkit [0-9.]*: 9 items, outcome 0' || fail "the pkg-config host does not load x.CLN"
mkdir -p cmake-host
cat >cmake-host/CMakeLists.txt <<'CM'
cmake_minimum_required(VERSION 3.13)
project(load_legend LANGUAGES C)
find_package(legendkit 1 REQUIRED CONFIG)
add_executable(load_legend ../load_legend.c)
target_link_libraries(load_legend PRIVATE legendkit::legendkit)
CM
cmake -S cmake-host -B cmake-host/build >/dev/null
cmake --build cmake-host/build >/dev/null
cmake-host/build/load_legend x.CLN | grep -qx 'legendkit [0-9.]*: 9 items, outcome 0' \
  || fail "the find_package host does not load x.CLN"

# Purged, they leave nothing behind.
listed=$(dpkg -L "${packages[@]}" | sort -u)
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || fail "apt-get purge failed"
left=()
while IFS= read -r f; do
  case $f in */legendkit*|*/clntool*|*/ogr_CLN.so|*/liblegendkit*) [ -e "$f" ] && left+=("$f") ;; esac
done <<<"$listed"
[ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
echo "deb_installed: every check passed"
