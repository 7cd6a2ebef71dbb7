#!/usr/bin/env bash
# ostrel-cli as a shell user meets it: default names, exit codes, one-line errors, files left
# as they were after a failure.
set -u
cli=$1
data=$2
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

cd "$work"
cp "$data/imagemagick-rose-rgb24.bmp" rose.bmp
cp "$data/imagemagick-rose-gray8.bmp" gray.bmp

# Default names: last three characters -> "jpc"; last four -> "1.bmp".
expect 0 "$cli" encode rose.bmp
[ -f rose.jpc ] || fail "encode did not write rose.jpc"
stderr_has "rose.jpc"
[ "$(head -c1 rose.jpc | od -An -tu1 | tr -d ' ')" = 47 ] || fail "colour kind byte"
[ "$(size rose.jpc)" -le $((70 * 46 * 3 * 23 / 1000 - 120)) ] || fail "rose.jpc over its budget"
cp rose.jpc rose.before
chmod a-w rose.jpc
expect 0 "$cli" decode -q rose.jpc
[ -s "$work/err" ] && fail "-q printed: $(cat "$work/err")"
[ "$(head -c2 rose1.bmp)" = BM ] || fail "decode did not write rose1.bmp"
same rose.jpc rose.before
chmod u+w rose.jpc

expect 0 "$cli" encode gray.bmp --rate 0.2 -o gray.img
[ "$(head -c1 gray.img | od -An -tu1 | tr -d ' ')" = 41 ] || fail "gray kind byte"
expect 0 "$cli" info gray.img rose.jpc
grep -q "gray.img: gray, 70 x 46" "$work/out" || fail "info: $(cat "$work/out")"

# Standard output.
"$cli" decode rose.jpc -o - >stdout.bmp 2>/dev/null || fail "decode -o -"
same stdout.bmp rose1.bmp

# shrink and restore in place are each other's inverse.
cp rose.jpc cycle.jpc
expect 0 "$cli" restore cycle.jpc
[ "$(size cycle.jpc)" -eq $(($(size rose.jpc) + 120)) ] || fail "restore size"
expect 0 "$cli" shrink cycle.jpc
same cycle.jpc rose.jpc

# Failures: exit 1, one line naming the file, nothing changed.
printf 'old' >keep.jpc
expect 1 "$cli" encode missing.bmp -o keep.jpc
stderr_has "^ostrel-cli: missing.bmp: "
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "more than one error line"
[ "$(cat keep.jpc)" = old ] || fail "failed encode changed its output"
expect 1 "$cli" encode rose.jpc -o keep.jpc
[ "$(cat keep.jpc)" = old ] || fail "encoding a non-BMP changed the output"
expect 1 "$cli" shrink rose.jpc
same rose.jpc rose.before
expect 1 "$cli" restore rose1.bmp
stderr_has "rose1.bmp"
expect 1 "$cli" decode rose.jpc --max-pixels 100 -o keep.jpc
stderr_has "limit of 100 pixels"
[ "$(cat keep.jpc)" = old ] || fail "refused decode changed its output"

# A BMP whose name ends in "jpc" would be overwritten by its own output: refused.
cp rose.bmp trick.jpc
expect 1 "$cli" encode trick.jpc
same trick.jpc rose.bmp
expect 1 "$cli" encode ab
stderr_has 'the file name "ab" is shorter than the 3 characters'

# A name shorter than what the rule replaces would reach into the folder: sub/x would give sujpc
# beside sub, d2/abc would give d21.bmp. Refused; -o still names any output.
mkdir sub d2
cp rose.bmp sub/x
cp rose.jpc d2/abc
cp rose.jpc d2/abcd
expect 1 "$cli" encode sub/x
stderr_has 'sub/x: the file name "x" is shorter than the 3 characters the naming rule replaces'
expect 1 "$cli" decode d2/abc
stderr_has 'would reach into the folder "d2/"'
[ -e sujpc ] && fail "encode sub/x wrote sujpc"
[ -e d21.bmp ] && fail "decode d2/abc wrote d21.bmp"
expect 0 "$cli" encode -q sub/x -o sub/x.jpc
expect 0 "$cli" decode -q d2/abcd
[ -f d2/1.bmp ] || fail "decode d2/abcd did not write d2/1.bmp in d2"

# JPEG-2000 is no input, whatever the name: refused from its first bytes.
cp rose.jpc codestream.bmp
expect 0 "$cli" restore -q codestream.bmp
expect 1 "$cli" encode codestream.bmp -o keep.jpc
stderr_has "codestream.bmp: not a BMP picture"
[ "$(cat keep.jpc)" = old ] || fail "refused encode changed its output"

# A newcomer's first commands. The content decides a picture's format, whatever the name (a
# camera's upper-case name, none at all); "-" is standard input and "-o -" standard output, which
# then carries the compact file alone; mistakes are named as what they are.
cp "$data/mate-FreshFlower.jpg" DSC0001.JPG
cp "$data/imagemagick-rose.png" scan
expect 0 "$cli" compress DSC0001.JPG --target 600 -o camera.img --decoded camera.bmp
stderr_has "DSC0001.JPG: 1600x1203 fitted to 100x75"
[ "$(size camera.img)" -le 600 ] || fail "camera.img over its target: $(size camera.img)"
expect 0 "$cli" compress -q scan -o scan.img --decoded scan.bmp
[ "$(head -c1 scan.img | od -An -tu1 | tr -d ' ')" = 47 ] || fail "scan: no colour compact file"
"$cli" compress - --target 600 -o - --decoded piped.bmp <DSC0001.JPG >piped.img 2>"$work/err" || fail "compress - -o -"
stderr_has "^(standard input): 1600x1203 fitted to 100x75, .*(standard output) $(size camera.img) bytes"
same piped.img camera.img
same piped.bmp camera.bmp
cat camera.img | "$cli" decode - -o fromstdin.bmp 2>/dev/null || fail "decode - from a pipe"
same fromstdin.bmp camera.bmp
cat camera.img | "$cli" info rose.jpc - >"$work/out" 2>"$work/err" || fail "info - from a pipe: $(cat "$work/err")"
grep -q "^(standard input): colour, 100 x 75, compact $(size camera.img) bytes" "$work/out" || fail "info -: $(cat "$work/out")"
"$cli" encode - -o fromstdin.jpc <rose.bmp 2>/dev/null || fail "encode -"
same fromstdin.jpc rose.jpc
printf 'hello' >notes
expect 1 "$cli" compress notes -o keep.jpc
stderr_has "^ostrel-cli: notes: not a BMP, JPEG or PNG picture$"
expect 1 "$cli" compress sub
stderr_has "^ostrel-cli: sub: is a folder.*sub/\*.jpg --out-dir"
expect 1 "$cli" encode DSC0001.JPG -o keep.jpc
stderr_has 'DSC0001.JPG: a JPEG picture: encode takes BMP only; "ostrel-cli compress DSC0001.JPG"'
expect 1 "$cli" encode scan -o keep.jpc
stderr_has 'scan: a PNG picture'
[ "$(cat keep.jpc)" = old ] || fail "a refused picture changed the output"
for args in "compress DSC0001.JPG --target=0" "compress DSC0001.JPG --target -5" "compress - --out-dir o" \
            "compress DSC0001.JPG --decoded -" "decode -" "encode -" "shrink -" "info - -"; do
  expect 2 "$cli" $args </dev/null
done
rm -f camera.* scan* piped.* fromstdin.* notes DSC0001.JPG
[ -e o ] && fail "a refused --out-dir was created"
[ -e comp.img ] && fail "a refused command wrote comp.img"

# Usage errors: exit 2.
expect 2 "$cli"
expect 2 "$cli" frobnicate x
expect 2 "$cli" encode rose.bmp --rate fast
stderr_has "--rate"
expect 2 "$cli" encode rose.bmp --bogus
expect 0 "$cli" --help
expect 0 "$cli" --version

# Every command reads "--opt value" and "--opt=value" alike, and says the same about mistakes.
expect 0 "$cli" encode -q rose.bmp --rate=0.1 --output=eq.jpc
expect 0 "$cli" encode -q rose.bmp --rate 0.1 --output spaced.jpc
same eq.jpc spaced.jpc
expect 0 "$cli" decode -q eq.jpc --output=eq.bmp --max-pixels=100000
[ "$(head -c2 eq.bmp)" = BM ] || fail "decode --output= did not write eq.bmp"
for command in "encode rose.bmp" "decode eq.jpc" "info eq.jpc" "compress rose.bmp"; do
  expect 2 "$cli" $command --quiet=yes
  stderr_has "option --quiet takes no value"
  expect 2 "$cli" $command --max-pixels=0
  stderr_has 'invalid value "0" for --max-pixels: a positive whole number is expected'
  expect 2 "$cli" $command --max-pixels
  stderr_has "option --max-pixels needs a value"
  expect 2 "$cli" $command --frobnicate=1
  stderr_has "unknown option --frobnicate"
done
expect 2 "$cli" encode rose.bmp --rate=fast
stderr_has 'invalid value "fast" for --rate: a number is expected'
rm -f eq.jpc spaced.jpc eq.bmp

# "--" lets odd names through.
cp rose.bmp ./-odd.bmp
expect 0 "$cli" encode -q -- -odd.bmp
[ -f ./-odd.jpc ] || fail "-- did not pass the odd name"

# Parallel "compress --gray" runs in one folder, sharing the decoded picture's name: each compact
# file is the one its own picture gives when compressed alone.
n=0
for picture in "$data"/*.png "$data"/*.jpg "$data"/*.bmp; do
  [ -s "$picture" ] || continue
  n=$((n + 1))
  "$cli" compress -q --gray "$picture" -o "alone$n.img" --decoded alone.bmp 2>/dev/null || fail "compress --gray $picture"
  pictures[$n]=$picture
done
for round in 1 2 3; do
  for i in $(seq 1 "$n"); do
    "$cli" compress -q --gray "${pictures[$i]}" -o "par$i.img" --decoded shared.bmp &
  done
  wait
  for i in $(seq 1 "$n"); do cmp -s "par$i.img" "alone$i.img" || fail "parallel gray run $i of round $round mixed pictures"; done
done
rm -f alone*.img alone.bmp par*.img shared.bmp

# --effort moves only the AV1 encoder: the JPEG-2000 kind writes the same bytes at every effort.
expect 0 "$cli" compress -q --effort 1 rose.bmp -o e1.img --decoded e1.bmp
expect 0 "$cli" compress -q --effort 3 rose.bmp -o e3.img --decoded e3.bmp
same e1.img e3.img
rm -f e1.img e1.bmp e3.img e3.bmp

# The AV1 kinds, asked for by name: within the target, decoded by decode, described by info,
# restored to an AVIF and shrunk back to the same bytes; an unknown kind is a usage error.
if "$cli" compress --help | grep -q -- "--kind"; then
  expect 0 "$cli" compress -q --kind av1 --target 500 rose.bmp -o av1.img --decoded av1.bmp
  [ "$(head -c1 av1.img | od -An -tu1 | tr -d ' ')" = 161 ] || fail "AV1 colour kind byte"
  [ "$(size av1.img)" -le 500 ] || fail "av1.img over its target: $(size av1.img)"
  expect 0 "$cli" decode -q av1.img -o av1-decoded.bmp
  same av1-decoded.bmp av1.bmp
  expect 0 "$cli" info av1.img
  grep -q "AV1 colour, 70 x 46, compact $(size av1.img) bytes" "$work/out" || fail "info: $(cat "$work/out")"
  cp av1.img av1.avif
  expect 0 "$cli" restore -q av1.avif
  [ "$(head -c12 av1.avif | tail -c8)" = ftypavif ] || fail "restore wrote no AVIF"
  expect 0 "$cli" shrink -q av1.avif
  same av1.avif av1.img
  expect 0 "$cli" compress -q --gray --kind av1 --target 300 gray.bmp -o av1g.img --decoded av1g.bmp
  [ "$(head -c1 av1g.img | od -An -tu1 | tr -d ' ')" = 160 ] || fail "AV1 gray kind byte"
  # Every effort: a file of the kind within the target that decode opens.
  for effort in 1 3; do
    expect 0 "$cli" compress -q --kind av1 --effort $effort --target 300 rose.bmp -o av1e.img --decoded av1e.bmp
    [ "$(size av1e.img)" -le 300 ] || fail "effort $effort over its target: $(size av1e.img)"
    expect 0 "$cli" decode -q av1e.img -o av1e-decoded.bmp
    same av1e-decoded.bmp av1e.bmp
  done
  expect 2 "$cli" compress --kind webp rose.bmp
  stderr_has "jpeg2000 or av1"
  rm -f av1e*.img av1e*.bmp
  rm -f av1*.img av1*.bmp av1.avif
fi

[ -z "$(ls -A | grep '^\.')" ] || fail "temporary files left: $(ls -A | grep '^\.')"
finish "all CLI checks passed"
