#!/usr/bin/python3
"""Writes seeds for the data-format fuzz target: JSON documents in several layouts (byte 0
even) and MessagePack encodings of them (byte 0 odd)."""
import io, json, os, random, sys
import msgpack
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
random.seed(1)
n = 0
def put(b):
    global n
    n += 1
    with open(os.path.join(out, 'seed%03d' % n), 'wb') as f:
        f.write(b)
docs = [[1, 2.5, "x", None, True, False], {"a": {"b": [1, {"c": "\u00e9"}]}, "d": -1e30}, "caf\u00e9 \U0001f600",
        list(range(40)), {"k%d" % i: [i] * i for i in range(10)}, [[[[[[]]]]]], 123456789012345678901234]
for d in docs:
    put(bytes([0, 0]) + json.dumps(d).encode())
    put(bytes([0, 0]) + json.dumps(d, ensure_ascii=False, indent=1).encode())
    if not isinstance(d, int) or abs(d) < 2 ** 63:
        put(bytes([1, 1]) + msgpack.packb(d, use_bin_type=True))
        put(bytes([1, 0]) + msgpack.packb(d, use_bin_type=True, use_single_float=True))
put(bytes([1, 1]) + msgpack.packb([b"bin", msgpack.ExtType(5, b"abcd"), msgpack.ExtType(1, bytes(20)), 2 ** 64 - 1, -2 ** 63]))
