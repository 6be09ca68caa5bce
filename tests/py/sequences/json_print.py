# cpython
# Lists and tuples in JSON form: both as arrays, with the printer's item separator.
import json
print(json.dumps([1, (2, 3), [], (), [[(4,)]]]), json.dumps((1,)), json.dumps(['a', None, True]))
print(json.dumps([1, (2, [3])], separators=(';', '=')), json.dumps({'k': (1, 2)}, separators=('|', ':')))
