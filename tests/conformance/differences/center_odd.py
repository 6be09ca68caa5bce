# str.center puts the smaller half of the padding on the left, (width - len) // 2
# spaces, whatever the parity of the width.
print(repr("ab".center(5)), repr("x".center(4)), repr("abcd".center(7)), repr("abc".center(4)))
