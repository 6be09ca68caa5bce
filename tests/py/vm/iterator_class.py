# cpython
# requires: class A: pass
# StopIteration raised by __next__ ends a for loop.
class Countdown:
    def __init__(self, n):
        self.n = n
    def __iter__(self):
        return self
    def __next__(self):
        if self.n == 0:
            raise StopIteration
        self.n -= 1
        return self.n
assert [x for x in Countdown(3)] == [2, 1, 0]

