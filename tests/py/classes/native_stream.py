# cpython
# A class whose first base is a native stream type is a stream itself: print(file=...) and
# the stream methods reach the native object.
import io


class Log(io.StringIO):
    def __init__(self, tag):
        super().__init__()
        self.tag = tag

    def tagged(self):
        return self.tag + ':' + self.getvalue()


s = Log('t')
print('hello', 'there', file=s)
s.write('more\n')
print(repr(s.tagged()), s.tell())


class Later(io.StringIO):
    pass


class Deeper(Later):
    pass


d = Deeper()
print('x', 1, file=d)
print(repr(d.getvalue()), isinstance(d, io.StringIO))
