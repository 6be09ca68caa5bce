# Float Mandelbrot: escape counts on a grid. The check line is robust to single
# precision: it counts points that escape within a few iterations, far from the
# set's boundary, where rounding cannot change the outcome.
def escape(cr, ci, limit):
    zr = zi = 0.0
    for n in range(limit):
        zr2 = zr * zr
        zi2 = zi * zi
        if zr2 + zi2 > 4.0:
            return n
        zi = 2.0 * zr * zi + ci
        zr = zr2 - zi2 + cr
    return limit
w, h, limit = 600, 400, 60
early = inside = 0
total = 0
for y in range(h):
    ci = -1.25 + 2.5 * y / h
    for x in range(w):
        cr = -2.25 + 3.0 * x / w
        n = escape(cr, ci, limit)
        total += n
        if n <= 3:
            early += 1
print("mandelbrot", early, w * h)
