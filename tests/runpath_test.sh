#!/usr/bin/env bash
# No program or shared library may have an empty or relative entry in its
# RUNPATH or RPATH: the dynamic loader takes those relative to the folder the
# program is started from, so a file there named like a dependency would be
# loaded in its place. Only absolute folders and $ORIGIN (alone or followed by
# /...) are allowed.
#
# Usage: runpath_test.sh [--install BUILD] PATH...
# Checks every ELF program and shared library under each PATH (a file or a
# folder, walked). With --install, the build folder BUILD is also installed
# into a temporary prefix, whose files are checked too, and both the build tree
# and the installed copy must contain libtovana-c-api.so.
set -euo pipefail
source "$(dirname "$0")/script-test-util.sh"

install_from=""
if [ "${1:-}" = "--install" ]; then
  install_from="$2"
  shift 2
fi
if [ $# -eq 0 ] && [ -z "$install_from" ]; then
  echo "usage: $0 [--install BUILD] PATH..." >&2
  exit 2
fi
command -v readelf >/dev/null || { echo "readelf not found (binutils)" >&2; exit 1; }

roots=("$@")
if [ -n "$install_from" ]; then
  cmake --install "$install_from" --prefix "$work/prefix" >/dev/null
  roots+=("$work/prefix")
fi

# Programs and shared libraries: executable files and files named *.so or
# *.so.*, that are ELF files of type EXEC or DYN.
candidates() {
  find "$@" -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -print
}

checked=0
saw_build_lib=0
saw_installed_lib=0
while IFS= read -r f; do
  # Not ELF, or removed by a test that made it while this runs: skipped.
  info="$(LC_ALL=C readelf -h -d "$f" 2>/dev/null)" || continue
  grep -Eq '^ +Type: +(EXEC|DYN) ' <<< "$info" || continue
  checked=$((checked + 1))
  case "$f" in
    "$work/prefix"/*/libtovana-c-api.so*) saw_installed_lib=1 ;;
    */libtovana-c-api.so) saw_build_lib=1 ;;
  esac
  # Lines like "0x...1d (RUNPATH)  Library runpath: [/a:/b]".
  while IFS= read -r line; do
    kind="$(sed -E 's/.*\((RUNPATH|RPATH)\).*/\1/' <<< "$line")"
    value="$(sed -E 's/^[^[]*\[(.*)\]$/\1/' <<< "$line")"
    # Split on ':' keeping empty entries: "a:" is "a" and "".
    rest="$value:"
    while [ -n "$rest" ]; do
      entry="${rest%%:*}"
      rest="${rest#*:}"
      case "$entry" in
        /*|'$ORIGIN'|'$ORIGIN'/*|'${ORIGIN}'|'${ORIGIN}'/*) ;;
        "") fail "$f: $kind [$value] has an empty entry (the current folder)" ;;
        *) fail "$f: $kind [$value] has the relative entry '$entry'" ;;
      esac
    done
  done < <(grep -E '\((RUNPATH|RPATH)\)' <<< "$info" || true)
done < <(candidates "${roots[@]}")

echo "checked $checked programs and shared libraries"
[ "$checked" -gt 0 ] || fail "no programs or shared libraries under ${roots[*]}"
if [ -n "$install_from" ]; then
  [ "$saw_build_lib" = 1 ] || fail "no libtovana-c-api.so under $install_from"
  [ "$saw_installed_lib" = 1 ] || fail "the install has no libtovana-c-api.so"
fi
exit "$failed"
