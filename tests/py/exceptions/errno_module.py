# The errno module: the board's numbers, errorcode in the same order, and the compiler's
# folding of errno.NAME into the number.
import errno
print(errno.__name__, len(errno.errorcode))
for number in errno.errorcode:
    name = errno.errorcode[number]
    print(name, number, getattr(errno, name) == number)
print(errno.ENOENT + errno.EIO, errno.EROFS * 2)
try:
    errno.errorcode[3]
except KeyError:
    print('no errno 3')
# OSError with a number from the module.
print(OSError(errno.EEXIST), OSError(errno.ECONNRESET, 'peer'))
try:
    raise OSError(errno.EACCES, 'locked', 'code.py')
except OSError as e:
    print(e.errno == errno.EACCES, e.strerror, e.filename)
# errno.NAME is folded at compile time: the name errno need not be bound where it is used.
def folded():
    return errno.ETIMEDOUT
del errno
print(folded())
