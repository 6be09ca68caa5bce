# cpython
# io.StringIO and io.BytesIO: construction, read/readline/readinto, write with gaps, seek/tell,
# getvalue, iteration, closing and the context manager.
# str methods, one table per method: each row is called and its result (or the type of
# the exception it raises) printed.
# Prints a row's result, or the family of the exception it raises (the dialect raises the
# base UnicodeError for decoding errors).
def show(label, f):
    try:
        r = repr(f())
    except UnicodeError:
        r = '<UnicodeError>'
    except KeyError:
        r = '<KeyError>'
    except IndexError:
        r = '<IndexError>'
    except ValueError:
        r = '<ValueError>'
    except TypeError:
        r = '<TypeError>'
    except NotImplementedError:
        r = '<NotImplementedError>'
    except OSError:
        r = "<OSError>"
    except OverflowError:
        r = '<OverflowError>'
    print(label, r)
import io

src = 'abc'
s = io.StringIO(src)
s.seek(5)
print(s.write('d'))
print(repr(s.getvalue()), repr(src))
print(s.tell())

s = io.StringIO()
print(s.write('hello '), s.write('world'), s.tell())
print(repr(s.getvalue()))
print(s.seek(0), repr(s.read(5)), repr(s.read(2)), s.tell(), repr(s.read()), repr(s.read()))
print(s.seek(0), repr(s.read(7)))
s.seek(1)
s.write('E')
print(repr(s.getvalue()))

s = io.StringIO('one\ntwo\r\nthree')
print(repr(s.readline()), repr(s.readline()), repr(s.readline()), repr(s.readline()))
s.seek(0)
print([line for line in s])
s.seek(0)
print(repr(s.readline(2)), repr(s.readline()))

b = io.BytesIO(b'\x00\x01\x02\x03')
print(repr(b.read(2)), repr(b.read(10)), repr(b.read(1)))
b.seek(0)
print(b.seek(-1, 2), b.read(), b.seek(-10, 1), b.tell(), b.seek(2, 0), b.seek(1, 1))
b.write(b'XY')
print(repr(b.getvalue()), b.tell())
b = io.BytesIO()
b.write(b'ab')
b.seek(4)
b.write(b'c')
print(repr(b.getvalue()))
print(repr(io.BytesIO(b'xyz').getvalue()), repr(io.StringIO('xyz').getvalue()), repr(io.BytesIO().getvalue()))
print(repr(io.StringIO().read()), repr(io.BytesIO().read()))

with io.StringIO('ctx') as c:
    print(repr(c.read()))
show('closed read', lambda: c.read())
show('closed write', lambda: c.write('x'))
show('closed getvalue', lambda: c.getvalue())
c.close()

s = io.StringIO()
print(s.write(''), s.tell(), repr(s.getvalue()))
s.seek(3)
print(s.write(''), repr(s.getvalue()))
show('write bytes to BytesIO', lambda: io.BytesIO().write(b'q'))
big = io.BytesIO()
n = 0
while n < 300:
    big.write(b'0123456789')
    n += 1
print(len(big.getvalue()), big.tell(), repr(big.getvalue()[-3:] if False else big.getvalue().endswith(b'789')))
