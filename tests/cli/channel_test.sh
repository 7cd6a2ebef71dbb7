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

finish "ostrel-cli text, and decode/info of the text form"
