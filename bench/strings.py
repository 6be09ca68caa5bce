# Strings: building, splitting, joining, searching, replacing and formatting.
words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
total = 0
for i in range(200000):
    line = " ".join(words[(i + k) % 8] for k in range(6))
    parts = line.split()
    up = line.upper()
    total += len(up) + up.count("A") + line.find("eta") + len(parts)
    s = "%s-%d-%s" % (parts[0], i, parts[-1])
    s = s.replace("-", "+")
    total += len("{}:{:>5}|{:<3}".format(s, i % 997, "x"))
    if line.startswith("gamma"):
        total += 1
print("strings", total)
