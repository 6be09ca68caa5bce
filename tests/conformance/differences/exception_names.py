# The exception hierarchy is smaller: an unbound local raises NameError, deep
# recursion RuntimeError, a missing module ImportError; some names do not exist.
def unbound():
    y = x + 1
    x = 2
    return y
try:
    unbound()
except NameError as e:
    print(type(e).__name__)
def recurse(n):
    return recurse(n + 1) + 1
try:
    recurse(0)
except RuntimeError as e:
    print(type(e).__name__)
try:
    import no_such_module_here
except ImportError as e:
    print(type(e).__name__)
try:
    open("/definitely/not/here.txt")
except OSError as e:
    print(type(e).__name__)
for name in ["FileNotFoundError", "RecursionError", "UnboundLocalError", "PermissionError", "ModuleNotFoundError"]:
    try:
        eval(name)
        print(name, "exists")
    except NameError:
        print("no", name)
