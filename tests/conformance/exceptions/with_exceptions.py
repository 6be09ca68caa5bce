# Context managers and exceptions: what __exit__ sees, suppression, exceptions from
# __enter__ and __exit__, nesting order.
log = []
class CM:
    def __init__(self, name, suppress=False, fail_enter=False, fail_exit=False):
        self.name, self.suppress, self.fail_enter, self.fail_exit = name, suppress, fail_enter, fail_exit
    def __enter__(self):
        log.append("enter " + self.name)
        if self.fail_enter:
            raise RuntimeError("enter " + self.name)
        return self
    def __exit__(self, et, ev, tb):
        log.append("exit %s %s" % (self.name, et.__name__ if et else "-"))
        if self.fail_exit:
            raise KeyError("exit " + self.name)
        return self.suppress
def run(fn):
    log.clear()
    try:
        fn()
        log.append("no exception")
    except Exception as e:
        log.append("raised %s %s" % (type(e).__name__, e.args))
    print(log)
def t1():
    with CM("a"), CM("b"):
        log.append("body")
def t2():
    with CM("a"), CM("b", suppress=True):
        raise ValueError("v")
def t3():
    with CM("a"), CM("b", fail_enter=True):
        log.append("not reached")
def t4():
    with CM("a", suppress=True), CM("b", fail_exit=True):
        log.append("body")
def t5():
    with CM("a", fail_exit=True):
        raise ValueError("original")
def t6():
    with CM("outer"):
        with CM("inner", suppress=True):
            raise TypeError("t")
        log.append("after inner")
def t7():
    for i in range(3):
        with CM(str(i)):
            if i == 1:
                break
def t8():
    def inner():
        with CM("r"):
            return "value"
    log.append(inner())
for t in [t1, t2, t3, t4, t5, t6, t7, t8]:
    run(t)
