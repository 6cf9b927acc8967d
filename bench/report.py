#!/usr/bin/env python3
"""Runs the benchmark binary once and prints the library's cost over its floor.

usage: report.py BENCH_BINARY [--repetitions R] [--min-time SECONDS] [--json FILE]
       report.py --load FILE     (the table again from a saved --json run)

Every ratio is library time over floor time, both medians of R repetitions
run in random interleaving, so that drift on a shared machine hits both.
"""
import argparse
import json
import statistics
import subprocess
import sys
import tempfile

PAIRS = [
    ("one-shot forward", "TimeToFreq", "TimeToFreqFloor"),
    ("one-shot inverse", "FreqToTime", "FreqToTimeFloor"),
    ("execute", "Execute", "ExecuteFloor"),
]
TARGETS = {"one-shot": (1.03, 1.10), "execute": (1.03, 1.10)}


def run(binary, repetitions, min_time, json_out):
    with tempfile.NamedTemporaryFile(suffix=".json") as tmp:
        out = json_out or tmp.name
        subprocess.run(
            [binary, f"--benchmark_repetitions={repetitions}",
             "--benchmark_enable_random_interleaving=true",
             f"--benchmark_min_time={min_time}",
             "--benchmark_report_aggregates_only=true",
             f"--benchmark_out={out}", "--benchmark_out_format=json",
             "--benchmark_format=console"],
            check=True, stdout=sys.stderr)
        with open(out) as f:
            return json.load(f)


def medians(data):
    """run_name -> the median aggregate entry, or the single run where a
    benchmark ran once."""
    out = {b["run_name"]: b for b in data["benchmarks"] if b["run_type"] == "iteration"}
    out.update({b["run_name"]: b for b in data["benchmarks"]
                if b.get("aggregate_name") == "median"})
    return out


def ns(entry, clock="cpu_time"):
    """Single-threaded pairs compare CPU time, which a busy neighbour
    disturbs less than wall time; thread runs use wall time."""
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[entry["time_unit"]]
    return entry[clock] * scale


def size_of(run_name):
    return int(run_name.split("/")[1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?")
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--min-time", default="0.2")
    ap.add_argument("--json")
    ap.add_argument("--load")
    args = ap.parse_args()

    if args.load:
        with open(args.load) as f:
            data = json.load(f)
    elif args.binary:
        data = run(args.binary, args.repetitions, args.min_time, args.json)
    else:
        ap.error("give the benchmark binary, or --load a saved run")
    m = medians(data)
    ctx = data["context"]
    print(f"\n{ctx.get('num_cpus')} cores, {ctx.get('mhz_per_cpu')} MHz; "
          f"{max(b.get('repetitions', 1) for b in data['benchmarks'])} repetitions, medians\n")

    sizes = sorted({size_of(n) for n in m if n.startswith("Execute/")})
    ratios = {"one-shot": [], "execute": []}
    print(f"{'operation':<18}{'N':>9}{'library ns':>14}{'floor ns':>14}{'ratio':>8}"
          f"{'allocs (library/floor)':>24}")
    for label, lib, floor in PAIRS:
        for n in sizes:
            a, b = m.get(f"{lib}/{n}"), m.get(f"{floor}/{n}")
            if not a or not b:
                continue
            r = ns(a) / ns(b)
            ratios["execute" if lib == "Execute" else "one-shot"].append(r)
            allocs = f"{a.get('allocs', float('nan')):.0f}/{b.get('allocs', float('nan')):.0f}"
            print(f"{label:<18}{n:>9}{ns(a):>14.1f}{ns(b):>14.1f}{r:>8.3f}{allocs:>24}")
        print()

    print("what the copies cost: execute floor over bare fftw_execute")
    print("   ".join(f"N={n}: {ns(m[f'ExecuteFloor/{n}']) / ns(m[f'ExecuteBare/{n}']):.2f}"
                     for n in sizes if f"ExecuteBare/{n}" in m))
    print("copy out by a plain loop over memcpy, in the execute floor")
    print("   ".join(f"N={n}: {ns(m[f'ExecuteFloorLoop/{n}']) / ns(m[f'ExecuteFloor/{n}']):.2f}"
                     for n in sizes if f"ExecuteFloorLoop/{n}" in m))
    print("\nthe peer: Eigen's FFT (reused object) over the library")
    for n in sizes:
        f, i = m.get(f"EigenForward/{n}"), m.get(f"EigenInverse/{n}")
        if f and i:
            print(f"  N={n:<8} forward {ns(f) / ns(m[f'TimeToFreq/{n}']):6.2f} of a one-shot"
                  f"   inverse {ns(i) / ns(m[f'Execute/{n}']):6.2f} of execute")

    print("\nthe C++ layer: ForwardPlan over FFTW's r2c FFTW_MEASURE plan with its copies,"
          " Eigen's forward over ForwardPlan; InversePlan over the core's execute")
    print(f"{'N':>9}{'ForwardPlan ns':>16}{'r2c floor ns':>14}{'ratio':>8}{'Eigen ratio':>13}"
          f"{'InversePlan ns':>16}{'execute ns':>12}{'ratio':>8}{'allocs':>8}")
    forward, eigen, inverse = [], [], []
    for n in sizes:
        fp, ff, eg = m.get(f"ForwardPlan/{n}"), m.get(f"ForwardPlanFloor/{n}"), m.get(f"EigenForward/{n}")
        ip, ex = m.get(f"InversePlan/{n}"), m.get(f"Execute/{n}")
        if not (fp and ff and eg and ip and ex):
            continue
        forward.append(ns(fp) / ns(ff))
        eigen.append(ns(eg) / ns(fp))
        inverse.append(ns(ip) / ns(ex))
        allocs = f"{fp.get('allocs', float('nan')):.0f}/{ip.get('allocs', float('nan')):.0f}"
        print(f"{n:>9}{ns(fp):>16.1f}{ns(ff):>14.1f}{forward[-1]:>8.3f}{eigen[-1]:>13.2f}"
              f"{ns(ip):>16.1f}{ns(ex):>12.1f}{inverse[-1]:>8.3f}{allocs:>8}")
    if forward:
        print(f"forward plan over r2c: median {statistics.median(forward):.3f}, worst {max(forward):.3f}"
              f" ({'within' if max(forward) < 1.5 else 'OUTSIDE'} the target 1.5)")
        print(f"Eigen's forward over the forward plan: lowest {min(eigen):.2f}"
              f" ({'beaten at every size' if min(eigen) > 1 else 'NOT beaten at every size'})")
        print(f"inverse plan over execute: median {statistics.median(inverse):.3f},"
              f" worst {max(inverse):.3f} ({'within' if max(inverse) <= 1.03 else 'OUTSIDE'}"
              f" the target 1.03)")

    print("\nplan construction (FFTW_MEASURE, no wisdom)")
    for name in sorted((k for k in m if k.startswith("PlanConstruction/")), key=size_of):
        print(f"  N={size_of(name):<8} {ns(m[name], 'real_time') / 1e6:10.2f} ms")

    print("\nthreads, N=4096: throughput per thread relative to one thread"
          " (transforms per second per thread at T=1)")
    for family in ("ExecuteThreads", "ExecuteFloorThreads", "ForwardPlanThreads",
                   "OneShotThreads"):
        runs = {}
        for name, e in m.items():
            if name.startswith(family + "/"):
                t = int(name.rsplit("threads:", 1)[1])
                runs[t] = e["items_per_second"] / t
        if 1 in runs:
            print(f"  {family:<20}" + "   ".join(
                f"T={t}: {runs[t] / runs[1]:.2f}" for t in sorted(runs))
                  + f"   ({runs[1]:,.0f}/s)")

    print()
    for kind, rs in ratios.items():
        if rs:
            med, worst = statistics.median(rs), max(rs)
            target_med, target_max = TARGETS[kind]
            ok = "within" if med <= target_med and worst <= target_max else "OUTSIDE"
            print(f"{kind}: median ratio {med:.3f}, worst {worst:.3f} "
                  f"({ok} the targets {target_med} / {target_max})")
    if ratios["one-shot"] and ratios["execute"]:
        allr = ratios["one-shot"] + ratios["execute"]
        print(f"medians: one-shot {statistics.median(ratios['one-shot']):.3f}, "
              f"execute {statistics.median(ratios['execute']):.3f}, "
              f"all {statistics.median(allr):.3f}")


if __name__ == "__main__":
    main()
