# Descriptors and properties: __get__/__set__/__set_name__, properties in base
# classes, classmethods on subclasses, class attributes seen through instances.
class Typed:
    def __set_name__(self, owner, name):
        self.name = "_" + name
    def __get__(self, obj, owner):
        if obj is None:
            return self
        return getattr(obj, self.name, "unset")
    def __set__(self, obj, value):
        if not isinstance(value, int):
            raise TypeError("int required")
        setattr(obj, self.name, value)
class Rec:
    size = Typed()
    count = Typed()
r = Rec()
print(r.size, r.count)
r.size = 5
print(r.size, r._size, r.count)
try:
    r.count = "x"
except TypeError as e:
    print("TypeError", e.args)
class Base:
    def __init__(self):
        self._v = 0
    @property
    def v(self):
        return self._v
    @v.setter
    def v(self, val):
        self._v = val * 2
class Derived(Base):
    @classmethod
    def build(cls, val):
        obj = cls()
        obj.v = val
        return obj
    @staticmethod
    def tag():
        return "derived"
dv = Derived.build(4)
print(dv.v, type(dv).__name__, Derived.tag(), dv.tag(), isinstance(dv, Base))
class Counter:
    total = 0
    def __init__(self):
        Counter.total += 1
        self.id = Counter.total
c1, c2 = Counter(), Counter()
print(c1.id, c2.id, c1.total, Counter.total)
c1.total = 100
print(c1.total, c2.total, Counter.total)
class Lazy:
    def __init__(self):
        self.calls = 0
    @property
    def value(self):
        self.calls += 1
        return self.calls * 10
lz = Lazy()
print(lz.value, lz.value, lz.calls)
class WithClassAttrFn:
    def method(self):
        return "bound"
inst = WithClassAttrFn()
inst.method2 = lambda: "instance attribute, not bound"
print(inst.method(), inst.method2(), WithClassAttrFn.method(inst))
