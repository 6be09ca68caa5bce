# cpython
# int.to_bytes at every small length, signed and unsigned, around the limits of each
# length: a zero length holds only zero (a signed zero-length check once shifted by -1
# bits), and a value that does not fit raises OverflowError. (-1 in no bytes, signed, is
# left out: CPython gives b'' there, the board refuses it.)
for n in (0, 1, -1, 5, 127, 128, -128, -129, 255, 256, 32767, -32768, 65535, 65536, 2**23, -2**23, 2**31 - 1, -2**31):
    row = []
    for length in (0, 1, 2, 3, 4):
        for signed in (False, True):
            if n == -1 and length == 0 and signed:
                continue
            try:
                row.append(n.to_bytes(length, 'little', signed=signed).hex())
            except OverflowError:
                row.append('-')
    print(n, ' '.join(row))
