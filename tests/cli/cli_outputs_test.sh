#!/usr/bin/env bash
# ostrel-cli's outputs and messages: only regular files are replaced, devices and FIFOs are written
# through; recognisable temporary names and the removal of stale ones; standard output checked at
# exit; info reports every file and reads only its head; out of memory names the file.
set -u
cli=$1
data=$2
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
# AddressSanitizer reserves terabytes of address space, an emulator its own: memory limits only
# for a plain program.
sanitized() { [ "$(head -c4 "$cli" | tail -c3)" != ELF ] || grep -qa '__asan_init\|__ubsan_handle' "$cli"; }

cd "$work"
cp "$data/imagemagick-rose-rgb24.bmp" rose.bmp
"$cli" encode -q rose.bmp -o rose.jpc || fail "encode"

# Device nodes: as root, nodes made here (never the system's own /dev/null); otherwise the
# system's, which a non-root user cannot replace anyway.
if [ "$(id -u)" -eq 0 ] && mknod null c 1 3 2>/dev/null && mknod full c 1 7 2>/dev/null; then
  null=$work/null full=$work/full
else
  null=/dev/null full=/dev/full
fi
for command in "encode rose.bmp" "decode rose.jpc"; do
  expect 0 "$cli" $command -o "$null"
  [ -c "$null" ] || fail "$command -o $null replaced the device node"
  expect 1 "$cli" $command -o "$full"
  stderr_has "^ostrel-cli: $full: cannot write: No space left on device"
  [ -c "$full" ] || fail "$command -o $full replaced the device node"
done

# A FIFO is written through, to the reader at its other end.
mkfifo pipe.jpc
timeout 60 cat pipe.jpc >through.jpc &
reader=$!
expect 0 "$cli" encode rose.bmp -o pipe.jpc
wait $reader
[ -p pipe.jpc ] || fail "the FIFO was replaced"
cmp -s through.jpc rose.jpc || fail "the FIFO's reader got other bytes than a file would hold"

# A folder is no output.
mkdir folder.jpc
expect 1 "$cli" encode rose.bmp -o folder.jpc
stderr_has "folder.jpc: .*folder"

# Stale temporary files of ours are removed when writing into their folder; nothing else is.
dead=$(sh -c 'echo $$')
for name in ".old.jpc.ostrel-tmp-$dead-abcDE1" ".new.jpc.ostrel-tmp-$dead-abcDE2" ".live.jpc.ostrel-tmp-1-abcDE3" \
            ".other.jpc.tmp-abcDE4" "old.jpc.ostrel-tmp-$dead-abcDE5" ".short.jpc.ostrel-tmp-$dead-abcD"; do
  printf 'x' >"$name"
done
touch -d '2 minutes ago' ".old.jpc.ostrel-tmp-$dead-abcDE1" ".live.jpc.ostrel-tmp-1-abcDE3" ".other.jpc.tmp-abcDE4" \
  "old.jpc.ostrel-tmp-$dead-abcDE5" ".short.jpc.ostrel-tmp-$dead-abcD"
ln -s rose.jpc ".link.jpc.ostrel-tmp-$dead-abcDE6"
touch -h -d '2 days ago' ".link.jpc.ostrel-tmp-$dead-abcDE6"
expect 0 "$cli" encode rose.bmp -o again.jpc
[ -e ".old.jpc.ostrel-tmp-$dead-abcDE1" ] && fail "a stale temporary file of a finished process was kept"
for kept in ".new.jpc.ostrel-tmp-$dead-abcDE2" ".live.jpc.ostrel-tmp-1-abcDE3" ".other.jpc.tmp-abcDE4" \
            "old.jpc.ostrel-tmp-$dead-abcDE5" ".short.jpc.ostrel-tmp-$dead-abcD" ".link.jpc.ostrel-tmp-$dead-abcDE6"; do
  [ -L "$kept" ] || [ -e "$kept" ] || fail "$kept was removed"
done
[ -f again.jpc ] || fail "again.jpc was not written"
ls -a | grep -q 'again.jpc.ostrel-tmp' && fail "a temporary file of again.jpc was left"

# Standard output is checked at exit.
expect 1 sh -c "'$cli' info rose.jpc >/dev/full"
stderr_has "^ostrel-cli: (standard output): cannot write"
expect 1 sh -c "'$cli' --help >/dev/full"
expect 1 sh -c "'$cli' decode rose.jpc -o - >/dev/full"

# info reports every file, going on after a bad one.
printf 'not a picture' >bad.jpc
expect 1 "$cli" info rose.jpc bad.jpc missing.jpc "$data/vectors/crop10x10_r0.jpc"
grep -q "^rose.jpc: colour, 70 x 46" out || fail "info: rose.jpc missing: $(cat out)"
grep -q "crop10x10_r0.jpc: colour, 10 x 10" out || fail "info stopped at a bad file: $(cat out)"
stderr_has "^ostrel-cli: bad.jpc: "
stderr_has "^ostrel-cli: missing.jpc: "

# info reads the head of a file, not the whole file: a sparse 3 GiB compact file.
cp rose.jpc big.jpc
truncate -s 3G big.jpc
if sanitized; then
  expect 0 "$cli" info big.jpc
else
  expect 0 bash -c "ulimit -v 200000; '$cli' info big.jpc"
fi
grep -q "compact 3221225472 bytes" out || fail "info on 3 GiB: $(cat out)"

# Inputs are refused from their head or their size, never read whole first: a 2 GB file with a
# BMP signature, endless /dev/zero as a picture and as a compact file.
truncate -s 2G bogus.bmp
printf 'BM' | dd of=bogus.bmp conv=notrunc status=none
limit=""
sanitized || limit="ulimit -v 200000;"
expect 1 bash -c "$limit '$cli' encode bogus.bmp -o bogus.jpc"
stderr_has "^ostrel-cli: bogus.bmp: larger than"
expect 1 bash -c "$limit '$cli' encode /dev/zero -o zero.jpc"
stderr_has "^ostrel-cli: /dev/zero: not a BMP picture"
expect 1 bash -c "$limit '$cli' decode /dev/zero -o zero.bmp"
stderr_has "^ostrel-cli: /dev/zero: not a compact file"
rm -f bogus.bmp

# Out of memory names the file: an 8000 x 8000 empty layer needs 192 MB of samples.
"$cli" encode -q --rate 0 rose.bmp -o huge.jpc
printf '\037\100\037\100' | dd of=huge.jpc bs=1 seek=1 conv=notrunc status=none
if ! sanitized; then
  expect 1 bash -c "ulimit -v 150000; '$cli' decode huge.jpc -o huge.bmp"
  stderr_has "^ostrel-cli: huge.jpc: out of memory"
fi

finish "all passed"
