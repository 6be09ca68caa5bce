# str.join: short and long lists of words, with empty and one-character separators.
words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"] * 4
long_words = words * 16
total = 0
for i in range(60000):
    total += len(" ".join(words)) + len("".join(words[i % 8:])) + len(",".join(long_words))
print("str_join", total)
