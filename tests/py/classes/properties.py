# cpython
# Properties and descriptors, __getattr__, __set_name__, attributes of type objects.
class P:
    def __init__(self):
        self._x = 0
        self.log = []

    @property
    def x(self):
        self.log.append('get')
        return self._x

    @x.setter
    def x(self, v):
        self.log.append('set')
        self._x = v * 2

    @x.deleter
    def x(self):
        self.log.append('del')
        self._x = None

    @property
    def ro(self):
        return 'ro'

    def plain(self):
        return 'plain'


p = P()
p.x = 5
print(p.x, p.log)
del p.x
print(p._x, p.log)
try:
    p.ro = 1
except AttributeError:
    print('AttributeError set')
try:
    del p.ro
except AttributeError:
    print('AttributeError del')
print(p.ro, p.plain())


class Q(P):
    @property
    def y(self):
        return self.x + 1


q = Q()
q.x = 1
print(q.y, isinstance(P.__dict__['x'], property))


class Desc:
    def __get__(self, obj, cls):
        return ('get', cls.__name__)

    def __set__(self, obj, value):
        obj.stored = value


class D:
    d = Desc()


dd = D()
print(dd.d)
dd.d = 42
print(dd.stored)


class G:
    a = 1

    def __getattr__(self, name):
        return 'missing ' + name


g = G()
g.b = 2
print(g.a, g.b, g.c, getattr(g, 'zzz'), hasattr(g, 'anything'))


class Named:
    def __set_name__(self, owner, name):
        self.where = (owner.__name__, name)


class H:
    field = Named()
    other = Named()


print(H.field.where, H.other.where)


# Type objects: __name__, __dict__, __bases__, storing class attributes.
class K:
    v = 1

    def m(self):
        return self.v


print(K.__name__, 'm' in K.__dict__, K.__dict__['v'], K.__bases__[0] is object)
K.v = 5
K.w = lambda self: self.v * 3
print(K().m(), K().w())
del K.w
print(hasattr(K(), 'w'))
try:
    int.foo = 1
except (AttributeError, TypeError):
    print('native types are fixed')
