#!/usr/bin/env python3
"""The share of an import spent in the library's own code against the platform calls,
from a callgrind profile collected inside the benchmark's call of VELMOR_import only
(valgrind --tool=callgrind --toggle-collect='bench_timed_import*' --compress-strings=no
 --compress-pos=no; scripts/bench.sh gives the whole command).

Every cost collected is inside the import.  The platform's share is the sum of the
inclusive costs of the call arcs that lead from code outside the platform's libraries
(the library itself, with the standard library it uses) into a platform library: the
stand-ins of the host, kernel, reader and repair library.  What the platform calls back
in the library (the progress function) counts as platform; it is a few calls per read.

usage: callgrind_share.py CALLGRIND_OUT...
"""
import os
import re
import sys
from collections import defaultdict

PLATFORM = re.compile(r"lib(quennic|bvkernel|bvproe|bvxlatorbase|bvxmil|bvmendrix|velsim)\.so")


def is_platform(object_name):
    return bool(PLATFORM.search(os.path.basename(object_name or "")))


def share(path):
    total = 0
    platform = 0
    by_call = defaultdict(int)
    ob = fn = None
    callee_ob = callee_fn = None
    pending_call = False
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("ob="):
                ob = line[3:]
            elif line.startswith("fn="):
                fn = line[3:]
                callee_ob = callee_fn = None
            elif line.startswith("cob="):
                callee_ob = line[4:]
            elif line.startswith("cfn="):
                callee_fn = line[4:]
            elif line.startswith("calls="):
                pending_call = True
            elif line and (line[0].isdigit() or line[0] in "+-*"):
                cost = int(line.split()[1]) if len(line.split()) > 1 else 0
                if pending_call:
                    target_ob = callee_ob if callee_ob is not None else ob
                    if is_platform(target_ob) and not is_platform(ob):
                        platform += cost
                        by_call[callee_fn] += cost
                    pending_call = False
                    callee_ob = callee_fn = None
                else:
                    total += cost
    return total, platform, by_call


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    print("| profile | instructions | in the library | in platform calls | top platform calls |")
    print("|---|---|---|---|---|")
    for path in sys.argv[1:]:
        total, platform, by_call = share(path)
        top = sorted(by_call.items(), key=lambda item: -item[1])[:4]
        top_text = ", ".join(f"{name.split('(')[0]} {100.0 * cost / total:.0f}%" for name, cost in top)
        label = os.path.basename(path).replace("callgrind.", "")
        print(f"| {label} | {total:,} | {100.0 * (total - platform) / total:.1f}% | "
              f"{100.0 * platform / total:.1f}% | {top_text} |")


if __name__ == "__main__":
    main()
