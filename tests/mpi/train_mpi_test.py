"""tavrix-train-mpi end to end: the model it writes with 1, 2 and 4 processes
against tavrix-train's on the same file, repeat runs byte for byte, and a bad
line in one process's share reported as tavrix-train reports it, and label
codings that differ between processes' shares refused.

The solvers compared here take the same steps on one or several processes; the
spectral solver's truncated inner solve may take one inner iteration more or
less when the sums round differently, and the command line's fixed absolute
gradient stop (1e-7) then leaves differences near 1e-7, so it is compared at
tight tolerances in the library's own test instead."""
import argparse
import os
import random
import subprocess
import sys
import tempfile

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def coefficients(path):
    with open(path) as f:
        text = f.read()
    header, _, body = text.partition("\n\n")
    rows = [line.split("\t") for line in body.splitlines() if line]
    return header, [(name, float(value)) for name, value in rows]


def write_svmlight(path, n, p, seed):
    rng = random.Random(seed)
    lines = ["# a comment line carries no row"]
    for i in range(n):
        features = sorted(rng.sample(range(1, p), 4))
        # The largest index appears only near the end, in the last process's share.
        if i == n - 3:
            features.append(p)
        pairs = " ".join("%d:%.6g" % (j, rng.gauss(0, 1)) for j in features)
        label = "+1" if rng.random() < 0.5 else "-1"
        lines.append("%s %s" % (label, pairs))
        if i == n // 2:
            lines.append("")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return lines


def write_csv(path, n, seed):
    rng = random.Random(seed)
    lines = ["y,a,b,c"]
    for _ in range(n):
        a, b, c = (rng.gauss(0, 1) for _ in range(3))
        lines.append("%.6g,%.6g,%.6g,%.6g" % (1 + a - 0.5 * c + rng.gauss(0, 1), a, b, c))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--train", required=True)
    parser.add_argument("--train-mpi", required=True)
    parser.add_argument("--mpirun", required=True)
    args = parser.parse_args()
    mpirun = [args.mpirun, "--oversubscribe", "--allow-run-as-root", "-np"]

    def train(*argv):
        return subprocess.run([args.train, *argv], capture_output=True, text=True, timeout=120)

    def train_mpi(k, *argv):
        return subprocess.run(mpirun + [str(k), args.train_mpi, *argv], capture_output=True,
                              text=True, timeout=120)

    with tempfile.TemporaryDirectory() as tmp:
        svm = os.path.join(tmp, "data.svm")
        svm_lines = write_svmlight(svm, 400, 30, 1)
        csv = os.path.join(tmp, "data.csv")
        csv_lines = write_csv(csv, 300, 2)

        cases = [
            ("svmlight auto", svm, []),
            ("svmlight cholesky", svm, ["--solver", "cholesky"]),
            ("svmlight cholesky poisson", svm, ["--solver", "cholesky", "--family", "poisson"]),
            ("csv auto", csv, ["--response", "y"]),
            ("csv cg no intercept", csv, ["--solver", "cg", "--no-intercept"]),
        ]
        for name, data, options in cases:
            if "poisson" in name:
                # Counts for the Poisson case: the labels' coding as 0/1.
                counts = os.path.join(tmp, "counts.svm")
                with open(svm) as f, open(counts, "w") as out:
                    out.write(f.read().replace("-1 ", "0 ").replace("+1 ", "2 "))
                data = counts
            reference = os.path.join(tmp, "reference.model")
            r = train(*options, data, reference)
            check(r.returncode == 0, "%s: tavrix-train failed: %s" % (name, r.stderr))
            if r.returncode != 0:
                continue
            ref_header, ref = coefficients(reference)
            for k in (1, 2, 4):
                model = os.path.join(tmp, "np%d.model" % k)
                r = train_mpi(k, *options, data, model)
                check(r.returncode == 0, "%s np %d: failed: %s" % (name, k, r.stderr))
                if r.returncode != 0:
                    continue
                header, got = coefficients(model)
                check([n for n, _ in got] == [n for n, _ in ref], "%s np %d: names" % (name, k))
                scale = max(1.0, max(abs(v) for _, v in ref))
                worst = max(abs(a - b) for (_, a), (_, b) in zip(got, ref))
                check(worst <= 1e-10 * scale, "%s np %d: coefficients differ by %g" % (name, k, worst))
                for key in ("family", "ridge", "intercept", "observations", "inner solver"):
                    mine = [l for l in header.splitlines() if l.startswith(key + ":")]
                    theirs = [l for l in ref_header.splitlines() if l.startswith(key + ":")]
                    check(mine == theirs, "%s np %d: header %s: %s vs %s" % (name, k, key, mine, theirs))
            again = os.path.join(tmp, "again.model")
            train_mpi(2, *options, data, again)
            with open(os.path.join(tmp, "np2.model"), "rb") as a, open(again, "rb") as b:
                check(a.read() == b.read(), "%s: np 2 repeat differs" % name)

        # A bad line in the last process's share: the message of tavrix-train, no model.
        bad_cases = [
            ("svmlight", svm, svm_lines, len(svm_lines) - 2, "+1 3:0.5 2:0.1"),
            ("csv", csv, csv_lines, len(csv_lines) - 5, "1.0,2.0,oops,3.0"),
            ("svmlight first line", svm, svm_lines, 1, "+1 7:abc"),
        ]
        for name, source, lines, index, text in bad_cases:
            bad = os.path.join(tmp, "bad" + os.path.splitext(source)[1])
            broken = list(lines)
            broken[index] = text
            with open(bad, "w") as f:
                f.write("\n".join(broken) + "\n")
            r = train(bad, os.path.join(tmp, "single.model"))
            check(r.returncode == 1, "%s: tavrix-train accepted the bad line" % name)
            expected = r.stderr.strip()
            check(expected.startswith("%s:%d:" % (bad, index + 1)), "%s: reference %s" % (name, expected))
            for k in (2, 4):
                model = os.path.join(tmp, "bad_np%d.model" % k)
                r = train_mpi(k, bad, model)
                check(r.returncode == 1, "%s np %d: status %d" % (name, k, r.returncode))
                # Printed once, by rank 0; mpirun adds its own lines after it.
                lines = r.stderr.strip().splitlines()
                check(lines[:1] == [expected] and r.stderr.count(expected) == 1,
                      "%s np %d: message %r, expected %r" % (name, k, r.stderr, expected))
                check(not os.path.exists(model), "%s np %d: a model was written" % (name, k))

        # -1/+1 labels in the first 40 % of the lines, 0/1 in the last 40 %, only
        # +1 (valid in both) between them: every process's share is consistent
        # with 2 or 4 processes, so only their combination can tell.
        mixed = os.path.join(tmp, "mixed.svm")
        relabelled = []
        for i, line in enumerate(svm_lines):
            where = i / len(svm_lines)
            if 0.4 <= where < 0.6 and line.startswith("-1 "):
                line = "+1 " + line[3:]
            elif where >= 0.6 and line.startswith("-1 "):
                line = "0 " + line[3:]
            relabelled.append(line)
        with open(mixed, "w") as f:
            f.write("\n".join(relabelled) + "\n")
        r = train(mixed, os.path.join(tmp, "mixed.model"))
        check(r.returncode == 1 and "mixes the codings" in r.stderr, "mixed: tavrix-train: %s" % r.stderr)
        for k in (2, 4):
            model = os.path.join(tmp, "mixed_np%d.model" % k)
            r = train_mpi(k, mixed, model)
            check(r.returncode == 1 and "mix the codings 0/1 and -1/+1" in r.stderr,
                  "mixed np %d: %d %s" % (k, r.returncode, r.stderr))
            check(not os.path.exists(model), "mixed np %d: a model was written" % k)

        # Solvers over observations are refused on every process alike.
        r = train_mpi(2, "--solver", "lsqr", svm, os.path.join(tmp, "lsqr.model"))
        check(r.returncode == 1 and "solver not supported across processes" in r.stderr,
              "lsqr: %d %s" % (r.returncode, r.stderr))

    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
