# The errno module has the board's 24 numbers; the network errors use the board
# operating system's numbering.
import errno
for name in ["ENOENT", "EADDRINUSE", "ECONNABORTED", "ENOTCONN", "ETIMEDOUT", "EHOSTUNREACH", "EALREADY", "EINPROGRESS"]:
    print(name, getattr(errno, name))
print(len(errno.errorcode), errno.errorcode[116], hasattr(errno, "EDOM"))
