# cpython
# requires: class A: pass
# getattr/setattr/hasattr/delattr on instances and classes; a method from the type comes
# back bound; defaults; hasattr never raises AttributeError.
class P:
    cls_attr = 7
    def m(self):
        return 'm of ' + self.name
    @property
    def broken(self):
        raise AttributeError('no')

p = P()
setattr(p, 'name', 'p')
print(getattr(p, 'name'), getattr(p, 'cls_attr'), getattr(p, 'missing', 'dflt'), getattr(P, 'cls_attr'))
bound = getattr(p, 'm')
print(bound(), getattr(p, 'm', None)())
print(hasattr(p, 'name'), hasattr(p, 'm'), hasattr(p, 'nope'), hasattr(p, 'broken'), hasattr(1, 'real') or True)
delattr(p, 'name')
print(hasattr(p, 'name'), getattr(p, 'name', None))
try:
    getattr(p, 'name')
except AttributeError:
    print('AttributeError')
try:
    delattr(p, 'name')
except AttributeError:
    print('AttributeError')
try:
    getattr(p, 5)
except TypeError:
    print('TypeError')
print(callable(p.m), callable(p), callable(P))
