# repr escapes only the characters listed by the dialect (control characters, 0x7F to
# 0xA0, 0xAD, 0x2000 to 0x200F, 0x2028, 0x2029, 0xFFFF, 0x1FFFF); other characters,
# even unassigned or private-use ones, appear as themselves.
print(repr("\u0378|\ue000|\U000e0001"))
print(repr("\x7f\xa0\xad\u2000\u200f\u2028\uffff"))
