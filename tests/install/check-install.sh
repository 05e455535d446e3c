#!/bin/sh
# Installs the build into a throw-away prefix and checks that the program lands there as a Linux
# desktop program: the program in bin/, a desktop entry that validates and starts that program, and
# the icon it names in the hicolor theme at the size of each folder.
#   check-install.sh BUILD_DIR ID PROGRAM
set -eu
build=$1 id=$2 program=$3

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

[ -x "$prefix/bin/$program" ] || fail "bin/$program is not an installed program"

entry="$prefix/share/applications/$id.desktop"
if [ ! -f "$entry" ]; then
  fail "share/applications/$id.desktop is missing"
else
  desktop-file-validate "$entry" || fail "$id.desktop does not validate"
  exec_line=$(grep '^Exec=' "$entry" || true)
  case "$exec_line" in
    "Exec=$program" | "Exec=$program "*) ;;
    *) fail "$id.desktop starts '$exec_line', not $program" ;;
  esac
  grep -qx "Icon=$id" "$entry" || fail "$id.desktop does not name the icon $id"
fi

# The width and height in a PNG's header, as "WxH".
png_size() {
  od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }'
}

for size in 32x32 128x128 256x256; do
  icon="$prefix/share/icons/hicolor/$size/apps/$id.png"
  if [ ! -f "$icon" ]; then
    fail "share/icons/hicolor/$size/apps/$id.png is missing"
    continue
  fi
  got=$(png_size "$icon")
  [ "$got" = "$size" ] || fail "the $size icon is $got"
done

[ "$failures" -eq 0 ]
