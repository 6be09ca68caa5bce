# cpython
# Inheritance: overriding, several bases, isinstance/issubclass with tuples, exception
# subclasses.
class Base:
    def who(self):
        return 'Base'

    def hello(self):
        return 'hello from ' + self.who()


class Child(Base):
    def who(self):
        return 'Child'


print(Child().hello(), Base().hello())


class M1:
    def m(self):
        return 'M1'


class M2:
    tag = 'm2'

    def m(self):
        return 'M2'

    def only2(self):
        return 'only2'


class C(M1, M2):
    pass


c = C()
print(c.m(), c.only2(), C.tag, C.m(c))
print(isinstance(c, (int, M2)), isinstance(3, (str, list)), issubclass(C, (M1,)), issubclass(int, int))
print(isinstance(3, object), isinstance(None, object), isinstance(C, object), issubclass(C, object))
print(isinstance(True, bool), isinstance(c, ()), issubclass(C, C), issubclass(M1, C))
for bad in [lambda: issubclass(3, int), lambda: isinstance(3, 4), lambda: issubclass(C, [M1])]:
    try:
        bad()
    except TypeError:
        print('TypeError')

try:
    class Two(list, dict):
        pass
except TypeError:
    print('TypeError layout')


class MyError(ValueError):
    def __init__(self, code):
        super().__init__('code', code)
        self.code = code


try:
    raise MyError(7)
except ValueError as e:
    print(type(e).__name__, e.code, e.args, isinstance(e, MyError), isinstance(e, Exception))


class Plain(Exception):
    pass


try:
    raise Plain('a', 1)
except Exception as e:
    print(e.args, isinstance(e, Plain), str(e))
print(str(Plain('x')), Plain('y').args)


class Later(Exception):
    def __init__(self, a):
        self.a = a


e = Later('msg')
print(e.args, e.a)
try:
    raise Later('z')
except Later as caught:
    print('caught', type(caught).__name__)


# A class whose instances are raised as exception types through their class.
class Deep(MyError):
    pass


try:
    raise Deep(3)
except MyError as e:
    print('deep', e.code)
