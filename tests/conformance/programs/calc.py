# A tokenizer, a recursive-descent parser and an evaluator for integer expressions
# with variables, function calls and error reporting.
class CalcError(Exception):
    pass
def tokenize(text):
    toks, i = [], 0
    while i < len(text):
        c = text[i]
        if c.isspace():
            i += 1
        elif c.isdigit():
            j = i
            while j < len(text) and text[j].isdigit():
                j += 1
            toks.append(("num", int(text[i:j])))
            i = j
        elif c.isalpha() or c == "_":
            j = i
            while j < len(text) and (text[j].isalpha() or text[j].isdigit() or text[j] == "_"):
                j += 1
            toks.append(("name", text[i:j]))
            i = j
        elif text.startswith("**", i) or text.startswith("//", i):
            toks.append(("op", text[i:i + 2]))
            i += 2
        elif c in "+-*/%(),=":
            toks.append(("op", c))
            i += 1
        else:
            raise CalcError("bad character %r at %d" % (c, i))
    toks.append(("end", None))
    return toks
BINARY = {"+": (1, "left"), "-": (1, "left"), "*": (2, "left"), "//": (2, "left"), "%": (2, "left"),
          "**": (4, "right")}
class Parser:
    """Precedence climbing: one level of recursion per operand, not per grammar rule."""
    def __init__(self, toks):
        self.toks, self.pos = toks, 0
    def peek(self):
        return self.toks[self.pos]
    def take(self, kind=None, value=None):
        tok = self.toks[self.pos]
        if (kind and tok[0] != kind) or (value is not None and tok[1] != value):
            raise CalcError("expected %s %s, got %s %s" % (kind, value, tok[0], tok[1]))
        self.pos += 1
        return tok
    def statement(self):
        if self.peek()[0] == "name" and self.toks[self.pos + 1] == ("op", "="):
            name = self.take("name")[1]
            self.take("op", "=")
            node = ("assign", name, self.expr(0))
        else:
            node = self.expr(0)
        self.take("end")
        return node
    def expr(self, min_prec):
        node = self.unary()
        while True:
            kind, op = self.peek()
            if kind != "op" or op not in BINARY or BINARY[op][0] < min_prec:
                return node
            prec, assoc = BINARY[op]
            self.take()
            node = (op, node, self.expr(prec + 1 if assoc == "left" else prec))
    def unary(self):
        if self.peek() == ("op", "-"):
            self.take()
            return ("neg", self.expr(3))
        kind, value = self.peek()
        if kind == "num":
            self.take()
            return ("num", value)
        if kind == "name":
            self.take()
            if self.peek() != ("op", "("):
                return ("var", value)
            self.take()
            args = []
            while self.peek() != ("op", ")"):
                if args:
                    self.take("op", ",")
                args.append(self.expr(0))
            self.take("op", ")")
            return ("call", value, args)
        if (kind, value) == ("op", "("):
            self.take()
            node = self.expr(0)
            self.take("op", ")")
            return node
        raise CalcError("unexpected %s %s" % (kind, value))
FUNCS = {"max": max, "min": min, "abs": abs, "gcd": None}
def gcd(a, b):
    while b:
        a, b = b, a % b
    return abs(a)
FUNCS["gcd"] = gcd
def evaluate(node, env):
    kind = node[0]
    if kind == "num":
        return node[1]
    if kind == "var":
        if node[1] not in env:
            raise CalcError("undefined " + node[1])
        return env[node[1]]
    if kind == "assign":
        env[node[1]] = evaluate(node[2], env)
        return env[node[1]]
    if kind == "neg":
        return -evaluate(node[1], env)
    if kind == "call":
        fn = FUNCS.get(node[1])
        if fn is None:
            raise CalcError("no function " + node[1])
        return fn(*[evaluate(a, env) for a in node[2]])
    a, b = evaluate(node[1], env), evaluate(node[2], env)
    if kind == "+":
        return a + b
    if kind == "-":
        return a - b
    if kind == "*":
        return a * b
    if kind == "**":
        return a ** b
    try:
        return a // b if kind == "//" else a % b
    except ZeroDivisionError:
        raise CalcError("division by zero")
env = {}
LINES = """1 + 2 * 3
(1 + 2) * 3
2 ** 3 ** 2
-2 ** 2
x = 7 // 2
y = x * -x
x % 3 - y
max(1, x, y, 10)
gcd(2**40 - 1, 3**20 - 1)
abs(y) // 0
2 ** 100 // 3 ** 20
z + 1
1 +
3 $ 4
foo(1)
((5))
min(4, max(2, 9), 7) * -(1 - 5)
-x + -y
10 - 3 - 2
2 * (3
1 2"""
for line in LINES.splitlines():
    try:
        tree = Parser(tokenize(line)).statement()
        print("%-34s = %s" % (line, evaluate(tree, env)))
    except CalcError as e:
        print("%-34s ! %s" % (line, e.args[0]))
print(sorted(env.items()))
