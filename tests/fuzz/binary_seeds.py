#!/usr/bin/python3
"""Writes seeds for the binary-data fuzz target: zlib, gzip and raw deflate streams at several
levels and window sizes (byte 0 even), and struct formats with buffers (byte 0 odd)."""
import os, random, struct, sys, zlib
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
random.seed(1)
n = 0
def put(b):
    global n
    n += 1
    with open(os.path.join(out, 'seed%03d' % n), 'wb') as f:
        f.write(b)
texts = [b'', b'a', b'hello hello hello hello', bytes(range(256)), bytes(random.getrandbits(8) for _ in range(300))]
for t in texts:
    for level in (0, 1, 9):
        for sel, wbits in ((0, 15), (1, 31), (2, -15), (0, 9), (1, 25)):
            c = zlib.compressobj(level, zlib.DEFLATED, wbits)
            put(bytes([0, sel]) + c.compress(t) + c.flush())
for fmt in ('<bBhHiIqQ', '>hHe', '@bq', '<2s3xI', '!Q', '<efd', 'b0ib', '=b', '<3'):
    f = fmt.encode()
    put(bytes([1, len(f)]) + f + bytes(random.getrandbits(8) for _ in range(struct.calcsize('<' + fmt.lstrip('<>!=@')) if fmt not in ('=b', '<3') else 4)))
