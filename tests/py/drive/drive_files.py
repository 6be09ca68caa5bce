# brindle-args: --drive
# File objects, os and storage on the internal drive (made afresh in memory).
import os
import storage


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
    except NotImplementedError as e:
        print("NotImplementedError", e)
    except RuntimeError as e:
        print("RuntimeError", e)


# The first-boot contents.
print(sorted(os.listdir("/")))
print(open("/code.py").read(), end="")
print(len(open("/sd/placeholder.txt").read()))
print(os.stat("/code.py"))
print(os.stat("/"))
print(os.stat("/lib")[0])
vfs = storage.getmount("/")
print(vfs.label, vfs.readonly)
print(os.statvfs("/")[0], os.statvfs("/")[2], os.statvfs("/")[9])

# Modes.
with open("/t.txt", "w") as f:
    print(f.write("abc"), f.write("\xe9\u20act\n"))
print(os.stat("/t.txt")[6])
with open("/t.txt", "a") as f:
    print(f.tell())
    f.write("end\n")
with open("/t.txt") as f:
    print(f.read(1), f.read(3), repr(f.read(2)), f.read(100) == "", f.read() == "")
with open("/t.txt", "rb") as f:
    print(f.read(4), f.read(2), f.tell())
    print(f.seek(-2, 2), f.read())
    print(f.seek(1), f.seek(2, 1), f.read(1))
    err(lambda: f.seek(-1))
    err(lambda: f.seek(-100, 1))
    print(f.tell())
err(lambda: open("/t.txt", "x"))
with open("/new.bin", "xb") as f:
    print(f.write(b"0123456789"), f.write(b"abcdef", 2), f.write(b"ABCDEF", 1, 3))
print(open("/new.bin", "rb").read())
with open("/new.bin", "r+b") as f:
    f.seek(3)
    f.write(b"__")
    f.seek(0)
    print(f.read())
with open("/lines.txt", "w") as f:
    f.write("one\ntwo\n\nthree")
print(open("/lines.txt").readlines())
with open("/lines.txt") as f:
    print(repr(f.readline()), repr(f.readline(2)), repr(f.readline()))
print([len(line) for line in open("/lines.txt")])
f = open("/t.txt")
f.close()
print(repr(f).split(" ")[0])
f.close()
err(lambda: f.read())
err(lambda: f.write("x"))
err(lambda: open("/t.txt", "wa"))
err(lambda: open("/t.txt", "r+b+"))
err(lambda: open("/t.txt", "bt"))
err(lambda: open("/t.txt", "rz"))
err(lambda: open("/missing.txt"))
err(lambda: open("/lib"))
err(lambda: open("/t.txt", "rw"))

# Directories and names.
err(lambda: os.mkdir("/"))
os.mkdir("/d")
err(lambda: os.mkdir("/d"))
with open("/d/f.txt", "w") as f:
    f.write("F")
err(lambda: os.rmdir("/d"))
err(lambda: os.rmdir("/d/f.txt"))
err(lambda: os.remove("/d"))
os.rename("/d/f.txt", "/d/g.txt")
print(os.listdir("/d"))
with open("/d/h.txt", "w") as f:
    f.write("H")
os.rename("/d/h.txt", "/d/g.txt")
print(os.listdir("/d"), open("/d/g.txt").read())
os.mkdir("/d/e")
err(lambda: os.rename("/d/g.txt", "/d/e"))
err(lambda: os.rename("/d", "/d/e/x"))
os.utime("/d/g.txt", (1700000000, 1700000000))
print(os.stat("/d/g.txt")[8])
err(lambda: os.utime("/d/g.txt", 5))
err(lambda: os.utime("/d/g.txt", (1, "x")))

# The current directory.
print(os.getcwd())
os.chdir("d")
print(os.getcwd(), os.listdir())
os.chdir("e/../e")
print(os.getcwd())
os.chdir("/")
os.chdir("d/./e")
print(os.getcwd())
err(lambda: os.chdir("/nowhere"))
print(os.getcwd())
os.chdir("../../../..")
print(os.getcwd())
os.chdir("/d")
print(open("g.txt").read())
os.remove("g.txt")
os.rmdir("e")
os.chdir("/")
os.rmdir("d")
print("d" in os.listdir())

# Settings.
with open("/settings.toml", "w") as f:
    f.write('NAME = "board"\nNUM = 42\n[t]\nLATE = 1\n')
print(os.getenv("NAME"), os.getenv("NUM"), os.getenv("LATE"), os.getenv("NONE", "dflt"))

# Module odds and ends.
print(os.sep, os.uname().sysname, os.uname()[0], os.uname().machine)
err(lambda: os.urandom(4))
err(lambda: os.urandom(0))
os.sync()
err(lambda: storage.disable_usb_drive())
err(lambda: storage.enable_usb_drive())
err(lambda: storage.erase_filesystem(extended=True))
err(lambda: storage.getmount("/lib"))
err(lambda: storage.umount("/lib"))
err(lambda: storage.remount("/lib"))
err(lambda: storage.mount(42, "/sd"))
err(lambda: storage.mount(vfs, "/nowhere"))
err(lambda: storage.mount(vfs, "/"))

# Write permissions: protection on and writable by USB makes the drive read-only here.
storage.remount("/", readonly=True)
print(vfs.readonly)
err(lambda: open("/w.txt", "w"))
err(lambda: open("/t.txt", "a"))
err(lambda: os.mkdir("/x"))
err(lambda: os.remove("/t.txt"))
err(lambda: os.rename("/t.txt", "/u.txt"))
print(open("/t.txt").read(3))
storage.remount("/", readonly=True, disable_concurrent_write_protection=True)
print(vfs.readonly)
storage.remount("/", readonly=False)
print(vfs.readonly)
os.remove("/t.txt")
print("t.txt" in os.listdir("/"))
