# Hashes: a small integer is its own hash (also -1), a big integer folds its 16-bit
# digits into 32 bits, a float hashes as its value truncated to an integer.
print(hash(-1), hash(7), hash(2**40), hash(2.5), hash(-3.75), hash(2.0) == hash(2))
