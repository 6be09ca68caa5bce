# The direct mode's root file system is the test's own directory: files, directories
# and the current directory work there, and no path leads out of it.
import os


def err(f):
    try:
        f()
        print("no error")
    except OSError as e:
        print("OSError", e.args[0])
    except ValueError as e:
        print("ValueError", e)
    except TypeError as e:
        print("TypeError", e)
    except RuntimeError as e:
        print("RuntimeError", e)
    except NotImplementedError as e:
        print("NotImplementedError", e)


with open("fixture.txt") as f:
    print(repr(f.readline()))
    print(repr(f.readline()))
    print(f.read(3))
    print(repr(f.read()))
with open("fixture.txt", "rb") as f:
    data = f.read()
    print(len(data), data[-6:])
for line in open("fixture.txt"):
    print(line, end="")
print(os.getcwd())
names = os.listdir()
print("fixture.txt" in names, "fixture_dir" in names, "." in names)
st = os.stat("fixture.txt")
print(len(st), st[0], st[6])
print(os.stat("fixture_dir")[0], os.stat("/")[0])
os.chdir("fixture_dir")
print(os.getcwd())
print(open("inner.txt").read(), end="")
print(open("/fixture_dir/inner.txt").read(), end="")
os.chdir("..")
print(os.getcwd())
err(lambda: os.chdir("missing"))
print(os.getcwd())
# Nothing outside the directory: ".." stops at its root and links resolve inside it.
err(lambda: open("../../../../../../etc/passwd"))
err(lambda: open("/../etc/passwd"))
err(lambda: open("escape_abs/passwd"))
err(lambda: open("escape_rel/etc/passwd"))
err(lambda: os.listdir("escape_abs"))
print(os.listdir("escape_rel") == os.listdir("/"))
print("fixture.txt" in os.listdir("escape_rel"))
os.chdir("../..")
print(os.getcwd(), "fixture.txt" in os.listdir())
err(lambda: open("fixture_dir"))
err(lambda: open("fixture.txt", "q"))
err(lambda: open("fixture.txt", "rw"))
err(lambda: open("fixture.txt", "rbt"))
err(lambda: open("a\0b"))
