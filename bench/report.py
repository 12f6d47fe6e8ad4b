#!/usr/bin/env python3
"""Turns the benchmark results (Google Benchmark JSON) into the figures of
docs/performance.md: the trace convention's cost, per-face, per-component and
per-instance costs, host memory peaks, and growth exponents from log-log fits.

usage: report.py TRACE_JSON IMPORT_JSON
"""
import json
import math
import re
import sys

TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def load(path):
    with open(path) as f:
        return json.load(f)["benchmarks"]


def args_of(name):
    return {key: int(value) for key, value in re.findall(r"(\w+):(\d+)", name)}


def milliseconds(run):
    return run["real_time"] * TO_MS[run["time_unit"]]


def slope(points):
    """Least-squares slope of log(y) over log(x): the growth exponent."""
    xs = [math.log(x) for x, _ in points]
    ys = [math.log(y) for _, y in points]
    mean_x, mean_y = sum(xs) / len(xs), sum(ys) / len(ys)
    num = sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys))
    den = sum((x - mean_x) ** 2 for x in xs)
    return num / den if den else float("nan")


def per_component_and_instance(runs):
    """Fit of time = a + b N + c M (ms) over runs, least squares of the relative errors:
    (a, b, c, worst relative error)."""
    rows = [(1.0, r["args"]["components"], r["args"]["instances"], r["ms"]) for r in runs]
    if len(rows) < 4:
        return None
    # Normal equations of the 3-parameter fit, each run weighted by 1/time so that small
    # runs count as much as large ones; solved by Cramer's rule.
    weighted = [tuple(value / row[3] for value in row) for row in rows]
    ata = [[sum(row[i] * row[j] for row in weighted) for j in range(3)] for i in range(3)]
    aty = [sum(row[i] * row[3] for row in weighted) for i in range(3)]

    def det(m):
        return (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]))

    d = det(ata)
    solution = []
    for k in range(3):
        m = [row[:] for row in ata]
        for i in range(3):
            m[i][k] = aty[i]
        solution.append(det(m) / d)
    worst = max(abs(solution[0] + solution[1] * n + solution[2] * m - y) / y for _, n, m, y in rows)
    return solution[0], solution[1], solution[2], worst


def series(runs, x_key, **fixed):
    points = sorted((r["args"][x_key], r["ms"]) for r in runs
                    if all(r["args"].get(k) == v for k, v in fixed.items()))
    return points if len(points) >= 2 else None


def describe(points):
    return ", ".join(f"{x}: {y:.1f} ms" for x, y in points)


def trace_report(runs):
    # With repetitions the medians are taken; a single run stands for itself.
    if any(run.get("aggregate_name") for run in runs):
        runs = [run for run in runs if run.get("aggregate_name") == "median"]
    medians = {}
    for run in runs:
        medians.setdefault(run["run_name"], run["real_time"] * TO_MS[run["time_unit"]] * 1e6)
    bare = medians.get("BM_bare_routine")
    print("## Trace convention at checking level 0 (median of the repetitions)\n")
    print("| routine | ns per call | over the bare routine | ratio |")
    print("|---|---|---|---|")
    for name, ns in medians.items():
        over = ns - bare if bare else float("nan")
        ratio = ns / bare if bare else float("nan")
        print(f"| {name} | {ns:.2f} | {over:+.2f} ns | {ratio:.2f} |")
    print()


def import_report(raw):
    runs = []
    for run in raw:
        if run.get("error_occurred"):
            print(f"FAILED: {run['name']}: {run.get('error_message')}")
            continue
        runs.append({"name": run["name"], "kind": run["name"].split("/")[0], "args": args_of(run["name"]),
                     "ms": milliseconds(run), "run": run})

    parts = [r for r in runs if r["kind"] == "BM_import_part"]
    print("## Part imports (N bodies of F faces)\n")
    print("| bodies | faces/body | save | ms | us per face | host peak bytes | bytes per face | left bytes |")
    print("|---|---|---|---|---|---|---|---|")
    for r in parts:
        a, run = r["args"], r["run"]
        faces = a["bodies"] * a["faces"]
        print(f"| {a['bodies']} | {a['faces']} | {'yes' if a['save'] else 'DO_NOT_SAVE'} | {r['ms']:.1f} | "
              f"{1000 * r['ms'] / faces:.1f} | {run['peak_bytes']:.0f} | {run['peak_bytes'] / faces:.2f} | "
              f"{run['left_bytes']:.0f} |")
    print()
    print("Growth exponents (log-log fit of time):")
    for label, points in [("bodies, F=6, saved", series(parts, "bodies", faces=6, save=1)),
                          ("bodies, F=6, DO_NOT_SAVE", series(parts, "bodies", faces=6, save=0)),
                          ("faces per body, N=10, saved", series(parts, "faces", bodies=10, save=1))]:
        if points:
            print(f"- {label}: {slope(points):.2f} ({describe(points)})")
    print()

    assemblies = [r for r in runs if r["kind"] == "BM_import_assembly"]
    layouts = {0: "flat", 1: "a tenth shared sub-assemblies", 2: "one shared sub-assembly"}

    def layout_of(a):
        text = layouts[a["layout"]]
        if a["same_names"]:
            text += ", every part one name"
        if a["managed"]:
            text += ", database parts"
        return text

    print("## Assembly imports (N components, M instances)\n")
    print("| N | M | layout | save | ms | us per component | us per instance | host peak bytes | "
          "left bytes | saved files |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for r in assemblies:
        a, run = r["args"], r["run"]
        print(f"| {a['components']} | {a['instances']} | {layout_of(a)} | {'yes' if a['save'] else 'DO_NOT_SAVE'} | "
              f"{r['ms']:.1f} | {1000 * r['ms'] / a['components']:.1f} | {1000 * r['ms'] / a['instances']:.1f} | "
              f"{run['peak_bytes']:.0f} | {run['left_bytes']:.0f} | {run['saved_files']:.0f} |")
    print()
    print("Growth exponents (log-log fit of time):")
    groups = sorted({(r["args"]["layout"], r["args"]["save"], r["args"]["same_names"], r["args"]["managed"])
                     for r in assemblies})
    for layout, save, same_names, managed in groups:
        group = [r for r in assemblies if (r["args"]["layout"], r["args"]["save"], r["args"]["same_names"],
                                           r["args"]["managed"]) == (layout, save, same_names, managed)]
        tag = f"{layout_of(group[0]['args'])}, {'saved' if save else 'DO_NOT_SAVE'}"
        same_count = [r for r in group if r["args"]["instances"] == r["args"]["components"]]
        ten_n = [r for r in group if r["args"]["instances"] == 10 * r["args"]["components"]]
        for label, points in [(f"{tag}: N with M = 10N", series(ten_n, "components")),
                              (f"{tag}: N with M = N", series(same_count, "components")),
                              (f"{tag}: M with N = 1000", series(group, "instances", components=1000)),
                              (f"{tag}: N with M = 10000", series(group, "components", instances=10000))]:
            if points and len(points) >= 3:
                print(f"- {label}: {slope(points):.2f} ({describe(points)})")
    print()
    print("Time as a + b N + c M (least squares over the runs of each layout):")
    for layout, save, same_names, managed in groups:
        group = [r for r in assemblies if (r["args"]["layout"], r["args"]["save"], r["args"]["same_names"],
                                           r["args"]["managed"]) == (layout, save, same_names, managed)]
        fit = None if same_names else per_component_and_instance(group)
        if fit:
            a, b, c, worst = fit
            print(f"- {layout_of(group[0]['args'])}, {'saved' if save else 'DO_NOT_SAVE'}: "
                  f"{1000 * b:.0f} us per component, {1000 * c:.1f} us per instance, {a:.1f} ms fixed "
                  f"(worst run off the fit by {100 * worst:.0f}%)")
    print()

    clean_up = [r for r in runs if r["kind"] == "BM_delete_assembly_tree"]
    if clean_up:
        print("## Assembly clean-up alone (velmor__delete_assembly_tree)\n")
        print("| N | M | ms |")
        print("|---|---|---|")
        for r in clean_up:
            print(f"| {r['args']['components']} | {r['args']['instances']} | {r['ms']:.2f} |")
        points = series([r for r in clean_up if r["args"]["instances"] == 10 * r["args"]["components"]],
                        "components")
        if points:
            print(f"\nGrowth exponent, N with M = 10N: {slope(points):.2f}")
        print()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    trace_report(load(sys.argv[1]))
    import_report(load(sys.argv[2]))


if __name__ == "__main__":
    main()
