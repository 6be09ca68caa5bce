# aesio: the FIPS-197 example in ECB mode, and the chaining rules across calls: CBC
# continues one chain, CTR starts every call on a fresh keystream block.
import aesio

key = bytes(range(16))
pt = bytes([0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff])
aes = aesio.AES(key)
out = bytearray(16)
aes.encrypt_into(pt, out)
print(aesio.MODE_ECB, aesio.MODE_CBC, aesio.MODE_CTR, aes.mode, out.hex())
back = bytearray(16)
aes.decrypt_into(out, back)
print(back == pt)

data = bytes(range(32))
one = bytearray(32)
aesio.AES(key, aesio.MODE_CBC, b'\x01' * 16).encrypt_into(data, one)
aes = aesio.AES(key, aesio.MODE_CBC, b'\x01' * 16)
a, b = bytearray(16), bytearray(16)
aes.encrypt_into(data[:16], a)
aes.encrypt_into(data[16:], b)
print('CBC 32 == 16 + 16:', one == a + b)

data = bytes(range(20))
one = bytearray(20)
aesio.AES(key, aesio.MODE_CTR, bytes(16)).encrypt_into(data, one)
aes = aesio.AES(key, aesio.MODE_CTR, bytes(16))
a, b = bytearray(10), bytearray(10)
aes.encrypt_into(data[:10], a)
aes.encrypt_into(data[10:], b)
both = a + b
print('CTR first 10 equal:', both[:10] == one[:10], 'rest equal:', both[10:] == one[10:])

for args in ((b'k' * 15,), (key, 3), (key, 2, b'iv')):
    try:
        aesio.AES(*args)
    except (ValueError, NotImplementedError) as e:
        print(type(e).__name__, e)
for length, mode in ((15, aesio.MODE_ECB), (20, aesio.MODE_CBC)):
    try:
        aesio.AES(key, mode).encrypt_into(bytes(length), bytearray(length))
    except ValueError as e:
        print('ValueError', e)
try:
    aes.encrypt_into(bytes(4), bytearray(5))
except ValueError as e:
    print('ValueError', e)
