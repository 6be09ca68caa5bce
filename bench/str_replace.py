# str.replace: growing, shrinking, counted and missing patterns on a 700-byte text.
text = "the quick brown fox jumps over the lazy dog; " * 16
total = 0
for i in range(40000):
    total += len(text.replace("the", "THE")) + len(text.replace("o", "")) + len(text.replace("fox", "cat", 3))
    total += len(text.replace("zebra", "horse")) + len(text.replace(" ", "  "))
print("str_replace", total)
