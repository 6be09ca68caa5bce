# cpython
# bytearray: construction, items, slices, growth, operators and the byte methods it
# shares with bytes.
b = bytearray(b'hello world')
print(b, len(b), b[0], b[-1], b[1:5], b[::-1], b[::3])
b[0] = 72
b[6:11] = b'there!'
print(b)
b.append(33)
b.extend(b'??')
b.extend([65, 66])
b += bytearray(b'..')
print(b, len(b))
del b[0:6]
print(b)
b[2:2] = b
print(b)
print(bytearray(), bytearray(3), bytearray([1, 2, 3]), bytearray(b'\x00\xff\'"'))
print(bytearray('caf\xe9', 'utf-8'))
print(bytearray(b'ab') + b'cd', bytearray(b'ab') * 3, 2 * bytearray(b'xy'))
c = bytearray(b'ab')
c *= 3
print(c)
print(bytearray(b'abc') == b'abc', bytearray(b'abc') != b'abd', bytearray(b'abc') < b'abd',
      bytearray(b'b') > bytearray(b'abc'), bytearray(b'ab') <= b'ab', bytearray(b'ab') >= b'abc')
print(b'bc' in bytearray(b'abcd'), b'cb' in bytearray(b'abcd'), b'' in bytearray(b'x'))
print(list(bytearray(b'xyz')), [x for x in bytearray(b'\x01\x02')])
d = bytearray(b'  Hello, World  ')
print(d.strip(), d.upper(), d.lower(), d.split(b','), d.find(b'World'), d.replace(b'l', b'L'))
print(d.startswith(b'  H'), d.count(b'l'), d.decode(), bytearray(b'ab').hex())
for bad in ('abc', 256, -1):
    try:
        bytearray([bad]) if bad != 'abc' else bytearray(bad)
        print('made', bad)
    except (TypeError, ValueError, OverflowError):
        print('refused', bad)
