# Prime sieve over a list of flags, then prime gaps.
def sieve(n):
    flags = [True] * (n + 1)
    flags[0] = flags[1] = False
    i = 2
    while i * i <= n:
        if flags[i]:
            for j in range(i * i, n + 1, i):
                flags[j] = False
        i += 1
    return [k for k in range(n + 1) if flags[k]]
check = 0
for rep in range(20):
    primes = sieve(300000 + rep)
    gaps = max(primes[k + 1] - primes[k] for k in range(len(primes) - 1))
    check += len(primes) + primes[-1] + gaps
print("sieve", check)
