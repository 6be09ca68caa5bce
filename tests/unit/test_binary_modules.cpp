// hashlib and zlib against the reference CPython (digests of random data fed in pieces;
// zlib, gzip and raw streams made at several levels and window sizes), and aesio against
// the FIPS-197 and SP 800-38A vectors with the chaining rules across calls.
#include <gtest/gtest.h>

#include <string>

#include "test_binary_support.h"

namespace {

// Sizes sit around the 64-byte block of both hashes: 55 bytes plus the 0x80 byte and the 8-byte
// length fill one block, 56 need a second, and 119 and 120 repeat this for the next. Each message
// is hashed whole and also in two pieces at a random cut, where a piece may be empty. The digest
// is taken twice in between, since reading it must not disturb the running state; the later update
// and the final digest show that.
TEST(BinaryHashlib, DigestsAgreeWithCPython) {
    std::string program = run_cpython(R"PY(
import hashlib, random
random.seed(7)
print('import hashlib')
print('def check(n, got, want):')
print('    if got != want:')
print('        raise AssertionError((n, got, want))')
n = 0
for name in ('sha1', 'sha256'):
    for size in (0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, 4099):
        data = bytes(random.getrandbits(8) for _ in range(size))
        n += 1
        print('d = %r' % data)
        print('check(%d, hashlib.new(%r, d).digest(), %r)' % (n, name, hashlib.new(name, data).digest()))
        # In pieces, with digests along the way that do not end the hash.
        cut = random.randint(0, size)
        print('h = hashlib.new(%r)' % name)
        print('h.update(d[:%d])' % cut)
        print('check(%d, h.digest(), %r)' % (n, hashlib.new(name, data[:cut]).digest()))
        print('check(%d, h.digest(), %r)' % (n, hashlib.new(name, data[:cut]).digest()))
        print('h.update(memoryview(d)[%d:])' % cut)
        print('check(%d, h.digest(), %r)' % (n, hashlib.new(name, data).digest()))
        print('check(%d, h.digest_size, %d)' % (n, hashlib.new(name).digest_size))
)PY");
    // An empty program would run without error and pass for agreement, so the test stops here
    // first.
    ASSERT_GT(program.size(), 1000u) << "the reference CPython gave no program";
    BinaryVm vm;
    EXPECT_EQ(run_in_vm(program), "");
}

TEST(BinaryHashlib, Errors) {
    BinaryVm vm(128 * 1024);
    // md5 is known to CPython's hashlib but refused by this one.
    EXPECT_EQ(run_in_vm("import hashlib\nhashlib.new('md5')\n"), "ValueError: Unsupported hash algorithm");
    EXPECT_EQ(run_in_vm("import hashlib\nhashlib.new('sha256', 5)\n"), "TypeError: object with buffer protocol required");
    // name and data also work as keywords; the digest is the published SHA-1 of 'abc'.
    EXPECT_EQ(run_in_vm("import hashlib\nh = hashlib.new(name='sha1', data=b'abc')\n"
                        "assert h.digest() == b'\\xa9\\x99\\x3e\\x36\\x47\\x06\\x81\\x6a\\xba\\x3e\\x25\\x71\\x78\\x50\\xc2\\x6c\\x9c\\xd0\\xd8\\x9d'\n"),
              "");
}

// Five samples at four levels and seven window settings give 140 streams, and CPython checks each
// one before writing it out. Gzip and raw streams are decoded with the widest window, 31 and -15,
// which also covers those made with small windows; 0 takes the size from the zlib header, and zlib
// streams are decoded once more with no argument. check also looks at the first ten characters of
// repr, so a bytes result fails even when it is equal.
TEST(BinaryZlib, StreamsFromCPythonDecompress) {
    std::string program = run_cpython(R"PY(
import random, zlib
random.seed(11)
print('import zlib')
print('def check(n, got, want):')
print('    if got != want or repr(got)[:10] != "bytearray(":')
print('        raise AssertionError((n, got, want))')
n = 0
words = [b'alpha', b'beta', b'gamma', b'delta', b'\x00\x01', b'\xff' * 7]
samples = [b'', b'x', bytes(range(256)) * 3,
           b' '.join(random.choice(words) for _ in range(3000)),
           bytes(random.getrandbits(8) for _ in range(5000))]
for data in samples:
    for level in (0, 1, 6, 9):
        for kind, wbits in (('zlib', 9), ('zlib', 12), ('zlib', 15), ('gzip', 31), ('gzip', 25), ('raw', -9), ('raw', -15)):
            c = zlib.compressobj(level, zlib.DEFLATED, wbits)
            stream = c.compress(data) + c.flush()
            assert zlib.decompress(stream, wbits) == data
            arg = {'zlib': 0, 'gzip': 31, 'raw': -15}[kind]
            n += 1
            print('check(%d, zlib.decompress(%r, %d), %r)' % (n, stream, arg, data))
            if kind == 'zlib':
                print('check(%d, zlib.decompress(%r), %r)' % (n, stream, data))
)PY");
    ASSERT_GT(program.size(), 10000u) << "the reference CPython gave no program";
    // The program carries each stream and its expected data as literals, so it needs a large heap.
    BinaryVm vm(4 * 1024 * 1024);
    EXPECT_EQ(run_in_vm(program), "");
}

// fails returns True only for a ValueError whose one argument is a negative integer; a stream that
// decompresses gives False and trips the assert. zl[:-3] leaves one of the four checksum bytes.
// 0x78 0xbb is a valid header, as 0x78bb = 30907 = 31 * 997, with the dictionary bit 0x20 set, so
// it is the dictionary request that fails. The argument 5 must give TypeError; the AssertionError
// after it is not caught there.
TEST(BinaryZlib, FailuresRaiseValueErrorWithANegativeStatus) {
    std::string streams = run_cpython(R"PY(
import gzip, zlib
data = b'hello hello hello hello'
print('gz = %r' % gzip.compress(data))
print('zl = %r' % zlib.compress(data))
print('data = %r' % data)
)PY");
    ASSERT_FALSE(streams.empty());
    BinaryVm vm(256 * 1024);
    // The printed lines define gz, zl and data, so they have to come before the checks that use
    // them.
    EXPECT_EQ(run_in_vm("import zlib\n" + streams + R"PY(
assert zlib.decompress(gz, 31) == data
assert zlib.decompress(bytearray(zl)) == data
def fails(*args):
    try:
        zlib.decompress(*args)
    except ValueError as e:
        assert len(e.args) == 1 and e.args[0] < 0 and e.args[0] == int(e.args[0]), e.args
        return True
    return False
assert fails(gz, 0)             # a gzip stream read as zlib
assert fails(zl, 31)            # a zlib stream read as gzip
assert fails(zl[:-3])           # cut short in the checksum
assert fails(zl[:5])            # cut short in the data
assert fails(b'')
assert fails(b'\x78\x9c\xff\xff\xff')
assert fails(b'\x78\xbb' + zl[2:])   # asks for a preset dictionary
try:
    zlib.decompress(5)
    raise AssertionError
except TypeError:
    pass
)PY"),
              "");
}

// FIPS-197 appendix C and SP 800-38A F.1 (ECB), F.2 (CBC), F.5 (CTR).
const char kAesVectors[] = R"PY(
import aesio
def h(s):
    s = s.replace(' ', '')
    out = bytearray(len(s) // 2)
    for i in range(len(out)):
        out[i] = int(s[2 * i:2 * i + 2], 16)
    return bytes(out)
def xor(a, b):
    out = bytearray(len(a))
    for i in range(len(a)):
        out[i] = a[i] ^ b[i]
    return bytes(out)
def enc(aes, data):
    out = bytearray(len(data))
    aes.encrypt_into(data, out)
    return bytes(out)
def dec(aes, data):
    out = bytearray(len(data))
    aes.decrypt_into(data, out)
    return bytes(out)
pt = h('00112233445566778899aabbccddeeff')
for key, ct in ((h('000102030405060708090a0b0c0d0e0f'), h('69c4e0d86a7b0430d8cdb78070b4c55a')),
                (h('000102030405060708090a0b0c0d0e0f1011121314151617'), h('dda97ca4864cdfe06eaf70a0ec0d7191')),
                (h('000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'), h('8ea2b7ca516745bfeafc49904b496089'))):
    aes = aesio.AES(key)
    assert aes.mode == aesio.MODE_ECB
    assert enc(aes, pt) == ct
    assert dec(aes, ct) == pt
P = h('6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51 30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710')
K128 = h('2b7e151628aed2a6abf7158809cf4f3c')
K256 = h('603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4')
IV = h('000102030405060708090a0b0c0d0e0f')
CBC128 = h('7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2 73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7')
CBC256 = h('f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d 39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b')
ECB128 = h('3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf 43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4')
CTR_IV = h('f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff')
CTR128 = h('874d6191b620e3261bef6864990db6ce 9806f66b7970fdff8617187bb9fffdff 5ae4df3edbd5d35e5b4f09020db03eab 1e031dda2fbe03d1792170a0f3009cee')
CTR256 = h('601ec313775789a5b7a7f504bbf3d228 f443e3ca4d62b59aca84e990cacaf5c5 2b0930daa23de94ce87017ba2d84988d dfc9c58db67aada613c2dd08457941a6')
for i in range(4):
    assert enc(aesio.AES(K128), P[16 * i:16 * i + 16]) == ECB128[16 * i:16 * i + 16]
for key, want in ((K128, CBC128), (K256, CBC256)):
    assert enc(aesio.AES(key, aesio.MODE_CBC, IV), P) == want
    assert dec(aesio.AES(key, aesio.MODE_CBC, IV), want) == P
    # One chain across calls: 32 + 16 + 16 bytes.
    aes = aesio.AES(key, aesio.MODE_CBC, IV)
    assert enc(aes, P[:32]) + enc(aes, P[32:48]) + enc(aes, P[48:]) == want
    aes = aesio.AES(key, aesio.MODE_CBC, IV)
    assert dec(aes, want[:16]) + dec(aes, want[16:]) == P
for key, want in ((K128, CTR128), (K256, CTR256)):
    assert enc(aesio.AES(key, aesio.MODE_CTR, CTR_IV), P) == want
    assert dec(aesio.AES(key, aesio.MODE_CTR, CTR_IV), want) == P
    # Calls of whole blocks continue the counter.
    aes = aesio.AES(key, aesio.MODE_CTR, CTR_IV)
    assert enc(aes, P[:16]) + enc(aes, P[16:48]) + enc(aes, P[48:]) == want
    # A partial block's unused keystream is dropped: two calls of 10 bytes use the
    # first 10 bytes of the first and of the second keystream block.
    aes = aesio.AES(key, aesio.MODE_CTR, CTR_IV)
    two = enc(aes, P[:10]) + enc(aes, P[10:20])
    assert two[:10] == want[:10]
    assert two[10:] != want[10:20]
    ks1 = xor(P[16:32], want[16:32])
    assert two[10:] == xor(P[10:20], ks1[:10])
# The counter block wraps to zero after all ones.
aes = aesio.AES(K128, aesio.MODE_CTR, b'\xff' * 16)
ks = enc(aes, bytes(32))
assert ks[:16] == enc(aesio.AES(K128), b'\xff' * 16)
assert ks[16:] == enc(aesio.AES(K128), bytes(16))
# rekey keeps the mode; the IV defaults to zeros.
aes = aesio.AES(K256, aesio.MODE_CBC, IV)
aes.rekey(K128, IV)
assert aes.mode == aesio.MODE_CBC and enc(aes, P) == CBC128
aes.rekey(K128)
assert enc(aes, P[:16]) == enc(aesio.AES(K128), P[:16])
aes.mode = aesio.MODE_ECB
assert enc(aes, P[:16]) == ECB128[:16]
# Overlapping source and destination.
buf = bytearray(P + bytes(16))
m = memoryview(buf)
aesio.AES(K128, aesio.MODE_CBC, IV).encrypt_into(m[0:64], m[16:80])
assert bytes(buf[16:]) == CBC128
buf = bytearray(bytes(16) + P)
m = memoryview(buf)
aesio.AES(K128, aesio.MODE_CTR, CTR_IV).encrypt_into(m[16:80], m[0:64])
assert bytes(buf[:64]) == CTR128
)PY";

// The script makes a new AES object wherever a chain has to start afresh, because the CBC chain
// and the CTR counter live in the object and carry over between calls. In CTR mode, plaintext xor
// ciphertext gives the keystream, which is how ks1 gets the second block's. Encrypting zeros gives
// the keystream directly and shows the counter going from all ones to zero.
TEST(BinaryAesio, PublishedVectorsAndChaining) {
    BinaryVm vm(512 * 1024);
    // The overlap checks shift source and destination by one block, once in each direction. With
    // the destination 16 bytes ahead, writing a CBC block lands on plaintext that comes next; the
    // result must still equal the one from separate buffers.
    EXPECT_EQ(run_in_vm(kAesVectors), "");
}

// Rows give modes by number: 2 chains in CBC, 6 accepts an empty buffer, 3 and 5 are refused. ECB
// takes one block a call, so 32 bytes raise even though they are a multiple of 16. encrypt_into
// needs a writable destination, so bytes(7) raises TypeError. The constructor accepts counter and
// segment_size; that row's error comes from the 7-byte key given to rekey.
TEST(BinaryAesio, Errors) {
    BinaryVm vm(256 * 1024);
    struct Case {
        const char *code;
        const char *error;
    } cases[] = {
        {"aesio.AES(b'x' * 15)", "ValueError: Key must be 16, 24, or 32 bytes long"},
        {"aesio.AES(b'x' * 16, 3)", "NotImplementedError: Requested AES mode is unsupported"},
        {"aesio.AES(b'x' * 16).mode = 5", "NotImplementedError: Requested AES mode is unsupported"},
        {"aesio.AES(b'x' * 16, 2, b'short')", "ValueError: IV length must be 16"},
        {"aesio.AES(b'x' * 16, 2, 12345)", "TypeError: object with buffer protocol required"},
        {"aesio.AES(b'x' * 16, 2, None, counter=5, segment_size=16).rekey(b'y' * 7)", "ValueError: Key must be 16, 24, or 32 bytes long"},
        {"aesio.AES(b'x' * 16).encrypt_into(bytes(16), bytearray(15))", "ValueError: Source and destination buffers must be the same length"},
        {"aesio.AES(b'x' * 16).encrypt_into(bytes(32), bytearray(32))", "ValueError: ECB only operates on 16 bytes at a time"},
        {"aesio.AES(b'x' * 16, 2).decrypt_into(bytes(20), bytearray(20))", "ValueError: CBC blocks must be multiples of 16 bytes"},
        {"aesio.AES(b'x' * 16, 6).encrypt_into(bytes(7), bytes(7))", "TypeError: object with buffer protocol required"},
        {"aesio.AES(b'x' * 16, 6).encrypt_into(bytes(0), bytearray(0))", ""},
    };
    for (const Case &c : cases) {
        // The text must match whole, type and message; an empty expected text means that the
        // statement runs.
        EXPECT_EQ(run_in_vm(std::string("import aesio\n") + c.code + "\n"), c.error) << c.code;
    }
}

} // namespace
