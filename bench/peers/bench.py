"""Runs every tool on every problem over its tolerance ladder, each fit in its own
process under /usr/bin/time -v, judges each returned solution with the common
evaluator, picks per accuracy level the fastest setting that reaches it, repeats
that setting and writes the markdown report."""

import argparse
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

from common import DATA_ROOT, PROBLEM_BY_NAME, PROBLEMS, dataset_dir, load_json, save_json
from evaluate import Model, assess, reference
from gen import generate
from report import write_report
from tools import RLIB, TOOL_BY_NAME, TOOLS, read_default

LEVELS = [1e-6, 1e-10]
RUNNING = []  # the fit process of ours in flight, ended with us when we are stopped


def stop_running(signum, frame):
    for proc in RUNNING:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    sys.exit(128 + signum)


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def peak_rss_mb(time_file):
    try:
        with open(time_file) as f:
            for line in f:
                if "Maximum resident set size" in line:
                    return int(line.rsplit(":", 1)[1]) / 1024.0
    except OSError:
        pass
    return None


def run_once(tool, problem, meta, tol, prefix, timeout):
    """One fit in its own process. Returns a record with seconds, rss_mb, status and the
    assessment fields filled later."""
    for ext in (".coef", ".json", ".model", ".time", ".err"):
        if os.path.exists(prefix + ext):
            os.remove(prefix + ext)
    argv = tool.argv(problem, dataset_dir(meta["size"], problem.dataset), tol, prefix)
    env = dict(os.environ, R_LIBS=RLIB)
    rec = {"tool": tool.name, "tol": tol, "status": "ok"}
    t0 = time.perf_counter()
    with open(prefix + ".err", "w") as err:
        proc = subprocess.Popen(["/usr/bin/time", "-v", "-o", prefix + ".time"] + argv,
                                stdout=err, stderr=err, env=env, start_new_session=True)
        RUNNING.append(proc)
        try:
            code = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)  # our own child's process group
            proc.wait()
            rec["status"] = f"timeout after {timeout:.0f} s"
            return rec
        finally:
            RUNNING.remove(proc)
    wall = time.perf_counter() - t0
    rec["rss_mb"] = peak_rss_mb(prefix + ".time")
    if code != 0:
        with open(prefix + ".err") as f:
            tail = f.read().strip().splitlines()[-1:] or ["?"]
        rec["status"] = f"failed ({code}): {tail[0][:160]}"
        return rec
    try:
        coef, info = (tool.read or read_default)(problem, meta, prefix)
    except (OSError, ValueError, KeyError, IndexError) as e:
        rec["status"] = f"unreadable result: {e}"
        return rec
    info.setdefault("seconds", wall)  # the command-line tool reports no fit time of its own
    rec.update(seconds=float(info.pop("seconds")), info=info, coef=coef)
    return rec


def describe(rec):
    if rec["status"] != "ok":
        return rec["status"]
    return f"gap {rec['gap']:.2e} relgrad {rec['relgrad']:.2e} {rec['seconds']:.3f} s"


def judge(model, ref, rec):
    coef = rec.pop("coef", None)
    if rec["status"] != "ok":
        return rec
    a = assess(model, ref, coef)
    if a is None:
        rec["status"] = "non-finite or misshapen coefficients"
    else:
        rec.update(a)
    return rec


def ladder(tool, problem, meta, model, ref, workdir, timeout, budget):
    """Runs the ladder loosest first; stops once the tightest level is reached, a run
    times out (tighter settings would only take longer) or the tool's time budget is spent."""
    runs = []
    spent = 0.0
    for tol in tool.ladder:
        if spent > budget:
            runs.append({"tool": tool.name, "tol": tol, "status": f"not run: {budget:.0f} s "
                         "ladder budget spent", "reps": []})
            break
        rec = first_run(tool, problem, meta, model, ref, workdir, timeout, tol)
        runs.append(rec)
        spent += rec.get("seconds") or timeout
        log(f"    {tool.name} tol={tol:g}: {describe(rec)}")
        if rec["status"].startswith("timeout"):
            break
        if rec["status"] == "ok" and rec["gap"] <= LEVELS[-1]:
            break
        # Two tightenings in a row that bought nothing: another stop rule of the tool rules.
        ok = [r for r in runs if r["status"] == "ok"]
        if len(ok) >= 3 and ok[-1]["f"] >= ok[-3]["f"] - 1e-15 * abs(ok[-3]["f"]):
            break
    return runs


def run_prefix(workdir, tool, tol, rep):
    return os.path.join(workdir, f"{tool.name}-{tol:g}-{rep}")


def first_run(tool, problem, meta, model, ref, workdir, timeout, tol):
    """A setting's first, judged run; its time opens the list of repeats."""
    rec = judge(model, ref, run_once(tool, problem, meta, tol,
                                     run_prefix(workdir, tool, tol, 0), timeout))
    rec["reps"] = [rec.get("seconds")] if rec["status"] == "ok" else []
    return rec


def refine(tool, problem, meta, model, ref, workdir, timeout, runs):
    """One bisection step per level: where the fastest setting reaching a level follows a
    looser one that missed it, the tolerance halfway between them (geometrically) is tried
    as well, so that no tool is judged by where its ladder's steps happen to fall."""
    for level in LEVELS:
        rec = pick(runs, level)
        if rec is None:
            continue
        i = runs.index(rec)
        looser = runs[i - 1] if i > 0 else None
        if looser is None or looser["status"] != "ok" or looser["gap"] <= level:
            continue
        tol = float(f"{math.sqrt(looser['tol'] * rec['tol']):.2g}")
        if tol in (r["tol"] for r in runs):
            continue
        mid = first_run(tool, problem, meta, model, ref, workdir, timeout, tol)
        mid["refined"] = True
        runs.insert(i, mid)
        log(f"    {tool.name} tol={tol:g} (between steps): {describe(mid)}")


def pick(runs, level):
    ok = [r for r in runs if r["status"] == "ok" and r["gap"] <= level]
    return min(ok, key=lambda r: r["seconds"]) if ok else None


def repeat(tool, problem, meta, model, ref, workdir, timeout, rec, repeats, long_run):
    """Brings a picked setting to `repeats` timings; a fit slower than long_run seconds is
    timed once only (its median is then that one run)."""
    if rec["seconds"] > long_run:
        return
    while len(rec["reps"]) < repeats:
        prefix = run_prefix(workdir, tool, rec["tol"], len(rec["reps"]))
        again = judge(model, ref, run_once(tool, problem, meta, rec["tol"], prefix, timeout))
        if again["status"] != "ok":
            rec["status_repeat"] = again["status"]
            break
        rec["reps"].append(again["seconds"])
        if again.get("rss_mb") is not None:
            rec["rss_mb"] = max(rec.get("rss_mb") or 0.0, again["rss_mb"])
        # A fit must be deterministic; the evaluator sees any drift in the result.
        if abs(again["f"] - rec["f"]) > 1e-13 * abs(rec["f"]):
            rec["nondeterministic"] = True


def count_products(tool, problem, meta, rec, workdir, timeout):
    """For a picked setting of the Tavrix C runner, the products with X~ and X~' of the
    same fit, from its untimed twin count_tavrix (built next to it)."""
    prefix = os.path.join(workdir, f"{tool.name}-count")
    argv = tool.argv(problem, dataset_dir(meta["size"], problem.dataset), rec["tol"], prefix)
    if os.path.basename(argv[0]) != "run_tavrix":
        return
    argv[0] = os.path.join(os.path.dirname(argv[0]), "count_tavrix")
    if not os.path.exists(argv[0]):
        return
    try:
        subprocess.run(argv, check=True, timeout=timeout, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        info = load_json(prefix + ".json")
    except (subprocess.SubprocessError, OSError, ValueError) as e:
        log(f"    {tool.name}: product count failed: {e}")
        return
    rec["products"] = [info["products_multiply"], info["products_transposed"]]


def bench_problem(problem, size, tools, repeats, timeout, budget, long_run, results):
    meta = dict(generate(size, problem.dataset), size=size)
    ref = reference(problem, size, log=sys.stderr)
    model = Model.load(problem, size)
    workdir = os.path.join(DATA_ROOT, size, "runs", problem.name)
    os.makedirs(workdir, exist_ok=True)
    # With --merge-tools the tools not run this time keep their stored results.
    kept = results.get(problem.name, {}).get("tools", {})
    entry = {"problem": problem.name, "title": problem.title, "intercept": problem.intercept,
             "meta": meta, "ref": ref, "tools": dict(kept)}
    log(f"== {problem.name} ({size}: n={meta['n']} p={meta['p']} nnz={meta['nnz']})")
    for tool in tools:
        reason = tool.applies(problem, meta)
        if reason:
            entry["tools"][tool.name] = {"skipped": reason}
            continue
        runs = ladder(tool, problem, meta, model, ref, workdir, timeout, budget)
        refine(tool, problem, meta, model, ref, workdir, timeout, runs)
        picked = {}
        for level in LEVELS:
            rec = pick(runs, level)
            if rec is not None:
                repeat(tool, problem, meta, model, ref, workdir, timeout, rec, repeats, long_run)
                if "products" not in rec:
                    count_products(tool, problem, meta, rec, workdir, timeout)
                rec["median"] = statistics.median(rec["reps"])
                picked[repr(level)] = runs.index(rec)
        entry["tools"][tool.name] = {"runs": runs, "picked": picked}
    results[problem.name] = entry
    return entry


def tavrix_baseline(size):
    """Peak RSS of the Tavrix runner on a 400 x 30 problem: what the process costs before X."""
    import numpy as np
    from common import DENSE, Problem, write_matrix, write_vector
    d = dataset_dir(size, "baseline")
    os.makedirs(d, exist_ok=True)
    rng = np.random.default_rng(5)
    write_matrix(os.path.join(d, "X.bin"), DENSE, 400, 30, [rng.normal(size=12000)])
    write_vector(os.path.join(d, "y.bin"), (rng.random(400) < 0.5).astype(float))
    problem = Problem("baseline", "baseline", "logistic", 1.0, True, "baseline")
    rec = run_once(TOOL_BY_NAME["tavrix-c"], problem, {"size": size}, 1e-6,
                   os.path.join(d, "run"), 60)
    return rec.get("rss_mb")


def machine():
    def first(path, key):
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith(key):
                        return line.split(":", 1)[1].strip()
        except OSError:
            return "?"
        return "?"

    def version(cmd):
        try:
            return subprocess.run(cmd, capture_output=True, text=True, timeout=60).stdout.strip()
        except (OSError, subprocess.SubprocessError):
            return "?"

    return {
        "nproc": os.cpu_count(),
        "cpu": first("/proc/cpuinfo", "model name"),
        "memory": first("/proc/meminfo", "MemTotal"),
        "loadavg": open("/proc/loadavg").read().split()[:3],
        "sklearn": version(["/usr/bin/python3", "-c", "import sklearn; print(sklearn.__version__)"]),
        "glmnet": version(["Rscript", "-e", "cat(as.character(packageVersion('glmnet')))"]),
        "R": version(["Rscript", "-e", "cat(R.version$major, R.version$minor, sep='.')"]),
        "liblinear": version(["dpkg-query", "-W", "-f=${Version}", "liblinear-tools"]),
        "date": time.strftime("%Y-%m-%d %H:%M %Z"),
        "commit": version(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "log", "-1",
                           "--format=%h"]),
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--size", default="small", choices=["small", "full"])
    ap.add_argument("--repeats", type=int, default=None, help="timed runs per picked setting")
    ap.add_argument("--timeout", type=float, default=None, help="seconds per fit")
    ap.add_argument("--budget", type=float, default=None,
                    help="seconds of fitting per tool and problem before its ladder stops")
    ap.add_argument("--long", type=float, default=None, dest="long_run",
                    help="a picked fit slower than this is timed once, not repeated")
    ap.add_argument("--problems", default=",".join(p.name for p in PROBLEMS))
    ap.add_argument("--tools", default=",".join(t.name for t in TOOLS))
    ap.add_argument("--report", required=True, help="markdown file to write")
    ap.add_argument("--merge", action="store_true",
                    help="keep the stored results of problems not run this time")
    ap.add_argument("--merge-tools", action="store_true",
                    help="keep every stored result but those of the tools run this time")
    ap.add_argument("--report-only", action="store_true",
                    help="rewrite the report from the stored results without running anything")
    args = ap.parse_args()
    repeats = args.repeats or 3
    full = args.size == "full"
    timeout = args.timeout or (180.0 if full else 60.0)
    budget = args.budget or (300.0 if full else 120.0)
    long_run = args.long_run or 30.0
    tools = [TOOL_BY_NAME[t] for t in args.tools.split(",") if t]
    problems = [PROBLEM_BY_NAME[p] for p in args.problems.split(",") if p]

    raw = os.path.join(DATA_ROOT, args.size, "results.json")
    if args.report_only:
        stored = load_json(raw)
        # The limits the stored run had, unless given again.
        kept = stored["env"].get("limits", {})
        write_report(args.report, args.size, stored["env"], stored["results"], tools,
                     args.repeats or kept.get("repeats", repeats),
                     args.timeout or kept.get("timeout", timeout),
                     args.budget or kept.get("budget", budget),
                     args.long_run or kept.get("long_run", long_run))
        return
    env = {"start": machine(), "tavrix_baseline_mb": tavrix_baseline(args.size),
           "limits": {"repeats": repeats, "timeout": timeout, "budget": budget,
                      "long_run": long_run}}
    results = {}
    if args.merge_tools and os.path.exists(raw):
        stored = load_json(raw)
        results = dict(stored["results"])
        env["earlier"] = stored["env"]
        env["rerun_tools"] = [t.name for t in tools]
    elif args.merge and os.path.exists(raw):
        stored = load_json(raw)
        results = {k: v for k, v in stored["results"].items() if k not in args.problems.split(",")}
        env["earlier"] = stored["env"]
    for problem in problems:
        bench_problem(problem, args.size, tools, repeats, timeout, budget, long_run, results)
        save_json(raw, {"env": env, "results": results})
    env["end_loadavg"] = open("/proc/loadavg").read().split()[:3]
    save_json(raw, {"env": env, "results": results})
    write_report(args.report, args.size, env, results, tools, repeats, timeout, budget, long_run)
    log(f"report: {args.report}   raw results: {raw}")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, stop_running)
    signal.signal(signal.SIGINT, stop_running)
    if shutil.which("/usr/bin/time") is None:
        sys.exit("/usr/bin/time is missing: run bench/peers/setup.sh")
    main()
