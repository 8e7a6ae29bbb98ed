#!/usr/bin/env bash
# Writes the conversion tables of Windows code pages 936 and 1252 as
# Windows' own functions make them, under Wine, in an existing Wine prefix
# whose server is ended on the way out.
#
# Usage: run_codepage_tables.sh EXE WINE WINESERVER PREFIX WORK
# Writes WORK/cp936.table and WORK/cp1252.table. Exit 77 (a skip) when a
# tool is missing, unless CI is set: then that is a failure.
set -euo pipefail
exe=$1 wine=$2 wineserver=$3 prefix=$4 work=$5

rm -f "$work"/*.table
missing=()
[ -n "$exe" ] && [ -f "$exe" ] || missing+=("i686-w64-mingw32-gcc (the program was not built)")
[ -n "$wine" ] && [ -x "$wine" ] || missing+=(wine)
[ -n "$wineserver" ] && [ -x "$wineserver" ] || missing+=(wineserver)
[ -e "$prefix/system.reg" ] || missing+=("the Wine prefix $prefix")
if [ ${#missing[@]} -gt 0 ]; then
  echo "cannot write the Windows code page tables: missing ${missing[*]}" >&2
  if [ -n "${CI:-}" ]; then exit 1; fi
  exit 77
fi

export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all,err+module
unset DISPLAY WAYLAND_DISPLAY
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
cd "$work"
for cp in 936 1252; do
  out=cp$cp.table
  # The program is given a name in the working folder, which Wine shows
  # on one of its drives.
  LC_ALL=C.UTF-8 "$wine" "$exe" "$cp" "$out.part"
  mv "$out.part" "$out"
  if ! head -n 1 "$out" | grep -qx "cp $cp" || ! tail -n 1 "$out" | grep -qx end; then
    echo "cp$cp: the table is incomplete" >&2
    exit 1
  fi
done
echo "wrote the tables of code pages 936 and 1252 with Wine in $WINEPREFIX"
