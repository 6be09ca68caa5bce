# cpython
# array.array: typecodes, construction from lists, bytes and iterables, growth, slices,
# operators and printed forms.
import array

for code, values in (('b', [-128, 0, 127]), ('B', [0, 255]), ('h', [-32768, 32767]), ('H', [65535]),
                     ('i', [-2147483648, 2147483647]), ('I', [4294967295]), ('l', [-5]), ('L', [5]),
                     ('q', [-9223372036854775808, 9223372036854775807]), ('Q', [18446744073709551615]),
                     ('f', [1.5, -0.25]), ('d', [2.5])):
    a = array.array(code, values)
    print(a, len(a), list(a), a[0], a[-1])
print(array.array('h'), array.array('h', b'\x01\x00\xff\xff'), array.array('B', range(5)))
a = array.array('i')
for i in range(20):
    a.append(i * i)
a.extend(array.array('i', [-1, -2]))
a.extend(range(3))
a += array.array('i', [7])
print(a, len(a))
print(a[2:6], a[::5], a[::-7])
a[0:3] = array.array('i', [100])
print(a[:4], len(a))
del a[1:20]
print(a)
print(array.array('H', [1, 2]) + array.array('H', [3]), array.array('b', [1, 2]) * 2)
a = array.array('I', [1, 2])
a *= 3
print(a)
print(array.array('i', [1, 2]) == array.array('i', [1, 2]), array.array('B', [1]) < array.array('B', [2]))
print(bytes(array.array('h', [1, -1])), bytearray(array.array('B', [65, 66])))
