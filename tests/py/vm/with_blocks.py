# cpython
# requires: class A: pass
# requires: [].append(1)
# with blocks: __enter__/__exit__ order, swallowing, return and break through them.
log = []

class CM:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow
    def __enter__(self):
        log.append(('enter', self.name))
        return self
    def __exit__(self, t, v, tb):
        log.append(('exit', self.name, t))
        return self.swallow

def body(cm, action):
    with cm as c:
        assert c is cm
        if action == 'raise':
            raise ValueError
        if action == 'return':
            return 'returned'
    return 'after'

assert body(CM('a'), 'none') == 'after'
assert log == [('enter', 'a'), ('exit', 'a', None)]
log.clear()
assert body(CM('b', True), 'raise') == 'after'
assert log == [('enter', 'b'), ('exit', 'b', ValueError)]
log.clear()
try:
    body(CM('c'), 'raise')
except ValueError:
    log.append('caught')
assert log == [('enter', 'c'), ('exit', 'c', ValueError), 'caught']
log.clear()
assert body(CM('d'), 'return') == 'returned'
assert log == [('enter', 'd'), ('exit', 'd', None)]
log.clear()

def nested_with_break():
    for i in [1, 2]:
        with CM('o'):
            with CM('i'):
                break
    return i
assert nested_with_break() == 1
assert log == [('enter', 'o'), ('enter', 'i'), ('exit', 'i', None), ('exit', 'o', None)]
