#!/usr/bin/env bash
# Records the ABI of the library as it is now in module/abi/, after an
# accepted change (step the version first, as the README's "Versioning"
# section says): the abidw baseline of the shared library, from the
# RelWithDebInfo build the test command makes (build/test); the layout
# listing of each build; and the export listing and the layout listing of
# the 32-bit and the 64-bit DLL (build/win32, build/win64). The accepted
# changes of module/abi/accepted.suppr are part of the new baseline, so
# that file is emptied. Builds only what the listings need.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
abi="$root/module/abi"
jobs=$(nproc)

version=$(sed -n 's/^#define LEGENDKIT_VERSION_\(MAJOR\|MINOR\|PATCH\) \+\([0-9]\+\)$/\2/p' \
          "$root/include/legendkit/version.h" | paste -sd.)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "no version in version.h" >&2; exit 1; }

# The shared library, with debug information.
linux="$root/build/test"
cmake -S "$root" -B "$linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$linux" -j"$jobs" --target legendkit legendkit_abi_layout >/dev/null
old=$(ls "$abi"/liblegendkit-*.abi 2>/dev/null || true)
if [ -n "$old" ]; then
  echo "== changes over $(basename "$old")" >&2
  abidiff --no-show-locs "$old" "$linux/liblegendkit.so" >&2 || true
  rm -f "$old"
fi
abidw --no-show-locs --no-corpus-path --no-comp-dir-path --type-id-style hash \
      --out-file "$abi/liblegendkit-$version.abi" "$linux/liblegendkit.so"
cp "$linux/tests/abi/legendkit.layout" "$abi/liblegendkit-$(uname -m).layout"
cat > "$abi/accepted.suppr" <<'EOF'
# ABI changes accepted over the baseline liblegendkit-VERSION.abi, as
# libabigail suppression sections ([suppress_type],
# [suppress_function]...), each with the version step it took. Emptied by
# scripts/update-abi.sh, which makes them part of the baseline.
EOF

# The DLLs: the exports at their fixed ordinals (those of the export list)
# and the other names, and the layout of each width.
fixed=$(grep -cE '^[A-Za-z_][A-Za-z0-9_]* +[0-9-]+ +[0-9]+' "$root/module/exports.list")
unset DISPLAY WAYLAND_DISPLAY
for arch in i686 x86_64; do
  case $arch in i686) tree="$root/build/win32" ;; x86_64) tree="$root/build/win64" ;; esac
  cmake -S "$root" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch-mingw.cmake" \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$tree" -j"$jobs" --target legendkit legendkit_abi_layout >/dev/null
  cmake -DDLL="$tree/legendkit.dll" -DOBJDUMP="$arch-w64-mingw32-objdump" -DFIXED_COUNT="$fixed" \
        -DOUTPUT="$abi/legendkit-$arch.exports" -P "$root/tests/abi/dll_exports_listing.cmake"
  cp "$tree/tests/abi/legendkit.layout" "$abi/legendkit-$arch.layout"
  # Configuring made the tree's Wine prefix and may have left its server.
  WINEPREFIX="$tree/wineprefix" wineserver -k >/dev/null 2>&1 || true
done
echo "module/abi/ records the ABI of $version; review with git diff module/abi/" >&2
