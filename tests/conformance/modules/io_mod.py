# io.StringIO and io.BytesIO: writes, reads, seeks, lines, context management.
import io
s = io.StringIO()
print(s.write("hello\n"), s.write("world"), repr(s.getvalue()))
s.seek(0)
print(repr(s.read(3)), repr(s.readline()), repr(s.read()), repr(s.read()), s.tell())
s2 = io.StringIO("line1\nline2\nline3")
print([l for l in s2])
s3 = io.StringIO("abc")
s3.seek(5)
s3.write("X")
print(repr(s3.getvalue()))
b = io.BytesIO(b"\x00\x01\x02")
print(b.read(2), b.read(), b.read(), b.getvalue())
b.seek(1)
b.write(b"\xff\xfe\xfd")
print(b.getvalue(), b.tell())
with io.StringIO("ctx") as c:
    print(c.read())
try:
    c.read()
except ValueError:
    print("ValueError closed")
out = io.StringIO()
for i in range(3):
    print(i, "sq", i * i, file=out)
print(out.getvalue().splitlines())
