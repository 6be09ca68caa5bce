# finally clauses run on return, break and continue; return inside finally overrides;
# nested try blocks; else clauses.
log = []
def f(mode):
    try:
        log.append("try")
        if mode == "return":
            return "from-try"
        if mode == "raise":
            raise ValueError("x")
        log.append("body-end")
    except ValueError:
        log.append("except")
        return "from-except"
    else:
        log.append("else")
        return "from-else"
    finally:
        log.append("finally")
for m in ["return", "raise", "normal"]:
    log.clear()
    print(m, f(m), log)

def override():
    try:
        return 1
    finally:
        return 2
def swallow():
    try:
        raise KeyError("k")
    finally:
        return "swallowed"
print(override(), swallow())

def loop_finally():
    out = []
    for i in range(5):
        try:
            if i == 1:
                continue
            if i == 3:
                break
            out.append(i)
        finally:
            out.append("f%d" % i)
    return out
print(loop_finally())

def nested():
    out = []
    try:
        try:
            out.append(1)
            raise TypeError
        finally:
            out.append(2)
    except TypeError:
        out.append(3)
    finally:
        out.append(4)
    return out
print(nested())

def while_finally():
    n = 0
    out = []
    while True:
        try:
            n += 1
            if n > 3:
                return out
        finally:
            out.append(n)
print(while_finally())

def deep_return():
    for i in range(3):
        for j in range(3):
            try:
                try:
                    if i == 1 and j == 1:
                        return (i, j)
                finally:
                    log.append(("inner", i, j))
            finally:
                log.append(("outer", i, j))
log.clear()
print(deep_return(), log[-2:], len(log))

def gen_count():
    c = 0
    try:
        for i in range(10):
            try:
                if i % 2:
                    continue
                c += i
            finally:
                c += 100
    finally:
        c += 1000
    return c
print(gen_count())
