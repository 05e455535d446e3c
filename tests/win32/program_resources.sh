#!/usr/bin/env bash
# Reads the program file's resources back with wrestool and icotool (icoutils) and the PE headers
# with objdump: the icon group 32512 with its six sizes at 32 bits per pixel, the version resource,
# the manifest asking for the common controls 6, and the main thread's 1 MiB stack.
#   program_resources.sh <program.exe> <objdump>
set -euo pipefail
program=$1
objdump=$2
# shellcheck source=tests/win32/wine_prefix.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine_prefix.sh"

# The icon group, written back out as an .ico file, and the images it names.
wrestool -x --type=14 --name=32512 "$program" >"$work/group.ico"
icotool -l "$work/group.ico" >"$work/images.txt" || fail "the icon group 32512 is missing or unreadable"
for size in 16 24 32 48 64 256; do
  grep -q -- "--width=$size --height=$size --bit-depth=32" "$work/images.txt" ||
    fail "the icon group has no ${size}x${size} image of 32 bits per pixel"
done
[ "$(grep -c -- '--icon' "$work/images.txt")" -eq 6 ] || fail "the icon group holds other than six images"

# The version resource: the fixed part's numbers, then each string as key and value.
wrestool -x --raw --type=16 --name=1 "$program" >"$work/version.bin"
[ -s "$work/version.bin" ] || fail "there is no version resource"
hex=$(od -An -v -tx1 "$work/version.bin" | tr -d ' \n')
# VS_FIXEDFILEINFO: its signature, its structure version, then file and product version 0.16.0.0.
fixed="bd04effe00000100""1000000000000000""1000000000000000"
[[ $hex == *"$fixed"* ]] || fail "the file and product versions are not 0.16.0.0"
strings=$(iconv -f UTF-16LE -t UTF-8 <"$work/version.bin" 2>/dev/null | tr -d '\0' || true)
for pair in "CompanyNameQuorvel" "FileDescriptionQuorvel Uploader" "FileVersion0.16.0" \
  "ProductNameQuorvel Uploader" "ProductVersion0.16.0"; do
  [[ $strings == *"$pair"* ]] || fail "the version strings lack \"$pair\""
done

# The manifest of the program (resource 1 of type 24).
wrestool -x --raw --type=24 --name=1 "$program" >"$work/manifest.xml"
tr -s ' \n' ' ' <"$work/manifest.xml" >"$work/manifest.flat"
grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' "$work/manifest.flat" ||
  fail "the manifest does not ask for the common controls 6"

"$objdump" -p "$program" >"$work/headers.txt"
grep -q 'SizeOfStackReserve[[:space:]]*0*100000$' "$work/headers.txt" ||
  fail "the main thread's stack is not 1 MiB"

[ "$failures" -eq 0 ] || exit 1
echo "resources of $(basename "$program"): icon group 32512 (16, 24, 32, 48, 64, 256 px)," \
  "version 0.16.0.0, manifest, 1 MiB stack"
