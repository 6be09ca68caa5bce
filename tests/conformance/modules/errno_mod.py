# errno: the numbers shared with Linux, the reverse table, OSError.errno.
import errno
for name in ["EPERM", "ENOENT", "EIO", "EBADF", "EAGAIN", "ENOMEM", "EACCES", "EEXIST", "ENODEV", "EISDIR",
             "EINVAL", "ENOSPC", "EROFS", "EOPNOTSUPP", "ECONNRESET", "ENOBUFS", "ECONNREFUSED"]:
    n = getattr(errno, name)
    # Linux names 95 ENOTSUP as well; either name is the number's.
    print(name, n, errno.errorcode[n] in (name, 'ENOTSUP'))
try:
    raise OSError(errno.EEXIST, "exists")
except OSError as e:
    print(e.errno == errno.EEXIST, e.args)
