# json: dumps of the types whose output does not depend on dict order or float
# digits, loads of documents (objects printed with sorted keys), round trips, errors.
import json
for v in [None, True, False, 0, -17, 2**70, "plain", "q\"uote\\back", "tab\tnl\n", "\x01", [], [1, [2, [3]]],
          (1, 2), {"k": "v"}, {}, [None, True, "x", 1.5], {"one": [1, {"two": 2}]}, 0.5, -2.25]:
    print(json.dumps(v))
print(json.dumps([1, 2], separators=(",", ":")), json.dumps({"a": [1, 2]}, separators=(";", "=")))
docs = ['{"b": 2, "a": [1, 2, {"c": null}], "d": true, "e": false}', "[1, -2, 3.5, \"s\", []]",
        '"\\u0041\\n\\"x\\""', "  42  ", "-0", "[]", "{}", '[{"x": [[]]}]', '"\\/"', "1e2", "12345678901234567890"]
def show(v):
    if isinstance(v, dict):
        return "{" + ", ".join("%r: %s" % (k, show(v[k])) for k in sorted(v)) + "}"
    if isinstance(v, list):
        return "[" + ", ".join(show(x) for x in v) + "]"
    return repr(v)
for doc in docs:
    print(show(json.loads(doc)))
data = {"name": "brindle", "tags": ["a", "b"], "n": 3, "nested": {"ok": True, "none": None}}
back = json.loads(json.dumps(data))
print(back == data, show(back))
print(json.loads(b"[1, 2]"), json.loads(bytearray(b'{"k": 1}')) == {"k": 1})
for bad in ["[1, 2", "{", "nul", "[1] x", ""]:
    try:
        json.loads(bad)
        print("parsed", repr(bad))
    except ValueError:
        print("ValueError", repr(bad))
import io
s = io.StringIO()
json.dump([1, "two", None], s)
print(s.getvalue())
print(json.load(io.StringIO('{"x": [1, 2]}')) == {"x": [1, 2]})
