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
class Parser:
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
            return ("assign", name, self.expr())
        return self.expr()
    def expr(self):
        node = self.term()
        while self.peek() in (("op", "+"), ("op", "-")):
            op = self.take()[1]
            node = (op, node, self.term())
        return node
    def term(self):
        node = self.factor()
        while self.peek() in (("op", "*"), ("op", "//"), ("op", "%")):
            op = self.take()[1]
            node = (op, node, self.factor())
        return node
    def factor(self):
        if self.peek() == ("op", "-"):
            self.take()
            return ("neg", self.factor())
        base = self.atom()
        if self.peek() == ("op", "**"):
            self.take()
            return ("**", base, self.factor())
        return base
    def atom(self):
        kind, value = self.peek()
        if kind == "num":
            self.take()
            return ("num", value)
        if kind == "name":
            self.take()
            if self.peek() == ("op", "("):
                self.take()
                args = []
                if self.peek() != ("op", ")"):
                    args.append(self.expr())
                    while self.peek() == ("op", ","):
                        self.take()
                        args.append(self.expr())
                self.take("op", ")")
                return ("call", value, args)
            return ("var", value)
        if (kind, value) == ("op", "("):
            self.take()
            node = self.expr()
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
for line in ["1 + 2 * 3", "(1 + 2) * 3", "2 ** 3 ** 2", "-2 ** 2", "x = 7 // 2", "y = x * -x", "x % 3 - y",
             "max(1, x, y, 10)", "gcd(2**40 - 1, 3**20 - 1)", "abs(y) // 0", "2 ** 100 // 3 ** 20",
             "z + 1", "1 +", "3 $ 4", "foo(1)", "((((5))))", "min(4, max(2, 9), 7) * -(1 - 5)", "-x + -y"]:
    try:
        tree = Parser(tokenize(line)).statement()
        print("%-34s = %s" % (line, evaluate(tree, env)))
    except CalcError as e:
        print("%-34s ! %s" % (line, e.args[0]))
print(sorted(env.items()))
