# The JSON reader treats "," and ":" as white space; the writer copies non-ASCII
# text as UTF-8 instead of escaping it.
import json
print(json.loads("[1 2 3]"))
print(json.loads('{"a" 1 "b" 2}') == {"a": 1, "b": 2})
print(json.dumps("\u00e9\u20ac"))
