# cpython
# requires: [v for v in (lambda: (yield 1))()]
# A generator made inside a closure.
def gen_in_closure(base):
    def g():
        yield base
        yield base + 1
    return g
assert [v for v in gen_in_closure(5)()] == [5, 6]
