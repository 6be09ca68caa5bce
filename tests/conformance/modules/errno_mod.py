# errno: the numbers shared with Linux, the reverse table, OSError.errno.
import errno
for name in ["EPERM", "ENOENT", "EIO", "EBADF", "EAGAIN", "ENOMEM", "EACCES", "EEXIST", "ENODEV", "EISDIR",
             "EINVAL", "ENOSPC", "EROFS", "EOPNOTSUPP", "ECONNRESET", "ENOBUFS", "ECONNREFUSED"]:
    n = getattr(errno, name)
    print(name, n, errno.errorcode[n] == name)
try:
    raise OSError(errno.EEXIST)
except OSError as e:
    print(e.errno == errno.EEXIST, e.args)
