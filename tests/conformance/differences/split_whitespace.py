# White space for split(), strip() and isspace() is ASCII only: tab, line feed,
# vertical tab, form feed, carriage return and space.
print("a\x1cb\u3000c".split())
print("\u3000".isspace(), "\x1c".isspace())
print(" \x1f ".strip() == "\x1f", "\x85x".strip())
