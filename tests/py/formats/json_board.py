# The board's lenient JSON reader: commas and colons carry no meaning, keys and values
# alternate, closing brackets are not matched against their openers; load stops after
# the first value; readinto-only streams are read 64 bytes at a time.
import json
print(json.loads('[1 2 3]'), json.loads('{"a" 1 "b" 2}'), json.loads('{"a", 1, "b", 2}'))
print(json.loads('[1, {"a": 2]}'), json.loads('[[[]]]'))
print(json.loads('"\\u00e9"') == '\u00e9', json.loads('"\\q"'))
for bad in ['{"a"}', '{[1]: 2}', '"\\ud800"', '"\\u12"', '[1e]']:
    try:
        json.loads(bad)
        print('accepted', bad)
    except ValueError as e:
        print(e)

class Reader:
    def __init__(self, data):
        self.data = data
        self.calls = 0
    def readinto(self, buf):
        self.calls += 1
        n = min(len(buf), len(self.data))
        buf[:n] = self.data[:n]
        self.data = self.data[n:]
        return n

r = Reader(('[' + ', '.join(str(i) for i in range(100)) + '] tail').encode())
v = json.load(r)
print(len(v), v[-1], r.calls)
import io
print(json.load(io.StringIO('[1, 2] [3]')), json.dumps(1 / 3))
