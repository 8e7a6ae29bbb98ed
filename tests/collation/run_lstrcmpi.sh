#!/usr/bin/env bash
# Orders the collation tables with Windows' lstrcmpiA under Wine: each table
# in the code page and locale it is written for, in one private Wine prefix
# whose server is ended on the way out.
#
# Usage: run_lstrcmpi.sh EXE WINE WINESERVER LOCALEDEF WORK TABLES
# Writes WORK/<table>.lstrcmpi. Exit 77 (a skip) when a tool is missing,
# unless CI is set: then that is a failure.
set -euo pipefail
exe=$1 wine=$2 wineserver=$3 localedef=$4 work=$5 tables=$6

rm -f "$work"/*.lstrcmpi
missing=()
[ -n "$exe" ] && [ -f "$exe" ] || missing+=("i686-w64-mingw32-gcc (the program was not built)")
[ -n "$wine" ] && [ -x "$wine" ] || missing+=(wine)
[ -n "$wineserver" ] && [ -x "$wineserver" ] || missing+=(wineserver)
[ -n "$localedef" ] && [ -x "$localedef" ] || missing+=(localedef)
[ -d /usr/share/i18n/locales ] || missing+=("the locale sources (package locales)")
if [ ${#missing[@]} -gt 0 ]; then
  echo "cannot order the tables with lstrcmpiA: missing ${missing[*]}" >&2
  if [ -n "${CI:-}" ]; then exit 1; fi
  exit 77
fi

# Wine takes its ANSI code page and its user locale from the Unix locale,
# and only from one that exists: build the two here, for this run only.
locales=$work/locales
mkdir -p "$locales"
for name in en_US zh_CN; do
  if [ ! -e "$locales/$name.UTF-8/LC_COLLATE" ]; then
    "$localedef" -i "$name" -f UTF-8 "$locales/$name.UTF-8" 2>/dev/null || true
    [ -e "$locales/$name.UTF-8/LC_COLLATE" ] || { echo "localedef $name.UTF-8 failed" >&2; exit 1; }
  fi
done

export WINEPREFIX=$work/wineprefix WINEARCH=win32 WINEDEBUG=-all,err+module LOCPATH=$locales
unset DISPLAY WAYLAND_DISPLAY
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  LC_ALL=C.UTF-8 "$wine" wineboot --init >/dev/null 2>&1
fi

run() {  # table locale code-page
  local out=$work/$1.lstrcmpi
  LC_ALL=$2 "$wine" "$exe" "$tables/$1.txt" > "$out.part"
  if ! head -n 1 "$out.part" | grep -qx "acp $3"; then
    echo "$1: Wine did not run in code page $3: $(head -n 1 "$out.part")" >&2
    exit 1
  fi
  mv "$out.part" "$out"
}
run western en_US.UTF-8 1252
run chinese zh_CN.UTF-8 936
echo "ordered the tables with lstrcmpiA in $WINEPREFIX"
