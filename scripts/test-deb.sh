#!/usr/bin/env bash
# The Debian packages: built once with dpkg-buildpackage from a copy of the
# sources (in build/deb, so that the packages land there and not beside
# the clone), checked with lintian (no error allowed; the warnings are
# shown) and for what each package holds, then installed with apt-get
# into a throw-away root and used there as a user does
# (tests/package/deb_installed.sh), and purged.
#
# The throw-away root is the machine itself seen through an overlay in a
# mount namespace of this script's own: every write of the installation
# goes to build/deb/root/upper, which is removed at the end, so the
# machine is left as it was and other programs never see the packages.
# It needs root (or sudo), as installing packages does.
#
#   scripts/test-deb.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work="$root/build/deb"
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
fail() { echo "test-deb: $*" >&2; exit 1; }

# The build dependencies are what scripts/setup-deps.sh installs.
deps=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' "$root/debian/control" | sed '1s/^Build-Depends://; $d' |
       tr ',' '\n' | sed 's/(.*)//; s/^ *//; s/ *$//' | grep -v '^$')
installed=$("$root/scripts/setup-deps.sh" --list)
for dep in $deps; do
  # debhelper-compat is debhelper's, dh-sequence-python3 dh-python's.
  case $dep in
    debhelper-compat) dep=debhelper ;;
    dh-sequence-python3) dep=dh-python ;;
  esac
  grep -qx "$dep" <<<"$installed" || fail "build dependency $dep is not in scripts/setup-deps.sh"
done

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
"${as_root[@]}" rm -rf "$work"
src="$work/src/legendkit-$version"
mkdir -p "$src"
# The clone's files (tracked or not, but not ignored), or without git every
# file but the build folders.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -co --exclude-standard -z | tar -cf - --null -T -) | tar -xf - -C "$src"
else
  (cd "$root" && tar -cf - --exclude=./build --exclude='./obj-*' .) | tar -xf - -C "$src"
fi

echo "-- dpkg-buildpackage -us -uc -b" >&2
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) ||
  { tail -50 "$work/build.log" >&2; fail "dpkg-buildpackage failed (log: $work/build.log)"; }
out="$work/src"
# The symbols file lists the library's exports exactly: a new one is added
# to it with the version that brings it.
if grep -q '^dpkg-gensymbols: warning' "$work/build.log"; then
  sed -n '/^dpkg-gensymbols: warning/,/^   dh_/p' "$work/build.log" >&2
  fail "debian/liblegendkit1.symbols does not match the library's exports"
fi
changes="$out/legendkit_${version}_${arch}.changes"
[ -f "$changes" ] || fail "no $changes"

echo "-- lintian" >&2
# As root lintian says so first; that line is not about the packages.
status=0
lintian --fail-on error --pedantic --display-info "$changes" "$out"/*.deb >"$work/lintian.txt" 2>&1 ||
  status=$?
grep -v '^running with root privileges' "$work/lintian.txt" >&2 || true
if [ "$status" -ne 0 ] || grep -q '^E: ' "$work/lintian.txt"; then fail "lintian reports errors"; fi

echo "-- what each package holds" >&2
holds() {  # holds PACKAGE PATH...: each PATH is in the package
  local list
  list=$(dpkg-deb -c "$out/${1}_${version}_${arch}.deb" | awk '{print $6}' | sed 's|^\.||; s|/$||')
  local package=$1
  shift
  for path in "$@"; do
    grep -Eqx "$path" <<<"$list" || fail "$package does not hold $path"
  done
}
holds liblegendkit1 "/usr/lib/$multiarch/liblegendkit\.so\.1" "/usr/lib/$multiarch/liblegendkit\.so\.$version"
holds liblegendkit-dev "/usr/include/legendkit/legend\.h" "/usr/include/legendkit/Map_Leg\.h" \
  "/usr/lib/$multiarch/liblegendkit\.so" "/usr/lib/$multiarch/pkgconfig/legendkit\.pc" \
  "/usr/lib/$multiarch/cmake/legendkit/legendkitConfig\.cmake"
holds clntool /usr/bin/clntool /usr/share/man/man1/clntool\.1\.gz \
  /usr/share/bash-completion/completions/clntool /usr/share/doc/clntool/docs/json-format\.md \
  /usr/share/doc/clntool/docs/clntool\.schema\.json
holds python3-legendkit /usr/lib/python3/dist-packages/legendkit/__init__\.py \
  '/usr/lib/python3/dist-packages/legendkit/_native\.cpython-[0-9]+-'"$multiarch"'\.so'
holds libgdal-legendkit "/usr/lib/$multiarch/gdalplugins/ogr_CLN\.so"
# The plugin depends on the GDAL library it was built against, the module
# on the interpreters it was built for, the library has its symbols file.
gdal_lib=$(dpkg -S "$(readlink -f "/usr/lib/$multiarch/libgdal.so")" | cut -d: -f1)
dpkg-deb -f "$out/libgdal-legendkit_${version}_${arch}.deb" Depends | grep -q "$gdal_lib" ||
  fail "libgdal-legendkit does not depend on $gdal_lib"
dpkg-deb -f "$out/python3-legendkit_${version}_${arch}.deb" Depends | grep -Eq 'python3 \(<< 3\.[0-9]+\)' ||
  fail "python3-legendkit does not depend on the interpreter it was built for"
dpkg-deb --ctrl-tarfile "$out/liblegendkit1_${version}_${arch}.deb" | tar -t | grep -qx './symbols' ||
  fail "liblegendkit1 has no symbols file"

echo "-- installed into a throw-away root" >&2
upper="$work/root/upper"
mkdir -p "$upper" "$work/root/work" "$work/root/merged"
cp "$root/tests/package/deb_installed.sh" "$root/tests/package/load_legend.c" "$work/"
# In the namespace: the overlay, the system's /proc, /sys and /dev, an
# empty /tmp and an empty /work (no build tree), the packages and the
# checks in /tmp; then the checks, chrooted, with a clean environment.
"${as_root[@]}" unshare --mount --propagation private bash -euo pipefail -c '
  work=$1; out=$2
  m=$work/root/merged
  mount -t overlay overlay -o lowerdir=/,upperdir=$work/root/upper,workdir=$work/root/work "$m"
  mount --rbind /proc "$m/proc"; mount --rbind /sys "$m/sys"; mount --rbind /dev "$m/dev"
  mount -t tmpfs tmpfs "$m/tmp"
  [ -d "$m/work" ] && mount -t tmpfs tmpfs "$m/work"
  mkdir -p "$m/tmp/debs" "$m/tmp/check"
  cp "$out"/*.deb "$m/tmp/debs/"
  cp "$work/deb_installed.sh" "$work/load_legend.c" "$m/tmp/check/"
  chroot "$m" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    /bin/bash /tmp/check/deb_installed.sh /tmp/debs /tmp/check
' test-deb "$work" "$out"
"${as_root[@]}" rm -rf "$work/root"
