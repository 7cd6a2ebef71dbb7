#!/usr/bin/env bash
# ostrel-cli's text form as a shell user sends it: the text and link forms on standard output,
# decode and info reading them back (split by a phone, pasted with line breaks), and broken texts
# refused with the file and the reason, nothing written.
set -u
cli=$1
data=$2
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

cd "$work"
cp "$data/imagemagick-rose-rgb24.bmp" rose.bmp
expect 0 "$cli" encode -q rose.bmp --rate 0.1 -o rose.img
expect 0 "$cli" decode -q rose.img -o rose.bmp.want

expect 0 "$cli" text rose.img
cp "$work/out" rose.txt
[ "$(wc -l <rose.txt)" -eq 1 ] || fail "text is not one line"
grep -qx 'ostrel:[A-Za-z0-9_-]*' rose.txt || fail "text form: $(cat rose.txt)"
stderr_has "rose.img: $(size rose.img) bytes -> $(($(size rose.txt) - 1)) characters"
expect 0 "$cli" text -q rose.img --link https://example.org/o/
[ "$(cat "$work/out")" = "https://example.org/o/#$(cat rose.txt)" ] || fail "link form: $(cat "$work/out")"
cp "$work/out" rose.link

# A text split into 67-character messages and pasted back with CR LF, and the link: both decode to
# the same picture, and info names the text form.
fold -w 67 rose.txt | sed 's/$/\r/' >split.txt
for form in split.txt rose.link; do
  expect 0 "$cli" decode -q "$form" -o "$form.bmp"
  same "$form.bmp" rose.bmp.want
done
expect 0 "$cli" info split.txt rose.img
grep -q "split.txt: text form, colour, 70 x 46, compact $(size rose.img) bytes" "$work/out" || fail "info: $(cat "$work/out")"
expect 0 "$cli" text -q split.txt
same "$work/out" rose.txt

# The Base32768 form: UCS-2 characters counted in UTF-16 units (one each), read back by decode and
# info, pasted back from 67-character messages; no link form of it.
expect 0 "$cli" text rose.img --text-form base32768
cp "$work/out" rose.32k
[ "$(wc -l <rose.32k)" -eq 1 ] || fail "Base32768 text is not one line"
head -c 10 rose.32k | grep -qx 'ostrel32k:' || fail "Base32768 form: $(cat rose.32k)"
units=$((10 + ($(size rose.img) * 8 + 14) / 15))
segments=$((units <= 70 ? 1 : (units + 66) / 67))
stderr_has "rose.img: $(size rose.img) bytes -> $units characters, $segments text-message segment"
stderr_has "(UCS-2)\$"
LC_ALL=C.UTF-8 sed 's/.\{67\}/&\r\n/g' rose.32k >split.32k
[ "$(wc -l <split.32k)" -gt 1 ] || fail "split.32k is one line"
expect 0 "$cli" decode -q split.32k -o split.32k.bmp
same split.32k.bmp rose.bmp.want
expect 0 "$cli" info split.32k
grep -q "split.32k: text form, colour, 70 x 46, compact $(size rose.img) bytes" "$work/out" || fail "info: $(cat "$work/out")"
expect 0 "$cli" text -q split.32k
same "$work/out" rose.txt
expect 0 "$cli" text -q split.txt --text-form base32768
same "$work/out" rose.32k
expect 2 "$cli" text rose.img --text-form base32768 --link https://example.org/o/
sed 's/^ostrel32k:/&A/' rose.32k >foreign.32k
expect 1 "$cli" decode foreign.32k -o keep.32k.bmp
stderr_has "foreign character 'A' at character offset 10"

# Broken texts: refused naming the file and the reason; the output keeps its old content.
printf 'old' >keep.bmp
head -c 60 rose.txt >cut.txt
sed 's/^\(ostrel:.\{20\}\)/\1é/' rose.txt >foreign.txt
sed 's/^ostrel:/ostrel:ostrel:/' rose.txt >twice.txt
for bad in cut.txt foreign.txt twice.txt; do
  expect 1 "$cli" decode "$bad" -o keep.bmp
  stderr_has "^ostrel-cli: $bad: "
  [ "$(cat keep.bmp)" = old ] || fail "decoding $bad changed its output"
done
expect 1 "$cli" decode foreign.txt -o keep.bmp
stderr_has "foreign character U+00E9 at character offset 27"
expect 1 "$cli" info twice.txt
stderr_has "foreign character ':' at character offset 13"
expect 2 "$cli" text rose.img --link 'a#b'
expect 2 "$cli" text rose.img --text-form base45
expect 1 "$cli" text rose.bmp
stderr_has "^ostrel-cli: rose.bmp: "

# QR codes, when this build has them; without them both commands are refused by name.
if ! "$cli" qr --help >/dev/null 2>&1; then
  expect 2 "$cli" qr rose.img
  stderr_has "qr is not available in this build"
  expect 2 "$cli" scan rose.png
  stderr_has "scan is not available in this build"
  expect 2 "$cli" compress rose.bmp --qr rose.png -o never.img
  [ -e never.img ] && fail "compress --qr wrote its compact file in a build without QR codes"
  finish "ostrel-cli text, and decode/info of the text form (no QR codes in this build)"
  exit 0
fi
expect 0 "$cli" qr rose.img
[ "$(head -c4 rose.img.qr.png | tail -c3)" = PNG ] || fail "qr did not write rose.img.qr.png"
stderr_has "rose.img -> rose.img.qr.png: $(size rose.img) bytes, 1 QR code of version [0-9]* ([0-9]* x [0-9]* modules), level M"
expect 0 "$cli" scan rose.img.qr.png --decoded scan.bmp
same scan.img rose.img
same scan.bmp rose.bmp.want
# The text form goes in as well; SVG by the extension.
expect 0 "$cli" qr -q split.txt -o rose.svg --level H
grep -q '<svg xmlns="http://www.w3.org/2000/svg"' rose.svg || fail "qr -o rose.svg wrote no SVG"

# Structured append: split into numbered files, scanned in any order with one twice; one missing
# is refused naming it, and nothing is written.
expect 0 "$cli" qr -q rose.img --max-version 8 --split -o part.png
parts=(part-*.png)
[ ${#parts[@]} -ge 3 ] || fail "--max-version 8 --split wrote ${#parts[@]} files"
expect 0 "$cli" scan -q part-3.png part-1.png part-2.png part-1.png part-[4-9]*.png -o joined.img
same joined.img rose.img
printf 'old' >keep.img
expect 1 "$cli" scan part-1.png part-3.png part-[4-9]*.png -o keep.img
stderr_has "lacks part 2$"
[ "$(cat keep.img)" = old ] || fail "a refused scan changed its output"
# Two files in the pictures: numbered outputs.
expect 0 "$cli" scan -q rose.img.qr.png part-*.png -o two.img
same two-1.img rose.img
same two-2.img rose.img
expect 1 "$cli" scan rose.bmp -o keep.img
stderr_has "rose.bmp: no QR code found"

# compress's shortcuts: the QR code and the text form of the file it has just written.
cp "$data/skimage-coins.png" coins.png
expect 0 "$cli" compress -q coins.png --target 600 -o coins.img --decoded coins.bmp --qr coins.qr.png --text
[ "$(cat "$work/out")" = "$("$cli" text -q coins.img)" ] || fail "compress --text: $(cat "$work/out")"
expect 0 "$cli" scan -q coins.qr.png -o coins.back
same coins.back coins.img
expect 2 "$cli" compress coins.png --text -o -
expect 2 "$cli" compress coins.png --qr x.png --out-dir d

# Usage errors: values out of range, a picture of no known extension, a file that needs too many symbols.
for bad in "--module-px 0" "--module-px 65" "--max-version 0" "--max-version 41" "--level X" "-o rose.jpg"; do
  expect 2 "$cli" qr rose.img $bad
done
expect 1 "$cli" qr rose.img --max-version 1 --level H -o keep.png
stderr_has "the smallest --max-version that fits is "
[ -e keep.png ] && fail "a refused qr wrote its picture"

finish "ostrel-cli text, qr and scan, and decode/info of the text form"
