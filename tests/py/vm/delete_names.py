# cpython
# Deleting names: a deleted name is gone; deleting a missing one is a NameError.
x = 1
del x
try:
    x
except NameError:
    print("gone")
try:
    del never_bound
except NameError:
    print("NameError at module level")
def f():
    global g
    del g
try:
    f()
except NameError:
    print("NameError for a global")
class C:
    a = 1
    del a
    try:
        del a
    except NameError:
        print("NameError in a class body")
print(hasattr(C, "a"))
