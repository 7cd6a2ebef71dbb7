#!/usr/bin/env bash
# ostrel-cli on inputs of the wrong kind, pipes, FIFOs and endless devices: each refusal names
# what the input is, and shrink, restore and info read no more than the header allows.
set -u
cli=$1
data=$2
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

cd "$work"
cp "$data/imagemagick-rose-rgb24.bmp" rose.bmp
"$cli" encode -q rose.bmp -o j2k.img
cp j2k.img j2k.jpc
"$cli" restore -q j2k.jpc
have_av1=0
if "$cli" compress --help | grep -q -- "--kind"; then
  have_av1=1
  "$cli" compress -q --kind av1 --target 400 rose.bmp -o av1.img --decoded av1.bmp
  cp av1.img av1.avif
  "$cli" restore -q av1.avif
fi

# Reasons name the kind of input: a compact file given to shrink, a restored file given to
# restore or decode, bytes of no kind (every kind byte listed). The file is left as it was.
refused() {  # refused COMMAND FILE WORDS
  cp "$2" before
  expect 1 "$cli" "$1" "$2"
  stderr_has "$3"
  same "$2" before
}
refused shrink j2k.img "it is a JPEG-2000 compact file already"
refused restore j2k.jpc "not a compact file but a JPEG-2000 codestream"
refused decode j2k.jpc "not a compact file but a JPEG-2000 codestream"
refused shrink rose.bmp "neither a JPEG-2000 codestream nor an AVIF file"
refused decode rose.bmp "kind byte 66 is none of 41 and 47 (JPEG-2000) or 160 and 161 (AV1)"
if [ $have_av1 = 1 ]; then
  refused shrink av1.img "it is an AV1 compact file already"
  refused restore av1.avif "not a compact file but an AVIF file"
  refused decode av1.avif "not a compact file but an AVIF file"
fi
rm -f before

# info reads the head and the size alone: through a pipe and a FIFO it says what it says of the
# file; a sparse 3 GiB file is described from its size, never read.
kinds="j2k.img j2k.jpc"
[ $have_av1 = 1 ] && kinds="$kinds av1.img av1.avif"
mkfifo fifo
for f in $kinds; do
  expect 0 "$cli" info "$f"
  sed "s|^$f:|X:|" "$work/out" >want
  expect 0 bash -c "cat '$f' | '$cli' info /dev/stdin"
  sed "s|^(standard input):|X:|" "$work/out" | cmp -s - want || fail "info of $f through a pipe: $(cat "$work/out") $(cat "$work/err")"
  cat "$f" >fifo &
  expect 0 "$cli" info fifo
  wait
  sed "s|^fifo:|X:|" "$work/out" | cmp -s - want || fail "info of $f through a FIFO: $(cat "$work/out") $(cat "$work/err")"
done
for f in ${kinds% av1.avif}; do
  cp "$f" sparse
  truncate -s 3G sparse
  expect 0 "$cli" info sparse
  grep -Eq "compact 3221225472 bytes|codestream 3221225472 bytes" "$work/out" ||
    fail "info of a sparse 3 GiB $f: $(cat "$work/out") $(cat "$work/err")"
done
if [ $have_av1 = 1 ]; then  # an AVIF's boxes and frame OBU give its length: zeros after it are no frame
  cp av1.avif sparse
  truncate -s 3G sparse
  expect 1 "$cli" info sparse
  stderr_has "not an AVIF file of the minimal form that restore writes"
fi
rm -f sparse fifo want

# Endless input: refused at its head (kind byte 0), or past the largest file its header allows.
for command in info shrink restore; do
  expect 1 "$cli" "$command" /dev/zero
  stderr_has "^ostrel-cli: /dev/zero: "
done
for command in info restore; do
  expect 1 bash -c "{ printf '\057\000\100\000\100'; cat /dev/zero; } | '$cli' $command /dev/stdin"
  stderr_has "larger than"
done
if [ $have_av1 = 1 ]; then
  expect 1 bash -c "{ head -c 400 av1.avif; cat /dev/zero; } | '$cli' shrink /dev/stdin"
  stderr_has "larger than"
fi

finish "all CLI bound checks passed"
