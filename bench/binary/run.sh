#!/usr/bin/env bash
# SHA-256 of 10 MB and zlib decompression of a 1 MB stream: brindle's direct mode against
# the reference CPython (/usr/bin/python3), measured in the same run.
#
#   bench/binary/run.sh [BRINDLE]      (default build/i386/brindle)
#
# Each program is timed whole (best of 5) with and without the work, so start-up and
# the making of the input cancel out; the work is repeated HASH_REPS / INFLATE_REPS times
# per run and the figures are per repetition.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
brindle="${1:-$root/build/i386/brindle}"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
HASH_REPS=4
INFLATE_REPS=40
/usr/bin/python3 - "$dir" <<'PY'
import random, sys, zlib
random.seed(3)
words = [b'alpha', b'beta', b'gamma', b'delta', b'epsilon', b'\x00\x01\x02', b'zeta']
parts = []
size = 0
while size < 1 << 20:
    if random.random() < 0.1:
        p = bytes(random.getrandbits(8) for _ in range(64))
    else:
        p = random.choice(words) + b' '
    parts.append(p)
    size += len(p)
data = b''.join(parts)[:1 << 20]
open(sys.argv[1] + '/stream.z', 'wb').write(zlib.compress(data, 6))
PY
cat > "$dir/hash.py" <<PROG
import hashlib, sys
data = bytearray(10 * 1024 * 1024)
for i in range(0, len(data), 4096):
    data[i] = i & 255
if len(sys.argv) > 1:
    for _ in range($HASH_REPS):
        d = hashlib.new('sha256', data).digest()
    print(d.hex())
PROG
cat > "$dir/inflate.py" <<PROG
import zlib, sys
with open('stream.z', 'rb') as f:
    stream = f.read()
if len(sys.argv) > 1:
    for _ in range($INFLATE_REPS):
        out = zlib.decompress(stream)
    print(len(out))
PROG
best() { # the best wall time in seconds of 5 runs of "$@"
  local b=999 s e t
  for _ in 1 2 3 4 5; do
    s=$(date +%s.%N)
    "$@" > /dev/null
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if (( $(echo "$t < $b" | bc -l) )); then b=$t; fi
  done
  echo "$b"
}
cd "$dir"
run_b=("$brindle" run --ram 48M --heap 40M)
echo "sha256:  brindle $("${run_b[@]}" hash.py x)"
echo "         cpython $(/usr/bin/python3 hash.py x)"
echo "inflate: brindle $("${run_b[@]}" inflate.py x) bytes, cpython $(/usr/bin/python3 inflate.py x) bytes, from a stream of $(stat -c %s stream.z) bytes"
for prog in hash inflate; do
  if [ $prog = hash ]; then reps=$HASH_REPS; else reps=$INFLATE_REPS; fi
  bw=$(best "${run_b[@]}" $prog.py x); b0=$(best "${run_b[@]}" $prog.py)
  cw=$(best /usr/bin/python3 $prog.py x); c0=$(best /usr/bin/python3 $prog.py)
  bt=$(echo "($bw - $b0) / $reps * 1000" | bc -l); ct=$(echo "($cw - $c0) / $reps * 1000" | bc -l)
  printf '%-8s brindle %7.2f ms  cpython %7.2f ms  ratio %.2f\n' "$prog" "$bt" "$ct" "$(echo "$bt / $ct" | bc -l)"
done
