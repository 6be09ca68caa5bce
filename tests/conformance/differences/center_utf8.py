# str.center measures the text in bytes (its UTF-8 length), not in characters.
print(repr("\u00e9".center(5)), repr("\u20ac".center(4)), repr("ab".center(4)))
