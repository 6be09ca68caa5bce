# An inventory with orders: classes, properties, dicts (reported in sorted order),
# string formatting of reports, exceptions for invalid operations.
class StockError(Exception):
    def __init__(self, sku, wanted, have):
        super().__init__(sku, wanted, have)
        self.sku, self.wanted, self.have = sku, wanted, have
class Item:
    def __init__(self, sku, name, price_cents, qty=0):
        self.sku, self.name, self.price, self.qty = sku, name, price_cents, qty
    @property
    def value(self):
        return self.price * self.qty
    def __repr__(self):
        return "Item(%r, %d x %d)" % (self.sku, self.qty, self.price)
class Inventory:
    def __init__(self):
        self.items = {}
        self.log = []
    def add(self, sku, name, price, qty):
        if sku in self.items:
            self.items[sku].qty += qty
        else:
            self.items[sku] = Item(sku, name, price, qty)
        self.log.append(("add", sku, qty))
    def take(self, sku, qty):
        item = self.items.get(sku)
        if item is None:
            raise KeyError(sku)
        if item.qty < qty:
            raise StockError(sku, qty, item.qty)
        item.qty -= qty
        self.log.append(("take", sku, qty))
        return item.price * qty
    def total(self):
        return sum(i.value for i in self.items.values())
    def report(self):
        lines = []
        for sku in sorted(self.items):
            i = self.items[sku]
            lines.append("{:<6}{:<12}{:>5}{:>9}".format(sku, i.name, i.qty, money(i.value)))
        lines.append("{:<23}{:>9}".format("TOTAL", money(self.total())))
        return "\n".join(lines)
def money(cents):
    sign = "-" if cents < 0 else ""
    cents = abs(cents)
    return "%s%d.%02d" % (sign, cents // 100, cents % 100)
inv = Inventory()
for sku, name, price, qty in [("A1", "widget", 250, 10), ("B2", "gadget", 1299, 3), ("C3", "doohickey", 5, 400),
                              ("A1", "widget", 250, 5), ("D4", "gizmo", 100000, 1)]:
    inv.add(sku, name, price, qty)
print(inv.report())
orders = [("A1", 4), ("B2", 5), ("Z9", 1), ("C3", 399), ("C3", 2), ("D4", 1)]
revenue = 0
for sku, qty in orders:
    try:
        revenue += inv.take(sku, qty)
        print("sold", qty, sku)
    except StockError as e:
        print("short", e.sku, "wanted", e.wanted, "have", e.have, e.args)
    except KeyError as e:
        print("unknown sku", e.args[0])
print(inv.report())
print("revenue", money(revenue), "log", len(inv.log), inv.log[-1], sorted(inv.items.values(), key=lambda i: i.sku))
by_value = sorted(inv.items.values(), key=lambda i: (-i.value, i.sku))
print([i.sku for i in by_value], money(-1234), money(5))
