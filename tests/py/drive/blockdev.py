# brindle-args: --drive --ram 2000000
# Volumes on block devices written in Python, mounted beside the internal drive.
import os
import storage


def err(f):
    try:
        f()
        print("no error")
    except OSError as e:
        print("OSError", e.args[0])
    except AttributeError:
        print("AttributeError")
    except TypeError as e:
        print("TypeError", e)
    except RuntimeError as e:
        print("RuntimeError", e)


class RamDisk:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
        self.blocks = blocks
        self.syncs = 0

    def readblocks(self, n, buf):
        start = n * 512
        for i in range(len(buf)):
            buf[i] = self.data[start + i]

    def writeblocks(self, n, buf):
        start = n * 512
        for i in range(len(buf)):
            self.data[start + i] = buf[i]

    def ioctl(self, op, arg):
        if op == 3:
            self.syncs += 1
        if op == 4:
            return self.blocks
        if op == 5:
            return 512


class OldDisk:
    # The old protocol: count() and sync() instead of ioctl.
    def __init__(self, disk):
        self.disk = disk

    def readblocks(self, n, buf):
        self.disk.readblocks(n, buf)

    def writeblocks(self, n, buf):
        self.disk.writeblocks(n, buf)

    def count(self):
        return self.disk.blocks


class ReadOnlyDisk:
    def __init__(self, disk):
        self.disk = disk

    def readblocks(self, n, buf):
        self.disk.readblocks(n, buf)

    def ioctl(self, op, arg):
        return self.disk.ioctl(op, arg)


class FailingDisk(RamDisk):
    def readblocks(self, n, buf):
        raise ValueError("broken")


disk = RamDisk(200)
storage.VfsFat.mkfs(disk)
card = storage.VfsFat(disk)
storage.mount(card, "/sd")
print(storage.getmount("/sd") is card, card.readonly)
with open("/sd/a.txt", "w") as f:
    f.write("on the card")
print(os.listdir("/sd"), open("/sd/a.txt").read())
print(os.statvfs("/sd")[2] > 0, os.stat("/sd")[0], os.stat("/sd/a.txt")[6])
os.mkdir("/sd/dir")
print(sorted(os.listdir("/sd")))
err(lambda: os.mkdir("/sd"))
err(lambda: os.rename("/sd/a.txt", "/a.txt"))
err(lambda: os.rename("/code.py", "/sd/code.py"))
print("placeholder.txt" in os.listdir("/sd"))
os.chdir("/sd/dir")
print(os.getcwd())
with open("rel.txt", "w") as f:
    f.write("relative")
print(os.listdir("/sd/dir"))
os.chdir("/")
os.sync()
print(disk.syncs > 0)
card.label = "CARD"
print(card.label)
storage.umount("/sd")
err(lambda: open("/sd/a.txt"))
print("placeholder.txt" in os.listdir("/sd"))

# Mounted again, read-only: Python may not write.
storage.mount(card, "/sd", readonly=True)
print(card.readonly, open("/sd/dir/rel.txt").read())
err(lambda: open("/sd/b.txt", "w"))
err(lambda: os.mkdir("/sd/x"))
err(lambda: setattr(card, "label", "X"))
storage.umount(card)
err(lambda: storage.umount(card))

# The old protocol, and a device without writeblocks.
old = storage.VfsFat(OldDisk(disk))
storage.mount(old, "/sd")
print(sorted(os.listdir("/sd")))
with open("/sd/old.txt", "w") as f:
    f.write("x")
storage.umount("/sd")
ro = storage.VfsFat(ReadOnlyDisk(disk))
storage.mount(ro, "/sd")
print(sorted(os.listdir("/sd")))
err(lambda: open("/sd/c.txt", "w").close())
storage.umount(ro)

# Devices that are not block devices, no file system, a device that fails.
err(lambda: storage.VfsFat(42))
blank = storage.VfsFat(RamDisk(200))
err(lambda: storage.mount(blank, "/sd"))
err(lambda: storage.VfsFat(FailingDisk(200)))
err(lambda: storage.mount(card, "/nowhere"))
storage.mount(card, "/sd")
err(lambda: storage.mount(old, "/sd/dir"))
storage.umount("/sd")
print(storage.getmount("/") is not None)
