# requires: class A: pass
# Sequence comparison: `<` and `<=` are evaluated as `>` and `>=` with the operands
# exchanged, items are first compared for equality, and the first unequal pair decides.
log = []
class V:
    def __init__(self, v):
        self.v = v
    def __eq__(self, o):
        log.append('eq %d %d' % (self.v, o.v))
        return self.v == o.v
    def __lt__(self, o):
        log.append('lt %d %d' % (self.v, o.v))
        return self.v < o.v
    def __gt__(self, o):
        log.append('gt %d %d' % (self.v, o.v))
        return self.v > o.v
    def __le__(self, o):
        log.append('le %d %d' % (self.v, o.v))
        return self.v <= o.v
    def __ge__(self, o):
        log.append('ge %d %d' % (self.v, o.v))
        return self.v >= o.v
for expr in ['[V(1)] < [V(2)]', '[V(1)] <= [V(2)]', '[V(3)] > [V(2)]', '(V(1), V(5)) >= (V(1), V(4))',
             '[V(1), V(2)] == [V(1), V(3)]', '[V(1)] == [V(1), V(2)]']:
    log.clear()
    r = eval(expr)
    print(expr, r, log)
# max/min keep the first of equal items.
a, b = V(3), V(3)
log.clear()
print(max(a, b) is a, min(a, b) is a, max([b, a]) is b, log)
