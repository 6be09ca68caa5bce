# cpython
# json behaviour the board shares with CPython: writing with separators, reading
# standard documents, escapes, nesting, the refusal of malformed text, dump/load on
# streams.
import io
import json

assert json.dumps([1, "a", None, True, False, [], {}]) == '[1, "a", null, true, false, [], {}]'
assert json.dumps({"k": [1, 2]}, separators=(",", ":")) == '{"k":[1,2]}'
assert json.dumps("q\"b\\n\n\t\x01") == '"q\\"b\\\\n\\n\\t\\u0001"'
assert json.dumps((1, 2)) == '[1, 2]'
assert json.dumps(10 ** 20) == '100000000000000000000'
assert json.dumps(0.5) == '0.5' and json.dumps(-2.25) == '-2.25'
doc = '{"a": [1, 2.5, "x", null, true, false], "b": {"c": {"d": []}}, "e": "\\u00e9\\n\\"\\/"}'
v = json.loads(doc)
assert v == {"a": [1, 2.5, "x", None, True, False], "b": {"c": {"d": []}}, "e": "\u00e9\n\"/"}
assert json.loads(b'[1, 2]') == [1, 2] and json.loads(bytearray(b'"x"')) == "x"
assert json.loads(' 12 ') == 12 and json.loads('-0.5e1') == -5.0 and json.loads('"\\ud83d\\ude00"') == '\U0001f600'
assert json.loads('123456789012345678901234567890') == 123456789012345678901234567890
assert json.loads(json.dumps(v)) == v
for bad in ['[1', '[1] x', '', 'tru', '"abc', ']', '-', '{"a": }', 'nul']:
    try:
        json.loads(bad)
        raise AssertionError(bad)
    except ValueError:
        pass
try:
    json.dumps({1, 2})
    raise AssertionError('set written')
except TypeError:
    pass
s = io.StringIO()
json.dump({"x": [1, {"y": None}]}, s)
assert s.getvalue() == '{"x": [1, {"y": null}]}'
s = io.BytesIO(b'{"k": "v"}')
assert json.load(s) == {"k": "v"}
