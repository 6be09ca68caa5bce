# cpython
# hashlib: SHA-1 and SHA-256 digests; digest() does not end the hash.
import hashlib

for name in ('sha1', 'sha256'):
    h = hashlib.new(name, b'abc')
    first = h.digest()
    print(name, h.digest_size, first.hex(), first == h.digest())
    h.update(b'def')
    print(h.digest().hex(), h.digest() == hashlib.new(name, b'abcdef').digest())
    h = hashlib.new(name)
    print(h.digest().hex())
    data = bytearray(1000)
    for i in range(1000):
        data[i] = (i * 7) & 255
    h = hashlib.new(name)
    h.update(memoryview(data)[:333])
    h.update(data[333:])
    print(h.digest().hex())
try:
    hashlib.new('md5x')
except ValueError:
    print('ValueError')
