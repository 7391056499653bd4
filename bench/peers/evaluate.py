"""The one evaluator every tool is judged by: the penalised objective
f(b) = sum_i loss(eta_i, y_i) + ridge/2 * ||b_pen||^2, its gradient, and a
high-accuracy reference optimum per problem, computed once and cached."""

import math
import os
import sys
import time

import numpy as np
import scipy.linalg as sla
import scipy.sparse as sp

from common import dataset_dir, load_json, read_matrix, read_vector, save_json, write_vector

REFERENCE_RELGRAD = 1e-13


class Model:
    """X~ = [1, X] (when an intercept is fitted) with the family's loss."""

    def __init__(self, problem, X, y):
        self.problem = problem
        self.X, self.y = X, y
        self.n, self.p = self.X.shape
        self.u = 1 if problem.intercept else 0
        self.P = self.p + self.u
        self.ridge = problem.ridge
        self.family = problem.family
        self.sparse = sp.issparse(self.X)

    @classmethod
    def load(cls, problem, size):
        d = dataset_dir(size, problem.dataset)
        return cls(problem, read_matrix(os.path.join(d, "X.bin")), read_vector(os.path.join(d, "y.bin")))

    def eta(self, b):
        e = self.X @ b[self.u:]
        return e + b[0] if self.u else e

    def xt(self, r):
        g = self.X.T @ r
        return np.concatenate(([r.sum()], g)) if self.u else g

    def losses(self, eta):
        y = self.y
        if self.family == "logistic":
            return np.logaddexp(0.0, eta) - y * eta
        if self.family == "poisson":
            return np.exp(eta) - y * eta
        return 0.5 * (y - eta) ** 2

    def residual(self, eta):
        """d loss / d eta, and the curvature d2 loss / d eta2."""
        if self.family == "logistic":
            mu = 0.5 * (1.0 + np.tanh(0.5 * eta))
            return mu - self.y, mu * (1.0 - mu)
        if self.family == "poisson":
            mu = np.exp(eta)
            return mu - self.y, mu
        return eta - self.y, np.ones_like(eta)

    def penalty(self, b):
        return 0.5 * self.ridge * float(np.dot(b[self.u:], b[self.u:]))

    def objective(self, b, eta=None):
        eta = self.eta(b) if eta is None else eta
        return math.fsum(self.losses(eta)) + self.penalty(b)

    def gradient(self, b, eta=None):
        eta = self.eta(b) if eta is None else eta
        g = self.xt(self.residual(eta)[0])
        g[self.u:] += self.ridge * b[self.u:]
        return g

    def grad0_norm(self):
        """Denominator of the relative gradient norm: 1 + ||grad f(0)||."""
        return 1.0 + float(np.linalg.norm(self.gradient(np.zeros(self.P))))

    # --- reference solver -------------------------------------------------
    def hessian_dense(self, w):
        """X~^T diag(w) X~ + ridge * mask, accumulated over row blocks to bound memory."""
        H = np.zeros((self.P, self.P))
        step = max(1, 4_000_000 // max(self.p, 1))
        for lo in range(0, self.n, step):
            hi = min(self.n, lo + step)
            B = np.asarray(self.X[lo:hi])
            if self.u:
                B = np.hstack([np.ones((hi - lo, 1)), B])
            H += B.T @ (B * w[lo:hi, None])
        H[np.arange(self.u, self.P), np.arange(self.u, self.P)] += self.ridge
        return H

    def newton_direction_cg(self, w, g, rtol, maxiter):
        """Jacobi-preconditioned CG on H d = -g (sparse X)."""
        Xsq = self.X.multiply(self.X).T @ w
        diag = np.concatenate(([w.sum()], Xsq)) if self.u else Xsq
        diag[self.u:] += self.ridge
        inv = 1.0 / np.maximum(diag, 1e-300)

        def hv(v):
            out = self.xt(w * self.eta(v))
            out[self.u:] += self.ridge * v[self.u:]
            return out

        d = np.zeros(self.P)
        r = -g.copy()
        z = inv * r
        q = z.copy()
        rz = r @ z
        target = rtol * np.linalg.norm(g)
        for _ in range(maxiter):
            hq = hv(q)
            a = rz / (q @ hq)
            d += a * q
            r -= a * hq
            if np.linalg.norm(r) <= target:
                break
            z = inv * r
            rz_new = r @ z
            q = z + (rz_new / rz) * q
            rz = rz_new
        return d

    def solve_reference(self, log=sys.stderr):
        """Damped Newton (Cholesky for dense X, Jacobi-CG for sparse X) to a relative
        gradient of REFERENCE_RELGRAD or until no further decrease is possible."""
        b = np.zeros(self.P)
        if self.u:
            ybar = float(self.y.mean())
            if self.family == "logistic":
                b[0] = math.log(ybar / (1.0 - ybar))
            elif self.family == "poisson":
                b[0] = math.log(max(ybar, 1e-12))
            else:
                b[0] = ybar
        g0n1 = self.grad0_norm()
        eta = self.eta(b)
        f = self.objective(b, eta)
        t0 = time.time()
        for it in range(200):
            g = self.gradient(b, eta)
            rel = np.linalg.norm(g) / g0n1
            print(f"  ref it {it}: f={f!r} relgrad={rel:.3e} ({time.time() - t0:.1f}s)", file=log)
            if rel <= REFERENCE_RELGRAD:
                break
            w = np.maximum(self.residual(eta)[1], 1e-300)
            if self.sparse:
                d = self.newton_direction_cg(w, g, min(0.1, rel ** 0.5) * 1e-2, 20000)
            else:
                d = sla.cho_solve(sla.cho_factor(self.hessian_dense(w)), -g)
            xd = self.eta(d)
            step, accepted = 1.0, False
            for _ in range(60):
                bn, en = b + step * d, eta + step * xd
                fn = self.objective(bn, en)
                # Near the optimum f changes below its rounding: trust a full Newton step.
                slack = 1e-15 * abs(f) if rel < 1e-8 and step == 1.0 else 0.0
                if fn <= f + slack:
                    accepted = True
                    break
                step *= 0.5
            if not accepted or (fn >= f and step < 1.0):
                break
            b, eta, f = bn, en, fn
        g = self.gradient(b, eta)
        return b, f, float(np.linalg.norm(g) / g0n1)


def reference(problem, size, log=sys.stderr):
    """Cached reference optimum: {'f_star', 'relgrad', 'g0n1'}; coefficients in ref_<problem>.bin."""
    d = dataset_dir(size, problem.dataset)
    path = os.path.join(d, f"ref_{problem.name}.json")
    meta = load_json(os.path.join(d, "meta.json"))
    if os.path.exists(path):
        ref = load_json(path)
        if ref.get("params") == meta["params"]:
            return ref
    print(f"reference optimum for {problem.name} ({size})", file=log)
    model = Model.load(problem, size)
    t0 = time.time()
    b, f, rel = model.solve_reference(log)
    write_vector(os.path.join(d, f"ref_{problem.name}.bin"), b)
    ref = {"params": meta["params"], "f_star": f, "relgrad": rel, "g0n1": model.grad0_norm(),
           "seconds": time.time() - t0}
    save_json(path, ref)
    return ref


def assess(model, ref, coef):
    """Objective gap (f - f*)/|f*| and relative gradient norm of one returned solution."""
    if coef is None or coef.size != model.P or not np.all(np.isfinite(coef)):
        return None
    eta = model.eta(coef)
    f = model.objective(coef, eta)
    rel = float(np.linalg.norm(model.gradient(coef, eta)) / ref["g0n1"])
    fs = ref["f_star"]
    return {"f": f, "gap": (f - fs) / abs(fs), "relgrad": rel}
