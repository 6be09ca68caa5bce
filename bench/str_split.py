# str.split: on white space, on a separator, with maxsplit, and rsplit.
line = " ".join(["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"] * 4)
csv = line.replace(" ", ",")
total = 0
for i in range(60000):
    total += len(line.split()) + len(csv.split(",")) + len(csv.split(",", 3)) + len(csv.rsplit(",", 2))
print("str_split", total)
