"""Ridge path and cross-validation in the peer comparison: runs bench/path_cv.R
(tavrix.path against one fit at its smallest ridge, cv.tavrix against
cv.glmnet(alpha = 0) with the same folds and lambdas) a few times on the
text-like sparse logistic problem, once more with the accuracy checks against
tightly converged fits, and stores the figures in <data>/<size>/path-cv.json,
from which report.py writes its section.

    R_LIBS=<library with Tavrix> /usr/bin/python3 path_cv.py --size full [--repeats 3]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from common import DATA_ROOT, load_json, save_json

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "path_cv.R")
# Figures of path_cv.R that are not numbers (a commit such as 1e40141 would parse as one).
TEXT_KEYS = {"commit", "load_start", "load_after_cv", "load_end", "glmnet_version",
             "ridge_min_same", "cv_thread_difference"}


def results_path(size):
    return os.path.join(DATA_ROOT, size, "path-cv.json")


def run_script(size, nridge, nfolds, peers, threads):
    """One run of path_cv.R; its figures as a dict (numbers where they parse)."""
    with tempfile.NamedTemporaryFile("r", suffix=".tsv") as out:
        env = dict(os.environ, PATH_CV_RESULTS=out.name)
        # The benchmark measures OpenBLAS's own choice of kernels, as users get it.
        for key in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
            env.pop(key, None)
        cmd = ["Rscript", SCRIPT, size, str(nridge), str(nfolds), peers, threads]
        done = subprocess.run(cmd, env=env, capture_output=True, text=True)
        sys.stdout.write(done.stdout)
        if done.returncode != 0:
            sys.stderr.write(done.stderr)
            raise SystemExit(f"path_cv.R failed ({done.returncode})")
        figures = {}
        for line in open(out.name):
            key, _, value = line.rstrip("\n").partition("\t")
            if key in TEXT_KEYS:
                figures[key] = value
            else:
                figures[key] = float(value)
        return figures


def median(runs, key):
    values = [r[key] for r in runs if isinstance(r.get(key), float)]
    return statistics.median(values) if values else None


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def fmt(x, spec):
    return "–" if x is None else format(x, spec)


def section(size):
    """Markdown section of the stored runs, or an empty string when there are none."""
    path = results_path(size)
    if not os.path.exists(path):
        return ""
    stored = load_json(path)
    runs, check = stored["runs"], stored.get("check", {})
    first = runs[0]
    m = {key: median(runs, key) for key in first}
    lines = [
        "### Ridge path and cross-validation\n",
        f"`bench/peers/path_cv.py` ({stored['date']}, commit {first.get('commit', '?')}, "
        f"load average at the runs' starts {', '.join(r['load_start'].split()[0] for r in runs)}): "
        f"`bench/path_cv.R` on sparse_text (n = {first['n']:.0f}, p = {first['p']:.0f}, "
        f"{first['nnz']:.0f} stored entries), binomial, {first['nridge']:.0f} ridge values from "
        f"R's default sequence, {first['nfolds']:.0f} folds (one fixed `foldid` for both "
        f"tools, `lambda = ridge / n`), glmnet {first.get('glmnet_version', '?')}. Median of "
        f"{len(runs)} runs, wall and processor seconds; `threads` as users get it (NULL: "
        "OpenMP's count), cv.glmnet at its defaults (serial).\n",
        "| measure | Tavrix wall / cpu s | against | wall / cpu s | ratio wall / cpu | target |",
        "|---|---|---|---|---|---|",
    ]

    def row(label, key, against_label, against_key, target):
        lines.append(
            f"| {label} | {fmt(m.get(key + '_wall'), '.2f')} / {fmt(m.get(key + '_cpu'), '.2f')} "
            f"| {against_label} | {fmt(m.get(against_key + '_wall'), '.2f')} / "
            f"{fmt(m.get(against_key + '_cpu'), '.2f')} "
            f"| {fmt(ratio(m.get(key + '_wall'), m.get(against_key + '_wall')), '.2f')} / "
            f"{fmt(ratio(m.get(key + '_cpu'), m.get(against_key + '_cpu')), '.2f')} | {target} |")

    row("`tavrix.path()`, whole path", "path", "`tavrix.fit()` at the smallest ridge",
        "one_fit", "≤ 4")
    row("`tavrix.path()`, whole path", "path", "one value at the smallest ridge, gap rule",
        "one_gap", "")
    row("`cv.tavrix()`", "cv_threads_default", "`cv.glmnet(alpha = 0)`", "cv_glmnet", "≤ 0.2")
    if "cv_threads_1_wall" in m:
        row("`cv.tavrix(threads = 1)` (first run only)", "cv_threads_1", "`cv.glmnet(alpha = 0)`",
            "cv_glmnet", "")
    lines.append("")
    lines.append(
        f"Path iterations {fmt(m.get('path_outer'), '.0f')} outer / "
        f"{fmt(m.get('path_inner'), '.0f')} inner, {fmt(m.get('path_converged'), '.0f')} of "
        f"{first['nridge']:.0f} values converged. Accuracy: CV curve against cv.glmnet's, "
        f"largest relative difference {fmt(median(runs, 'cv_glmnet_max'), '.1e')} (target "
        f"1e-5), the same ridge.min in "
        f"{sum(1 for r in runs if r.get('ridge_min_same') == 'TRUE')} of {len(runs)} runs"
        + ("; every thread count gave the same curve" if not any(
            "cv_thread_difference" in r for r in runs) else "; THREAD COUNTS DIFFERED"))
    if check:
        lines[-1] += (
            f". Against tightly converged fits (one run, load average "
            f"{check['load_start'].split()[0]}): largest relative gap of a path value "
            f"{fmt(check.get('path_gap_max'), '.1e')} (target 1e-8), CV curve "
            f"{fmt(check.get('cv_tight_max'), '.1e')} (target 1e-4)")
    lines[-1] += ".\n"
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--size", default="small", choices=["small", "full"])
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--nridge", type=int, default=50)
    ap.add_argument("--nfolds", type=int, default=10)
    ap.add_argument("--no-check", action="store_true",
                    help="skip the run against tightly converged fits")
    args = ap.parse_args()
    runs = []
    for k in range(args.repeats):
        print(f"path_cv: timed run {k + 1} of {args.repeats}", flush=True)
        runs.append(run_script(args.size, args.nridge, args.nfolds, "glmnet", "1,default"
                               if k == 0 else "default"))
    stored = {"date": time.strftime("%Y-%m-%d %H:%M %Z"), "runs": runs}
    if not args.no_check:
        print("path_cv: accuracy run", flush=True)
        stored["check"] = run_script(args.size, args.nridge, args.nfolds, "check", "default")
    save_json(results_path(args.size), stored)
    print(section(args.size))


if __name__ == "__main__":
    main()
