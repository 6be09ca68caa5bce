# cpython
# struct with explicit byte orders and native alignment: the packed bytes and unpacked
# values of a table of formats.
import struct

cases = [
    ('<bBhH', (-128, 255, -32768, 65535)),
    ('>bBhH', (-1, 0, 32767, 1)),
    ('<iIlL', (-2147483648, 4294967295, 2147483647, 0)),
    ('>qQ', (-9223372036854775808, 18446744073709551615)),
    ('<q', (-2,)),
    ('!3H', (1, 2, 3)),
    ('<2s3x2s', (b'abc', b'z')),
    ('>5s', (b'',)),
    ('<ef', (1.5, -2.25)),
    ('>d', (0.5,)),
    ('bi', (1, 2)),
    ('bhq', (-1, -2, -3)),
    ('<bi', (1, 2)),
    ('@Be', (7, 0.25)),
]
for fmt, values in cases:
    data = struct.pack(fmt, *values)
    print(fmt, struct.calcsize(fmt), data.hex(), struct.unpack(fmt, data))
    buf = bytearray(len(data) + 4)
    struct.pack_into(fmt, buf, 2, *values)
    print(' ', buf.hex(), struct.unpack_from(fmt, buf, 2), struct.unpack_from(fmt, buf, offset=-len(data) - 2))

for fmt, value in (('B', 256), ('B', -1), ('b', -129), ('b', 128), ('<h', 32768), ('<H', 65536)):
    try:
        struct.pack(fmt, value)
        print('packed', fmt, value)
    except OverflowError:
        print('OverflowError', fmt, value)
    except struct.error:
        # CPython's own error type for the same refusal.
        print('OverflowError', fmt, value)
