# Classes: attributes, methods, class and static methods, properties, inheritance,
# super(), isinstance/issubclass, class attributes shared vs instance attributes.
class Animal:
    kind = "animal"
    count = 0
    def __init__(self, name, sound="..."):
        self.name = name
        self.sound = sound
        Animal.count += 1
    def speak(self):
        return "%s says %s" % (self.name, self.sound)
    def describe(self):
        return "%s (%s)" % (self.name, self.kind)
    @classmethod
    def make(cls, name):
        return cls(name)
    @staticmethod
    def helper(x):
        return x * 2
class Dog(Animal):
    kind = "dog"
    def __init__(self, name):
        super().__init__(name, "woof")
        self.tricks = []
    def speak(self):
        return super().speak() + "!"
    def add(self, trick):
        self.tricks.append(trick)
        return self
class Puppy(Dog):
    def speak(self):
        return "small " + Dog.speak(self)
a = Animal("cat", "meow")
d = Dog("rex").add("sit").add("roll")
p = Puppy.make("bit")
print(a.speak(), d.speak(), p.speak(), sep=" | ")
print(a.describe(), d.describe(), p.describe(), d.tricks, p.tricks, Animal.count)
print(Animal.helper(4), d.helper(5), Dog.make("x").kind, type(p).__name__, type(Dog.make("y")).__name__)
print(isinstance(p, Dog), isinstance(p, Animal), isinstance(a, Dog), isinstance(p, (int, Dog)), isinstance(3, Animal))
print(issubclass(Puppy, Animal), issubclass(Animal, Dog), issubclass(Dog, Dog), issubclass(Dog, (int, Animal)), issubclass(int, object))
a.kind = "own"
print(a.kind, Animal.kind, Dog.kind, hasattr(a, "name"), hasattr(a, "nope"), getattr(a, "nope", "dflt"))
setattr(a, "dyn", 5)
print(a.dyn, getattr(a, "dyn"))
delattr(a, "dyn")
print(hasattr(a, "dyn"))
try:
    a.missing
except AttributeError:
    print("AttributeError instance")
try:
    Animal.missing
except AttributeError:
    print("AttributeError class")
class Temp:
    def __init__(self, c):
        self._c = c
    @property
    def c(self):
        return self._c
    @c.setter
    def c(self, v):
        if v < -273:
            raise ValueError("too cold")
        self._c = v
    @c.deleter
    def c(self):
        self._c = None
    @property
    def f(self):
        return self._c * 9 // 5 + 32
t = Temp(100)
print(t.c, t.f)
t.c = 0
print(t.c, t.f)
try:
    t.c = -300
except ValueError as e:
    print("ValueError", e)
try:
    t.f = 5
except AttributeError:
    print("AttributeError read-only property")
del t.c
print(t.c)
class Point:
    def __init__(self, x=0, y=0):
        self.x, self.y = x, y
    def __repr__(self):
        return "Point(%r, %r)" % (self.x, self.y)
    def __str__(self):
        return "(%s, %s)" % (self.x, self.y)
pt = Point(1, 2)
print(pt, repr(pt), str(pt), [pt], "%s %r" % (pt, pt), "{} {!r}".format(pt, pt), f"{pt}")
class OnlyRepr:
    def __repr__(self):
        return "R!"
print(OnlyRepr(), str(OnlyRepr()), [OnlyRepr()])
class Base1:
    def who(self):
        return "Base1"
    def only1(self):
        return "only1"
class Base2:
    def who(self):
        return "Base2"
    def only2(self):
        return "only2"
class Multi(Base1, Base2):
    pass
mm = Multi()
print(mm.who(), mm.only1(), mm.only2(), isinstance(mm, Base2), issubclass(Multi, Base1))
class Registry:
    items = []
    def add(self, x):
        self.items.append(x)
r1, r2 = Registry(), Registry()
r1.add(1); r2.add(2)
print(Registry.items, r1.items is r2.items)
D = type("D", (Dog,), {"extra": lambda self: "extra " + self.name})
dd = D("dyn")
print(dd.extra(), dd.speak(), D.__name__, isinstance(dd, Animal))
class WithInit:
    def __init__(self):
        return None
print(type(WithInit()).__name__)
class BadInit:
    def __init__(self):
        return 0
try:
    BadInit()
except TypeError:
    print("TypeError __init__ returned value")
class Newer:
    def __new__(cls, v):
        if v < 0:
            return "negative"
        obj = super().__new__(cls)
        obj.v = v
        return obj
    def __init__(self, v):
        self.init_ran = True
print(Newer(-1), Newer(3).v, Newer(3).init_ran)
