#!/usr/bin/env python3
"""Writes the seed corpus of both fuzz targets into fuzz/corpus/<target>/.

Each seed spells out one call in the byte layout that fuzz_case.cpp reads
(a zero byte always selects the default, so seeds stay short). Deterministic:
running it twice writes the same files.
"""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(20261215)


def real(v):
    """Byte of a moderate data value v in [-4, 7.9375], on the 1/16 grid."""
    b = int(round(64 + 16 * v))
    assert 0 <= b < 0xC0, v
    return b


def special(index):
    """Byte selecting entry `index` of the hostile value table."""
    return 0xC0 + index


def option_special(index):
    """Option selector byte for entry `index` of the hostile value table."""
    return index if index > 0 else 40


def dense_values(n, p):
    return [real(rng.uniform(-2, 2)) for _ in range(n * p)]


def csc_columns(n, p, density=0.5):
    out = []
    for _ in range(p):
        mask = sum(1 << i for i in range(n) if rng.random() < density)
        out += [mask & 0xFF, mask >> 8]
        out += [real(rng.uniform(-2, 2)) for i in range(n) if mask & (1 << i)]
    return out


def call(n=10, p=3, entry=0, dims=0, intercept=0, penalize=0, family=0, options=None,
         family_options=None, matrix="dense", matrix_lie=0, lie_where=0, y=None, beta0=None,
         krylov=None, stop=None, for_inference=False, values=None):
    """The bytes of read_inputs(); options etc. are lists of raw bytes."""
    b = [] if for_inference else [entry]
    b += [n - 1, p, dims, intercept, penalize, family]
    b += [0] if options is None else [1] + options
    b += [0] if family_options is None else family_options
    if matrix == "dense":
        b += [0] + (dense_values(n, p) if values is None else values) + [matrix_lie]
    else:
        b += [0xA0] + csc_columns(n, p) + [matrix_lie, lie_where]
    b += [0] + [real(rng.uniform(-3, 3)) for _ in range(n)] if y is None else y
    b += [0] if beta0 is None else [1] + beta0
    b += [0] if krylov is None else krylov
    b += [0] if stop is None else stop
    return b


def fit_request(trace_kind=7, capacity=0, dispersion=0, message=0, repeat=1):
    return [trace_kind, capacity, dispersion, message, repeat]


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


def fit_seeds():
    for family in range(14):
        write("fit", f"family_{family:02d}_dense", call(family=family) + fit_request())
        write("fit", f"family_{family:02d}_csc", call(family=family, matrix="csc") + fit_request())
    for solver in range(8):
        for family in (0, 1, 3):
            write("fit", f"solver_{solver}_family_{family}",
                  call(family=family, krylov=[solver + 1, 0, 0, 0]) + fit_request())
    for entry in range(8):
        write("fit", f"entry_{entry}", call(entry=entry, family=3, stop=[1]) + fit_request())
    for lie in range(6, 16):
        for where in (0x00, 0x93, 0x25):
            write("fit", f"csc_lie_{lie}_{where:02x}",
                  call(matrix="csc", matrix_lie=lie, lie_where=where) + fit_request())
    for dims in range(10, 16):
        write("fit", f"dims_lie_{dims}", call(dims=dims) + fit_request())
    write("fit", "dense_values_null", call(matrix_lie=7) + fit_request())
    write("fit", "intercept_only", call(p=0, family=1) + fit_request())
    write("fit", "intercept_only_csc", call(p=0, family=3, matrix="csc") + fit_request())
    write("fit", "one_row", call(n=1, p=1, family=0) + fit_request())
    write("fit", "no_intercept", call(intercept=1, family=4) + fit_request())
    write("fit", "ridge_nesterov_off",
          call(family=5, options=[5, 0, 0, 0, 0, option_special(25), 0, 0, 0, 0, 0, 0])
          + fit_request())
    write("fit", "binomial_trials",
          call(family=13, family_options=[1, 2] + [1 + rng.randrange(12) for _ in range(10)])
          + fit_request())
    write("fit", "binomial_one_trial", call(family=13, family_options=[1, 1, 5]) + fit_request())
    write("fit", "hostile_y", call(family=0, y=[1] + [special(k) for k in range(10)])
          + fit_request())
    write("fit", "hostile_x",
          call(family=1, n=8, p=2, values=[special(k) for k in range(16)]) + fit_request())
    write("fit", "small_message", call(family=0, dims=10) + fit_request(message=8))
    write("fit", "zero_message", call(family=0, dims=10) + fit_request(message=100))
    write("fit", "short_trace", call(family=1) + fit_request(capacity=1))
    write("fit", "stop_fields",
          call(family=9, stop=[2, 0, 0, option_special(0), option_special(3),
                                  option_special(1)]) + fit_request())
    write("fit", "empty", [])


def infer_seeds():
    def tail(coef_from_fit=True, cov_type=0, dispersion=0, message=0, repeat=1, coef=()):
        return ([0] if coef_from_fit else [1] + list(coef)) + [cov_type, dispersion, message,
                                                               repeat]

    for family in range(14):
        for cov in (0, 6, 7):  # automatic, model (1 + 5), sandwich (2 + 5)
            write("infer", f"family_{family:02d}_cov_{cov}",
                  call(family=family, for_inference=True) + tail(cov_type=cov))
        write("infer", f"family_{family:02d}_csc",
              call(family=family, matrix="csc", for_inference=True) + tail())
    write("infer", "fixed_dispersion", call(family=3, for_inference=True)
          + tail(cov_type=6, dispersion=option_special(24)))
    write("infer", "ridge", call(family=0, options=[0, 0, 0, 0, 0, option_special(25)] + [0] * 6,
                                 for_inference=True) + tail())
    write("infer", "given_coef", call(family=1, p=2, for_inference=True)
          + tail(coef_from_fit=False, coef=[real(0.5)] * 3))
    write("infer", "intercept_only", call(p=0, family=0, for_inference=True) + tail())
    write("infer", "n_equals_k", call(n=4, p=3, family=0, for_inference=True) + tail())
    write("infer", "separated", call(n=6, p=1, family=1, for_inference=True) + tail())
    for lie in range(6, 16):
        write("infer", f"csc_lie_{lie}",
              call(matrix="csc", matrix_lie=lie, lie_where=0x93, for_inference=True) + tail())
    for dims in range(10, 16):
        write("infer", f"dims_lie_{dims}", call(dims=dims, for_inference=True) + tail())
    write("infer", "empty", [])


if __name__ == "__main__":
    fit_seeds()
    infer_seeds()
