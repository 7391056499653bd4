#!/usr/bin/python3
"""Writes certified_data.h: the linear-regression reference problems, their
certified coefficients and standard errors (exact rational least squares,
square roots to 40 digits), and the digits R's lm reaches on each.

Run from this directory with /usr/bin/python3 (R's Rscript on PATH)."""
import csv
import io
import subprocess
from decimal import Decimal, getcontext
from fractions import Fraction as F

getcontext().prec = 40


def dec(f):
    return Decimal(f.numerator) / Decimal(f.denominator)


def exact_least_squares(rows, y):
    """Coefficients and standard errors of the exact fit (Gauss-Jordan on X'X)."""
    p, n = len(rows[0]), len(rows)
    m = [[sum(r[i] * r[j] for r in rows) for j in range(p)] + [F(int(i == j)) for j in range(p)]
         for i in range(p)]
    for c in range(p):
        pivot = next(r for r in range(c, p) if m[r][c] != 0)
        m[c], m[pivot] = m[pivot], m[c]
        m[c] = [v / m[c][c] for v in m[c]]
        for r in range(p):
            if r != c and m[r][c] != 0:
                f = m[r][c]
                m[r] = [a - f * b for a, b in zip(m[r], m[c])]
    inverse = [row[p:] for row in m]
    xty = [sum(r[i] * v for r, v in zip(rows, y)) for i in range(p)]
    beta = [sum(inverse[i][j] * xty[j] for j in range(p)) for i in range(p)]
    rss = sum((v - sum(b * x for b, x in zip(beta, r))) ** 2 for r, v in zip(rows, y))
    s2 = rss / (n - p)
    se = [dec(s2 * inverse[i][i]).sqrt() for i in range(p)]
    return [dec(b) for b in beta], se


def longley():
    text = subprocess.run(["Rscript", "-e", "write.csv(datasets::longley, row.names=FALSE)"],
                          check=True, capture_output=True, text=True).stdout
    # R's copy rescales GNP, Population and Employed to thousands and the two
    # labour columns to tenths; the NIST units are integers.
    scale = {"GNP.deflator": 1, "GNP": 1000, "Unemployed": 10, "Armed.Forces": 10,
             "Population": 1000, "Year": 1}
    cols, y = [[] for _ in scale], []
    for r in csv.DictReader(io.StringIO(text)):
        for c, (k, s) in zip(cols, scale.items()):
            c.append(Decimal(r[k]) * s)
        y.append(Decimal(r["Employed"]) * 1000)
    return cols, y


def wampler_x():
    return [Decimal(x) for x in range(21)]


def filip_like():
    """82 points of Filip's character (not its data): x in [-8.8, -3.1] to nine
    decimals, y a smooth curve plus noise to four decimals, from a fixed LCG."""
    state = 20260101
    xs, ys = [], []
    for i in range(82):
        state = (6364136223846793005 * state + 1442695040888963407) % 2 ** 64
        u = (state >> 11) / 2 ** 53
        state = (6364136223846793005 * state + 1442695040888963407) % 2 ** 64
        v = (state >> 11) / 2 ** 53
        x = Decimal(-8.8 + 5.7 * u).quantize(Decimal("1e-9"))
        xf = float(x)
        curve = 0.84 + 0.06 * (xf + 6.0) / 3.0 - 0.05 * ((xf + 6.0) / 3.0) ** 2 \
            + 0.03 * ((xf + 6.0) / 3.0) ** 3
        ys.append(Decimal(curve + 0.004 * (v - 0.5)).quantize(Decimal("1e-4")))
        xs.append(x)
    return xs, ys


NORRIS_Y = """0.1 338.8 118.1 888.0 9.2 228.1 668.5 998.5 449.1 778.9 559.2 0.3 0.1 778.1 668.8
339.3 448.9 10.8 557.7 228.3 998.0 888.8 119.6 0.3 0.6 557.6 339.3 888.0 998.5 778.9 10.2 117.6
228.9 668.4 449.2 0.2"""
NORRIS_X = """0.2 337.4 118.2 884.6 10.1 226.5 666.3 996.3 448.6 777.0 558.2 0.4 0.6 775.5 666.9
338.0 447.5 11.6 556.0 228.1 995.8 887.6 120.2 0.3 0.3 556.8 339.1 887.2 999.0 779.0 11.1 118.3
229.2 669.1 448.9 0.5"""
PONTIUS_Y = """.11019 .21956 .32949 .43899 .54803 .65694 .76562 .87487 .98292 1.09146 1.20001
1.30822 1.41599 1.52399 1.63194 1.73947 1.84646 1.95392 2.06128 2.16844 .11052 .22018 .32939
.43886 .54798 .65739 .76596 .87474 .98300 1.09150 1.20004 1.30818 1.41613 1.52408 1.63159
1.73965 1.84696 1.95445 2.06177 2.16829"""
WAMPLER3 = """760 -2042 2111 -1684 3888 1858 11379 17560 39287 64382 113159 175108 273291
400186 581243 811568 1121004 1506550 2002767 2611612 3369180"""
WAMPLER4 = """75901 -204794 204863 -204436 253665 -200894 214131 -185192 221249 -138370
315911 -27644 455253 197434 783995 608816 1370781 1303798 2205519 2408860 3444321"""
WAMPLER5 = """7590001 -20479994 20480063 -20479636 25231365 -20476094 20489331 -20460392
18417449 -20413570 20591111 -20302844 18651453 -20077766 21059195 -19666384 26348481
-18971402 22480719 -17866340 10958421"""


def numbers(text):
    return [Decimal(v) for v in text.split()]


def problems():
    """(name, origin, intercept, degree, columns, y); degree > 0: one column x
    expanded to x, x^2, ..., x^degree."""
    out = []
    cols, y = longley()
    out.append(("Longley", "NIST data (R's datasets::longley in NIST units)", True, 0, cols, y))
    out.append(("Norris", "NIST data", True, 0, [numbers(NORRIS_X)], numbers(NORRIS_Y)))
    pontius_x = [Decimal(150000 * (i % 20 + 1)) for i in range(40)]
    out.append(("Pontius", "NIST data", True, 2, [pontius_x], numbers(PONTIUS_Y)))
    out.append(("NoInt1", "NIST data", False, 0, [[Decimal(x) for x in range(60, 71)]],
                [Decimal(x) for x in range(130, 141)]))
    out.append(("NoInt2", "NIST data", False, 0, [numbers("4 5 6")], numbers("3 4 4")))
    xs, ys = filip_like()
    out.append(("Filip*", "same construction as Filip (82 points, degree 10), generated", True, 10,
                [xs], ys))
    w = wampler_x()
    w1 = [1 + sum(x ** k for k in range(1, 6)) for x in w]
    w2 = [1 + sum(x ** k * Decimal(10) ** -k for k in range(1, 6)) for x in w]
    out.append(("Wampler1", "NIST data", True, 5, [w], w1))
    out.append(("Wampler2", "NIST data", True, 5, [w], w2))
    out.append(("Wampler3", "NIST data", True, 5, [w], numbers(WAMPLER3)))
    out.append(("Wampler4", "NIST data", True, 5, [w], numbers(WAMPLER4)))
    out.append(("Wampler5", "NIST data", True, 5, [w], numbers(WAMPLER5)))
    return out


def design_rows(intercept, degree, cols):
    n = len(cols[0])
    rows = []
    for i in range(n):
        r = [F(1)] if intercept else []
        if degree:
            r += [F(cols[0][i]) ** k for k in range(1, degree + 1)]
        else:
            r += [F(c[i]) for c in cols]
        rows.append(r)
    return rows


def lre(est, cert):
    if cert == 0:
        return 15.0 if est == 0 else min(15.0, -float(abs(Decimal(est)).log10()))
    err = abs(Decimal(est) - cert)
    if err == 0:
        return 15.0
    return max(0.0, min(15.0, -float((err / abs(cert)).log10())))


def lm_digits(intercept, degree, cols, y):
    """Smallest coefficient and standard-error LRE of R's lm on the double data."""
    lines = ["y <- c(%s)" % ",".join(str(v) for v in y)]
    if degree:
        lines.append("x <- c(%s)" % ",".join(str(v) for v in cols[0]))
        lines.append("X <- outer(x, 1:%d, `^`)" % degree)
    else:
        lines.append("X <- cbind(%s)" % ",".join("c(%s)" % ",".join(str(v) for v in c)
                                                  for c in cols))
    lines.append("f <- lm(y ~ %sX, tol = 1e-15)" % ("" if intercept else "0 + "))
    lines.append("s <- summary(f)$coefficients")
    lines.append("cat(sprintf('%.17g', s[, 1]), '\\n', sprintf('%.17g', s[, 2]), '\\n')")
    text = subprocess.run(["Rscript", "-e", "; ".join(lines)], check=True, capture_output=True,
                          text=True).stdout.strip().split("\n")
    return [t.split() for t in text]


def c_array(values):
    return "{" + ", ".join(repr(float(v)) for v in values) + "}"


def main():
    parts = ["// Generated by make_fixtures.py; do not edit.",
             "// Certified values: exact rational least squares on the decimal data.",
             "#pragma once", "", "#include <vector>", "", "namespace certified_test {", "",
             "struct Problem {", "  const char* name;", "  const char* origin;",
             "  bool intercept;", "  int degree;  // > 0: the single column x as x, ..., x^degree",
             "  int n;", "  std::vector<std::vector<double>> columns;", "  std::vector<double> y;",
             "  std::vector<double> coef;  // certified, intercept first",
             "  std::vector<double> se;    // certified standard errors",
             "  double lm_coef_lre;        // R's lm on the same doubles (tol 1e-15)",
             "  double lm_se_lre;", "};", "",
             "inline const std::vector<Problem>& problems() {",
             "  static const std::vector<Problem> all = {"]
    for name, origin, intercept, degree, cols, y in problems():
        rows = design_rows(intercept, degree, cols)
        beta, se = exact_least_squares(rows, [F(v) for v in y])
        est = lm_digits(intercept, degree, cols, y)
        if len(est[0]) == len(beta):
            lm_coef = min(lre(e, c) for e, c in zip(est[0], beta))
            lm_se = min(lre(e, c) for e, c in zip(est[1], se)) if any(se) else 15.0
        else:  # lm dropped a column as collinear
            lm_coef = lm_se = 0.0
        parts.append("      {\"%s\", \"%s\", %s, %d, %d," % (name, origin,
                     "true" if intercept else "false", degree, len(y)))
        parts.append("       {%s}," % ", ".join(c_array(c) for c in cols))
        parts.append("       %s," % c_array(y))
        parts.append("       {%s}," % ", ".join("%.20e" % b for b in beta))
        parts.append("       {%s}," % ", ".join("%.20e" % s for s in se))
        parts.append("       %.2f, %.2f}," % (lm_coef, lm_se))
    parts += ["  };", "  return all;", "}", "", "}  // namespace certified_test", ""]
    with open("certified_data.h", "w") as out:
        out.write("\n".join(parts))


if __name__ == "__main__":
    main()
