#!/usr/bin/env python3
# A comment line, then blank lines.


x = 1  # trailing comment
y = (1,
     2,
        3)   # continuation inside brackets ignores indentation
z = 1 + \
    2
if x:
	if y:
		z = 3
	        # comment at odd indentation
	w = 4
else:
        v = 5
if a: b = 1; c = 2
def f(): return 1
class K: pass
for i in r:
    if i:
        if i > 1:
            if i > 2:
                pass
            pass
        pass
last = [
]
