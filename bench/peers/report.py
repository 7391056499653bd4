"""Markdown report from the collected runs: one table per problem at matched
accuracy, the target checks, and every ladder run."""

from common import PROBLEMS

LEVELS = [1e-6, 1e-10]
BASE = "tavrix-c"


def fmt_s(x):
    return "–" if x is None else (f"{x:.3f}" if x < 10 else f"{x:.1f}")


def fmt_mb(x):
    return "–" if x is None else (f"{x:.0f}" if x >= 100 else f"{x:.1f}")


def fmt_e(x):
    return "–" if x is None else f"{x:.1e}"


def work(tool, info, products=None):
    if not info:
        return ""
    if "inner_iterations" in info:
        text = f"{info.get('iterations')}/{info.get('inner_iterations')}/{info.get('restarts')}"
        return text + (f"; {products[0]}+{products[1]}" if products else "")
    for key in ("iterations", "passes"):
        if info.get(key) is not None:
            return f"{key} {info[key]}"
    return ""


def picked(entry, tool, level):
    t = entry["tools"].get(tool)
    if not t or "runs" not in t:
        return None
    k = t["picked"].get(repr(level))
    return None if k is None else t["runs"][k]


def best_gap(runs):
    ok = [r for r in runs if r["status"] == "ok"]
    return min(ok, key=lambda r: r["gap"]) if ok else None


def median_of(rec):
    return rec["median"] if rec and "median" in rec else None


def problem_table(entry, tools):
    meta, ref = entry["meta"], entry["ref"]
    rows = ["| tool | level | setting | median s | runs | peak RSS MB | gap | rel. grad | "
            f"time / {BASE} | work |", "|---|---|---|---|---|---|---|---|---|---|"]
    for tool in tools:
        t = entry["tools"].get(tool.name)
        if t is None:
            continue
        if "skipped" in t:
            rows.append(f"| {tool.name} | – | not run: {t['skipped']} | | | | | | | |")
            continue
        for level in LEVELS:
            rec = picked(entry, tool.name, level)
            if rec is None:
                b = best_gap(t["runs"])
                last = t["runs"][-1]["status"] if t["runs"] else "no run"
                why = f"best gap {fmt_e(b['gap'])} at tol {b['tol']:g}" if b else last
                if b and last != "ok":
                    why += f"; last run: {last}"
                rows.append(f"| {tool.name} | {level:g} | **not reached** ({why}) | | | | | | | |")
                continue
            base = median_of(picked(entry, BASE, level))
            ratio = f"{rec['median'] / base:.2f}" if base else "–"
            flags = " (non-deterministic)" if rec.get("nondeterministic") else ""
            rows.append(
                f"| {tool.name} | {level:g} | tol {rec['tol']:g} | {fmt_s(rec['median'])} | "
                f"{len(rec['reps'])} | {fmt_mb(rec.get('rss_mb'))} | {fmt_e(rec['gap'])} | "
                f"{fmt_e(rec['relgrad'])} | {ratio} | {work(tool.name, rec.get('info'), rec.get('products'))}{flags} |")
    head = (f"### {entry['problem']}\n\n{entry['title']}: n = {meta['n']}, p = {meta['p']}, "
            f"stored entries {meta['nnz']}, X {meta['x_bytes'] / 2**20:.1f} MiB; "
            f"f* = {ref['f_star']!r} (reference relative gradient {ref['relgrad']:.1e})\n")
    return head + "\n" + "\n".join(rows) + "\n"


# (problem, description, peers, bound): Tavrix time / peer time must be <= bound.
TARGETS = [
    ("sparse_logit_r1", "<= 1.0x LIBLINEAR", ["liblinear"], 1.0),
    ("sparse_logit_r1", "<= 0.5x best sklearn", ["sklearn-lbfgs", "sklearn-newton-cg",
                                                  "sklearn-newton-cholesky"], 0.5),
    ("sparse_logit_r1", "<= 0.5x glmnet", ["glmnet"], 0.5),
    ("sparse_logit_r0.01", "<= 0.5x every peer", "each", 0.5),
    ("dense_logit", "<= 0.5x sklearn newton-cholesky", ["sklearn-newton-cholesky"], 0.5),
    ("dense_logit_unpen", "<= 0.2x R glm", ["glm"], 0.2),
    ("sparse_poisson", "fastest", "each", 1.0),
    ("dense_gauss", "fastest", "each", 1.0),
]


# What a user gets without reading the benchmark notes: the R package with its default
# arguments (tool, problem, description, peers, bound), Tavrix time / peer time <= bound.
DEFAULT_TARGETS = [
    ("tavrix-r-defaults", "sparse_logit_r1", "<= 0.5x LIBLINEAR", ["liblinear"], 0.5),
    ("tavrix-r-defaults", "sparse_logit_r0.01", "<= 0.35x LIBLINEAR", ["liblinear"], 0.35),
    ("tavrix-r-defaults", "dense_logit", "<= 0.5x sklearn newton-cholesky",
     ["sklearn-newton-cholesky"], 0.5),
    ("tavrix-r-defaults", "dense_logit_unpen", "<= 0.1x R glm", ["glm"], 0.1),
    ("tavrix-r-defaults", "sparse_poisson", "<= 0.1x the best peer", "each", 0.1),
    ("tavrix-r-defaults", "dense_gauss", "<= 0.9x sklearn Ridge(cholesky)",
     ["sklearn-ridge-cholesky"], 0.9),
]

# The Python estimator against the C interface with the same automatic solver.
BINDING_TARGETS = [("tavrix-py", problem.name, "<= 1.1x tavrix-c-auto", ["tavrix-c-auto"], 1.1)
                   for problem in PROBLEMS]


def peer_names(entry):
    return [name for name, t in entry["tools"].items()
            if "runs" in t and not name.startswith("tavrix")]


def time_limit(entry, tool):
    """The time limit that stopped one of the tool's runs, or None."""
    for run in entry["tools"][tool]["runs"]:
        if run["status"].startswith("timeout after "):
            return float(run["status"].split()[2])
    return None


def fastest_tavrix(entry, level):
    """(time, variant) of the fastest C-interface Tavrix setting reaching the level."""
    times = [(median_of(picked(entry, name, level)), name) for name in entry["tools"]
             if name.startswith(BASE)]
    times = [t for t in times if t[0] is not None]
    return min(times) if times else (None, None)


def target_lines(results):
    lines = ["Tavrix-C is the fastest C-interface setting that reached the level "
             "(defaults, or one of the variants listed above).\n",
             "| problem | target | level | Tavrix-C s (setting) | against | ratio | verdict |",
             "|---|---|---|---|---|---|---|"]
    for problem, text, peers, bound in TARGETS:
        entry = results.get(problem)
        if entry is None:
            continue
        for level in LEVELS:
            mine, variant = fastest_tavrix(entry, level)
            if mine is None:
                lines.append(f"| {problem} | {text} | {level:g} | not reached | | | not met |")
                continue
            mine_text = f"{fmt_s(mine)} ({variant})"
            group = peer_names(entry) if peers == "each" else \
                [p for p in peers if p in entry["tools"] and "runs" in entry["tools"][p]]
            times = {p: median_of(picked(entry, p, level)) for p in group}
            reached = {p: v for p, v in times.items() if v is not None}
            if not group:
                lines.append(f"| {problem} | {text} | {level:g} | {mine_text} | no peer ran | "
                             "| n/a |")
                continue
            if not reached:
                # A peer stopped by the time limit only bounds its time from below.
                limits = [time_limit(entry, p) for p in group]
                if any(t is not None and mine > bound * t for t in limits):
                    verdict = "undetermined (peer stopped by the time limit)"
                else:
                    verdict = "met"
                lines.append(f"| {problem} | {text} | {level:g} | {mine_text} | "
                             f"{', '.join(group)} did not reach the level | | {verdict} |")
                continue
            worst = min(reached, key=reached.get)  # the fastest peer of the group decides
            ratio = mine / reached[worst]
            missing = sorted(set(group) - set(reached))
            against = worst + (f" (not reached: {', '.join(missing)})" if missing else "")
            verdict = "met" if ratio <= bound else "not met"
            lines.append(f"| {problem} | {text} | {level:g} | {mine_text} | {against} "
                         f"{fmt_s(reached[worst])} s | {ratio:.2f} | {verdict} |")
    return "\n".join(lines) + "\n"


def tool_target_lines(results, targets, intro):
    """Targets for one named Tavrix tool at each level against a group of other tools."""
    lines = [intro,
             "| problem | tool | target | level | tool s | against | ratio | verdict |",
             "|---|---|---|---|---|---|---|---|"]
    for tool, problem, text, peers, bound in targets:
        entry = results.get(problem)
        if entry is None:
            continue
        for level in LEVELS:
            ran = tool in entry["tools"] and "runs" in entry["tools"][tool]
            mine = median_of(picked(entry, tool, level)) if ran else None
            if mine is None:
                why = "not reached" if ran else \
                    entry["tools"].get(tool, {}).get("skipped", "not run")
                lines.append(f"| {problem} | {tool} | {text} | {level:g} | {why} | | | not met |")
                continue
            group = peer_names(entry) if peers == "each" else \
                [p for p in peers if p in entry["tools"] and "runs" in entry["tools"][p]]
            times = {p: median_of(picked(entry, p, level)) for p in group}
            reached = {p: v for p, v in times.items() if v is not None}
            if not reached:
                limits = [time_limit(entry, p) for p in group]
                if not group:
                    verdict = "n/a"
                elif any(t is not None and mine > bound * t for t in limits):
                    verdict = "undetermined (stopped by the time limit)"
                else:
                    verdict = "met"
                against = f"{', '.join(group)} did not reach the level" if group else "none ran"
                lines.append(f"| {problem} | {tool} | {text} | {level:g} | {fmt_s(mine)} | "
                             f"{against} | | {verdict} |")
                continue
            best = min(reached, key=reached.get)
            ratio = mine / reached[best]
            verdict = "met" if ratio <= bound else "not met"
            lines.append(f"| {problem} | {tool} | {text} | {level:g} | {fmt_s(mine)} | {best} "
                         f"{fmt_s(reached[best])} s | {ratio:.2f} | {verdict} |")
    return "\n".join(lines) + "\n"


def memory_lines(results, baseline):
    from tools import TOOLS
    base = baseline or 0.0
    lines = [f"Budget = process baseline ({fmt_mb(baseline)} MiB: the runner fitting a 400 x 30 "
             "problem, i.e. shared libraries and BLAS buffers) + 1.2 x bytes of X + "
             "(n+P)(rank+10) doubles, with the rank of the setting's spectral estimate "
             "(10 automatic, 5 for the low-rank setting, 0 for the solvers that build none). "
             "The target allows a constant factor on the last term; the verdict takes it as 1, "
             "and c is the factor the run needed: (peak - baseline - 1.2 X) / "
             "((n+P)(rank+10) doubles), 0 where baseline + 1.2 X covers the peak.\n",
             "| problem | Tavrix-C setting | rank | peak RSS MiB (all its runs) | X MiB | "
             "(n+P)(rank+10) doubles MiB | budget MiB | verdict | c |",
             "|---|---|---|---|---|---|---|---|---|"]
    settings = [t for t in TOOLS if "memory_rank" in t.extra]
    for name, entry in results.items():
        meta = entry["meta"]
        P = meta["p"] + int(entry["intercept"])
        xmb = meta["x_bytes"] / 2**20
        for tool in settings:
            t = entry["tools"].get(tool.name, {})
            rss = [r["rss_mb"] for r in t.get("runs", []) if r.get("rss_mb") is not None]
            if not rss:
                continue
            rank = tool.extra["memory_rank"]
            if rank == 10 and P < 20:
                rank = max(P - 1, 0)  # the automatic rank of a small problem
            extra = 8.0 * (meta["n"] + P) * (rank + 10) / 2**20
            budget = base + 1.2 * xmb + extra
            verdict = "met" if max(rss) <= budget else "not met"
            factor = max(0.0, (max(rss) - base - 1.2 * xmb) / extra)
            lines.append(f"| {name} | {tool.name} | {rank} | {fmt_mb(max(rss))} | {fmt_mb(xmb)} | "
                         f"{fmt_mb(extra)} | {fmt_mb(budget)} | {verdict} | {factor:.1f} |")
    return "\n".join(lines) + "\n"


def ladder_lines(entry, tools):
    lines = ["| tool | tol | status | s (first run) | gap | rel. grad | peak RSS MB |",
             "|---|---|---|---|---|---|---|"]
    for tool in tools:
        t = entry["tools"].get(tool.name)
        if not t or "runs" not in t:
            continue
        for r in t["runs"]:
            ok = r["status"] == "ok"
            first = r["reps"][0] if ok and r.get("reps") else None
            tol = f"{r['tol']:g}" + (" (between steps)" if r.get("refined") else "")
            lines.append(f"| {tool.name} | {tol} | {r['status']} | {fmt_s(first)} | "
                         f"{fmt_e(r.get('gap'))} | {fmt_e(r.get('relgrad'))} | "
                         f"{fmt_mb(r.get('rss_mb'))} |")
    return "\n".join(lines) + "\n"


def kept_runs(env):
    """Which run each result comes from, when runs re-ran some tools (--merge-tools)."""
    def when(e):
        start = e["start"]
        return (f"the run started {start['date']} at commit {start.get('commit', '?')}, load "
                f"average {' '.join(start['loadavg'])}")

    parts = [f"only {', '.join(env['rerun_tools'])} ran this time"]
    seen = set(env["rerun_tools"])
    e = env.get("earlier")
    while e is not None and "rerun_tools" in e:
        tools = [t for t in e["rerun_tools"] if t not in seen]
        if tools:
            parts.append(f"{', '.join(tools)} come from {when(e)}")
        seen.update(tools)
        e = e.get("earlier")
    if e is not None:
        parts.append(f"every other result from {when(e)}"
                     + (f", which kept problems of {when(e['earlier'])}" if "earlier" in e else ""))
    return "; ".join(parts)


def write_report(path, size, env, results, tools, repeats, timeout, budget, long_run):
    start = env["start"]
    out = [f"## Peer comparison ({size} size)\n",
           f"Run {start['date']} at commit {start.get('commit', '?')} on {start['nproc']} cores ({start['cpu']}), memory "
           f"{start['memory']}; load average at start {' '.join(start['loadavg'])}, at end "
           f"{' '.join(env.get('end_loadavg', ['?']))}"
           + (f" ({kept_runs(env)})" if "rerun_tools" in env else
              f" (problems kept from an earlier run: started {env['earlier']['start']['date']}, "
              f"load average {' '.join(env['earlier']['start']['loadavg'])})"
              if "earlier" in env else "")
           + ". Other work may have been running on "
           "the same cores. Peers: scikit-learn " + start["sklearn"] + ", glmnet " +
           start["glmnet"] + ", R " + start["R"] + ", liblinear " + start["liblinear"] + ".\n",
           f"Median of {repeats} timed runs of the fastest ladder setting reaching each level "
           f"(gap = (f - f*)/|f*| <= level; where the step before it missed the level, the "
           f"tolerance halfway between the two was tried as well); fits slower than "
           f"{long_run:.0f} s are timed once. "
           f"Limits: {timeout:.0f} s per fit, {budget:.0f} s of fitting per tool ladder. "
           "Time is the fit "
           "call alone (liblinear-train: the whole command); peak RSS is the whole process. "
           f"\"time / {BASE}\" is the ratio of medians at the same level. Work: Tavrix "
           "outer/inner iterations/Lanczos builds; products with X~ + with X~' of the C "
           "runner's fit (one pass over X each; a Gram matrix of the direct solver is "
           "not counted); peers their own iteration or pass count.\n"]
    # Every tool that ran anywhere, also those of problems kept from an earlier run.
    from tools import TOOLS
    seen = {name for entry in results.values() for name in entry["tools"]}
    tools = [t for t in TOOLS if t.name in seen]
    order = [p.name for p in PROBLEMS if p.name in results]
    results = {name: results[name] for name in order}
    for name, entry in results.items():
        out.append(problem_table(entry, tools))
    out.append("### Targets\n\n" + target_lines(results))
    out.append("### Targets of the default settings\n\n" + tool_target_lines(
        results, DEFAULT_TARGETS,
        "The R package as a new user calls it (`tavrix.fit(x, y, family, intercept, ridge, "
        "control = tavrix.control(relgtol))`, solver \"auto\"), against the fastest peer "
        "of the group at the same level.\n"))
    out.append("### Python package against the C interface\n\n" + tool_target_lines(
        results, BINDING_TARGETS,
        "`tavrix.GLMClassifier` / `GLMRegressor` with default settings against the C runner "
        "with the Krylov record of `tvx_auto_solver` (the same inner solver).\n"))
    out.append("### Memory\n\n" + memory_lines(results, env.get("tavrix_baseline_mb")))
    # Stored by path_cv.py (scripts/bench-peers.sh --path-cv), when it has run.
    from path_cv import section as path_cv_section
    path_cv = path_cv_section(size)
    if path_cv:
        out.append(path_cv)
    out.append("<details><summary>Every ladder run</summary>\n")
    for name, entry in results.items():
        out.append(f"#### {name}\n\n" + ladder_lines(entry, tools))
    out.append("</details>\n")
    with open(path, "w") as f:
        f.write("\n".join(out))
