# The board's MessagePack forms: fixints, the signed 8/16/32-bit forms (128 upward too),
# str/bin/ext/array/map lengths, single-precision floats, and the reader's messages.
import io
import msgpack

def packed(v, **kw):
    b = io.BytesIO()
    msgpack.pack(v, b, **kw)
    return b.getvalue()

def unpacked(data, **kw):
    return msgpack.unpack(io.BytesIO(data), **kw)

for v in (0, 127, -1, -31, -32, -128, -129, 200, 32767, 32768, -32769, 2 ** 30 - 1):
    print(v, packed(v).hex())
for v in ('', 'a' * 31, 'b' * 32, b'', b'\x00\xff', [], [1] * 15, [1] * 16, (1, 2), {}, {'a': 1},
          None, True, False, 1.5, msgpack.ExtType(0, b''), msgpack.ExtType(3, b'ab'), msgpack.ExtType(127, b'abc')):
    print(repr(v)[:24], packed(v).hex()[:24])
print(packed(2 ** 40, default=lambda x: str(x)))
for data in (b'\xc1', b'', b'\xa3ab', b'\xcd\x01', b'\xdc\x00\x02\x01'):
    try:
        unpacked(data)
        print('accepted')
    except EOFError:
        print('EOFError')
    except ValueError as e:
        print('ValueError', e)
print(unpacked(bytes.fromhex('cf' + 'ff' * 8)), unpacked(bytes.fromhex('d3' + '80' + '00' * 7)))
print(unpacked(bytes.fromhex('cb3ff8000000000000')), unpacked(bytes.fromhex('92010293')), unpacked(b'\x92\x01\x02', use_list=False))
print(unpacked(bytes.fromhex('d405ff')), unpacked(bytes.fromhex('d4ff41'), ext_hook=lambda c, d: (c, d)))
e = msgpack.ExtType(1, b'x')
e.code = 127
e.data = b'yz'
print(e.code, e.data)
for f in (lambda: msgpack.ExtType(128, b''), lambda: setattr(e, 'code', 128), lambda: packed(object()),
          lambda: packed(1, default=5), lambda: unpacked(b'\x01', ext_hook=5)):
    try:
        f()
        print('no error')
    except (ValueError, AttributeError) as err:
        print(type(err).__name__, err)
# Deep nesting ends in RuntimeError (the native stack is checked), in both directions.
x = ()
for _ in range(1000):
    x = (x,)
for f in (lambda: packed(x), lambda: unpacked(b"\x91" * 1000)):
    try:
        f()
        print('no error')
    except RuntimeError as e:
        print('RuntimeError', e)
