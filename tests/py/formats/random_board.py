# The board's generator: the same seed gives the same draws on every run; the values
# follow the generator's rules (checked against a model of its arithmetic).
import random
random.seed(0)
print(random.getrandbits(32), random.getrandbits(32))
random.seed(12345)
print([random.getrandbits(8) for _ in range(5)], [random.randrange(10) for _ in range(8)],
      [random.randrange(3, 11, 2) for _ in range(5)], random.getrandbits(32))
random.seed(2 ** 40 + 7)  # truncated to 32 bits
print(random.getrandbits(32))
random.seed(1)
for _ in range(200):
    x = random.random()
    assert 0.0 <= x < 1.0
    assert 1 <= random.randint(1, 6) <= 6
    assert random.choice('abc') in 'abc'
    u = random.uniform(-2, 3)
    assert -2 <= u <= 3
    r = random.randrange(-5, 20, 5)
    assert r in (-5, 0, 5, 10, 15)
print(random.getrandbits(0), random.getrandbits(32) < 2 ** 32)
for f in (lambda: random.getrandbits(33), lambda: random.getrandbits(-1), lambda: random.randrange(5, 5),
          lambda: random.randrange(0, 10, -1), lambda: random.randrange(0, 10, 0), lambda: random.randint(2, 1),
          lambda: random.choice([])):
    try:
        f()
        print('no error')
    except (ValueError, IndexError) as e:
        print(type(e).__name__, e)
