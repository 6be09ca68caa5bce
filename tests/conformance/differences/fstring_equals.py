# In an f-string, {name=} inserts the text "name=" and then the value in str form.
s = "txt"
n = 5
print(f"{s=} {n=}")
