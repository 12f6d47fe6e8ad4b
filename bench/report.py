#!/usr/bin/env python3
"""Turns the benchmark results (Google Benchmark JSON) into the figures of
docs/performance.md: the trace convention's cost, per-face, per-component and
per-instance costs, host memory peaks, and growth exponents from log-log fits.

usage: report.py TRACE_JSON IMPORT_JSON [KEPT_JSON [GROWTH_JSON]]

KEPT_JSON: assembly imports run again with malloc's per-thread cache off
(GLIBC_TUNABLES=glibc.malloc.tcache_count=0), whose kept heap bytes are exact: with the
cache on, the chunks it holds count as in use, tens of kilobytes that come and go.

GROWTH_JSON: the "DO_NOT_SAVE" ladder M = 10 N run with repetitions in random order
(--benchmark_enable_random_interleaving), each repetition's own runs, not only their
aggregates: the growth per step is taken from the medians of the repetitions, each with
the clean-up that its own import timed (cleanup_ms) taken out.
"""
import json
import math
import re
import sys
from statistics import median

TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def load(path):
    with open(path) as f:
        return json.load(f)["benchmarks"]


def args_of(name):
    return {key: int(value) for key, value in re.findall(r"(\w+):(\d+)", name)}


LAYOUTS = {0: "flat", 1: "a tenth shared sub-assemblies", 2: "one shared sub-assembly"}


def layout_of(a):
    """An assembly import's layout in words, from its benchmark arguments."""
    text = LAYOUTS[a["layout"]]
    if a["same_names"]:
        text += ", every part one name"
    if a["managed"]:
        text += ", database parts"
    return text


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
    library = medians.pop("BM_library_routine_level0", None)
    print("## Trace convention at checking level 0 (median of the repetitions)\n")
    print("| routine | ns per call | over the bare routine | ratio |")
    print("|---|---|---|---|")
    for name, ns in medians.items():
        over = ns - bare if bare else float("nan")
        ratio = ns / bare if bare else float("nan")
        print(f"| {name} | {ns:.2f} | {over:+.2f} ns | {ratio:.2f} |")
    print()
    if library and bare:
        print("The convention against one of the library's own routines (velmor__calculate_transformation,"
              " nothing to place):\n")
        print("| convention | its cost | library routine | cost over the routine's time |")
        print("|---|---|---|---|")
        for name in ("BM_traced_routine_level0", "BM_traced_routine_without_memory_level0"):
            if name in medians:
                over = medians[name] - bare
                print(f"| {name.replace('BM_', '').replace('_level0', '')} | {over:+.2f} ns | {library:.2f} ns | "
                      f"{over / library:.3f} |")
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
    print("## Assembly imports (N components, M instances)\n")
    print("| N | M | layout | save | ms | us per component | us per instance | host peak bytes | "
          "left bytes | saved files | I/O floor ms | import / floor | user ms | system ms |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in assemblies:
        a, run = r["args"], r["run"]
        floor = f"{run['io_floor_ms']:.1f} | {run['import_over_io_floor']:.2f}" if "io_floor_ms" in run else " | "
        processor = f"{run['user_ms']:.1f} | {run['system_ms']:.1f}" if "user_ms" in run else " | "
        print(f"| {a['components']} | {a['instances']} | {layout_of(a)} | {'yes' if a['save'] else 'DO_NOT_SAVE'} | "
              f"{r['ms']:.1f} | {1000 * r['ms'] / a['components']:.1f} | {1000 * r['ms'] / a['instances']:.1f} | "
              f"{run['peak_bytes']:.0f} | {run['left_bytes']:.0f} | {run['saved_files']:.0f} | {floor} | {processor} |")
    print()
    print("Process memory (VmHWM restarted before each import; growth = peak less what was resident "
          "before it; kept = resident after the platform's reset beyond what was resident before, and "
          "malloc's bytes still in use beyond those before):\n")
    print("| N | M | layout | save | peak RSS MB | growth MB | bytes per instance | bytes per component | "
          "kept RSS MB | kept heap bytes |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for r in assemblies:
        a, run = r["args"], r["run"]
        if "peak_rss_bytes" not in run:
            continue
        growth = run["peak_rss_bytes"] - run["rss_before"]
        print(f"| {a['components']} | {a['instances']} | {layout_of(a)} | {'yes' if a['save'] else 'DO_NOT_SAVE'} | "
              f"{run['peak_rss_bytes'] / 1e6:.1f} | {growth / 1e6:.1f} | {run['peak_rss_bytes'] / a['instances']:.0f} | "
              f"{run['peak_rss_bytes'] / a['components']:.0f} | {run['kept_after_reset_bytes'] / 1e6:.1f} | "
              f"{run['kept_heap_bytes']:.0f} |")
    print()
    clean_up_alone_ms = {(r["args"]["components"], r["args"]["instances"]): r["ms"] for r in runs
                         if r["kind"] == "BM_delete_assembly_tree"}

    def clean_up_ms(r):
        """The clean-up inside that import, or else the clean-up alone at its size."""
        if "cleanup_ms" in r["run"]:
            return r["run"]["cleanup_ms"]
        return clean_up_alone_ms.get((r["args"]["components"], r["args"]["instances"]))

    print("Growth per 10x step (M = 10 N): exponent log10(t2 / t1), and the same with the clean-up's "
          "stated linear search (timed inside each import) taken out of both times; the "
          "clean-up's share of each import:\n")
    print("| layout | save | step | t1 ms | t2 ms | exponent | exponent without the clean-up | "
          "clean-up share at t1 | at t2 |")
    print("|---|---|---|---|---|---|---|---|---|")
    for key in sorted({(r["args"]["layout"], r["args"]["save"], r["args"]["same_names"], r["args"]["managed"])
                       for r in assemblies}):
        ladder = sorted(((r["args"]["components"], r["ms"], r) for r in assemblies
                         if (r["args"]["layout"], r["args"]["save"], r["args"]["same_names"], r["args"]["managed"]) == key
                         and r["args"]["instances"] == 10 * r["args"]["components"]),
                        key=lambda entry: entry[:2])
        for (n1, t1, r1), (n2, t2, r2) in zip(ladder, ladder[1:]):
            if n2 != 10 * n1:
                continue
            c1, c2 = clean_up_ms(r1), clean_up_ms(r2)
            apart = (f"{math.log10((t2 - c2) / (t1 - c1)):.3f}" if c1 is not None and c2 is not None else "")
            share1 = f"{100 * c1 / t1:.1f}%" if c1 is not None else ""
            share2 = f"{100 * c2 / t2:.1f}%" if c2 is not None else ""
            print(f"| {layout_of(r1['args'])} | {'yes' if key[1] else 'DO_NOT_SAVE'} | {n1}/{10 * n1} to "
                  f"{n2}/{10 * n2} | {t1:.1f} | {t2:.1f} | {math.log10(t2 / t1):.3f} | {apart} | {share1} | "
                  f"{share2} |")
    print()
    same = {(r["args"]["components"], r["args"]["save"]): r["ms"] for r in assemblies if r["args"]["same_names"]}
    plain = {(r["args"]["components"], r["args"]["save"]): r["ms"] for r in assemblies
             if not r["args"]["same_names"] and not r["args"]["managed"] and r["args"]["layout"] == 0
             and r["args"]["instances"] == r["args"]["components"]}
    if same:
        print("The numbering of same-named components (every part one name, M = N), against the same "
              "flat import with distinct names; its share is the difference:\n")
        print("| N = M | save | one name ms | distinct names ms | numbering's share |")
        print("|---|---|---|---|---|")
        for (n, save), t in sorted(same.items()):
            base = plain.get((n, save))
            share = f"{100 * (t - base) / t:.1f}%" if base else ""
            print(f"| {n} | {'yes' if save else 'DO_NOT_SAVE'} | {t:.1f} | {base:.1f} | {share} |" if base else
                  f"| {n} | {'yes' if save else 'DO_NOT_SAVE'} | {t:.1f} | | |")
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


def kept_report(runs):
    print("## Heap kept after the reset, malloc's per-thread cache off\n")
    print("malloc's bytes in use after the import and the platform's reset, beyond those before the "
          "import (the library's lists of its last import let go first):\n")
    print("| N | M | layout | save | kept heap bytes | per component |")
    print("|---|---|---|---|---|---|")
    for run in runs:
        if not run["name"].startswith("BM_import_assembly/") or "kept_heap_bytes" not in run:
            continue
        a = args_of(run["name"])
        print(f"| {a['components']} | {a['instances']} | {layout_of(a)} | {'yes' if a['save'] else 'DO_NOT_SAVE'} | "
              f"{run['kept_heap_bytes']:.0f} | {run['kept_heap_bytes'] / a['components']:.3f} |")
    print()


def growth_report(raw):
    times = {}  # (layout, N) -> [(whole ms, ms without the clean-up)], one per repetition
    machine = []  # BM_machine_speed's repetitions, ms
    for run in raw:
        if run.get("run_type") == "aggregate" or run.get("error_occurred"):
            continue
        if run["name"].startswith("BM_machine_speed"):
            machine.append(milliseconds(run))
            continue
        if not run["name"].startswith("BM_import_assembly/"):
            continue
        a = args_of(run["name"])
        if a["instances"] != 10 * a["components"] or a["save"] or a["same_names"] or a["managed"]:
            continue
        whole = milliseconds(run)
        times.setdefault((a["layout"], a["components"]), []).append((whole, whole - run.get("cleanup_ms", 0.0)))
    print("## Growth per 10x step, \"DO_NOT_SAVE\" (repetitions in random order, medians)\n")
    print("Each import's own clean-up (cleanup_ms) is taken out of it before the median is taken; the "
          "exponent is log10 of the ratio of the medians (the last column: of the fastest repetitions, "
          "which a slow spell of the machine cannot raise); the spread is the slowest repetition "
          "without the clean-up over the fastest.\n")
    print("| layout | step | repetitions | t1 ms | t2 ms | without the clean-up: t1 ms | t2 ms | exponent | "
          "without the clean-up | spread at t1 | at t2 | without the clean-up, fastest |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for layout in sorted({layout for layout, _ in times}):
        ladder = sorted(n for l, n in times if l == layout)
        for n1, n2 in zip(ladder, ladder[1:]):
            if n2 != 10 * n1:
                continue
            r1, r2 = times[(layout, n1)], times[(layout, n2)]
            w1, w2 = median(t for t, _ in r1), median(t for t, _ in r2)
            a1, a2 = median(t for _, t in r1), median(t for _, t in r2)
            fastest1, fastest2 = min(t for _, t in r1), min(t for _, t in r2)
            spread1 = max(t for _, t in r1) / fastest1
            spread2 = max(t for _, t in r2) / fastest2
            print(f"| {LAYOUTS[layout]} | {n1}/{10 * n1} to {n2}/{10 * n2} | {min(len(r1), len(r2))} | "
                  f"{w1:.1f} | {w2:.1f} | {a1:.1f} | {a2:.1f} | {math.log10(w2 / w1):.3f} | "
                  f"{math.log10(a2 / a1):.3f} | {spread1:.2f} | {spread2:.2f} | "
                  f"{math.log10(fastest2 / fastest1):.3f} |")
    print()
    if machine:
        print(f"The machine's speed among them (BM_machine_speed, a fixed loop, {len(machine)} repetitions): "
              f"{min(machine):.1f} ms at its fastest, {median(machine):.1f} ms the median, {max(machine):.1f} ms "
              f"at its slowest.\n")


def main():
    if len(sys.argv) not in (3, 4, 5):
        sys.exit(__doc__)
    trace_report(load(sys.argv[1]))
    import_report(load(sys.argv[2]))
    if len(sys.argv) >= 4:
        kept_report(load(sys.argv[3]))
    if len(sys.argv) == 5:
        growth_report(load(sys.argv[4]))


if __name__ == "__main__":
    main()
