"""Cost against size: the text-like sparse logistic problem (ridge 1, no intercept) at
2e5, 1e6 and 4e6 rows with the same 5e4 columns, Tavrix's automatic solver and
LIBLINEAR's train() side by side, each at matched accuracy as in the peer table.

    /usr/bin/python3 bench/peers/scaling.py [--rows 200000,1000000,4000000] [--report FILE]
                                            [--tools tavrix-c-auto,liblinear]

The 2e5-row problem is the peer table's full-size one (data/full); the larger ones are
drawn by the same generator and seed into data/rows<N>/ (no libsvm text: the
library runner reads the binary rows). Reference optima are computed and cached as for
the peer table, which takes minutes at 4e6 rows. Uses the runners scripts/bench-peers.sh
builds (run it once first, e.g. with --no-r-package --problems sparse_logit_r1 --tools
tavrix-c-auto)."""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402
from common import DATA_ROOT, DATASETS, PROBLEM_BY_NAME, save_json  # noqa: E402
from report import fmt_mb, fmt_s, median_of, picked  # noqa: E402
from tools import TOOL_BY_NAME  # noqa: E402

PROBLEM = PROBLEM_BY_NAME["sparse_logit_r1"]
TOOLS = ["tavrix-c-auto", "liblinear"]
LEVELS = [1e-6, 1e-10]


def size_key(rows):
    if rows == DATASETS["sparse_text"]["full"]["n"]:
        return "full"
    key = f"rows{rows}"
    full = DATASETS["sparse_text"]["full"]
    DATASETS["sparse_text"][key] = dict(n=rows, p=full["p"], per_row=full["per_row"],
                                        libsvm=False)
    return key


def peak(entry, tool):
    runs = entry["tools"].get(tool, {}).get("runs", [])
    rss = [r["rss_mb"] for r in runs if r.get("rss_mb") is not None]
    return max(rss) if rss else None


def table(results, rows, tools):
    lines = ["| rows | stored entries | tool | level | median s | ns per stored entry | "
             "per entry / 2e5 rows | peak RSS MiB | rel. grad |",
             "|---|---|---|---|---|---|---|---|---|"]
    first = {}
    for n in rows:
        entry = results[str(n)]
        nnz = entry["meta"]["nnz"]
        for tool in tools:
            for level in LEVELS:
                rec = picked(entry, tool, level)
                s = median_of(rec)
                if s is None:
                    lines.append(f"| {n} | {nnz} | {tool} | {level:g} | not reached | | | "
                                 f"{fmt_mb(peak(entry, tool))} | |")
                    continue
                per = s / nnz * 1e9
                first.setdefault((tool, level), per)
                rel = rec.get("relgrad")
                lines.append(f"| {n} | {nnz} | {tool} | {level:g} | {fmt_s(s)} | {per:.1f} | "
                             f"{per / first[(tool, level)]:.2f} | {fmt_mb(peak(entry, tool))} | "
                             f"{'' if rel is None else f'{rel:.1e}'} |")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--rows", default="200000,1000000,4000000")
    ap.add_argument("--tools", default=",".join(TOOLS),
                    help="tools to run, of " + ", ".join(TOOLS))
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=600.0)
    ap.add_argument("--budget", type=float, default=900.0)
    ap.add_argument("--report", default=os.path.join(os.path.dirname(__file__), "results",
                                                     "scaling.md"))
    args = ap.parse_args()
    rows = [int(float(r)) for r in args.rows.split(",")]
    names = [t for t in args.tools.split(",") if t]
    unknown = [t for t in names if t not in TOOLS]
    if unknown:
        ap.error(f"unknown tools: {', '.join(unknown)}")
    tools = [TOOL_BY_NAME[t] for t in names]
    raw = os.path.join(DATA_ROOT, "scaling-results.json")
    results = {}
    start = bench.machine()
    for n in rows:
        holder = {}
        bench.bench_problem(PROBLEM, size_key(n), tools, args.repeats, args.timeout,
                            args.budget, 30.0, holder)
        results[str(n)] = holder[PROBLEM.name]
        save_json(raw, {"start": start, "results": results})
    end = open("/proc/loadavg").read().split()[:3]
    text = (f"Run {start['date']} at commit {start.get('commit', '?')} on {start['nproc']} cores "
            f"({start['cpu']}); load average at start {' '.join(start['loadavg'])}, at end "
            f"{' '.join(end)}. Median of {args.repeats} runs of the fastest ladder setting "
            "reaching each gap level; peak RSS is the largest of the tool's runs at that size "
            "(the whole process).\n\n" + table(results, rows, names))
    os.makedirs(os.path.dirname(args.report), exist_ok=True)
    with open(args.report, "w") as f:
        f.write(text)
    print(text)
    print(f"raw results: {raw}", file=sys.stderr)


if __name__ == "__main__":
    main()
