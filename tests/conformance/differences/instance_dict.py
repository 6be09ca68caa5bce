# An instance's __dict__ is a read-only snapshot of its attributes.
class A:
    pass
a = A()
a.x = 1
d = a.__dict__
try:
    d["y"] = 2
    print("stored")
except TypeError:
    print("TypeError")
a.z = 3
print(sorted(d))
