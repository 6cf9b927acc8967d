#!/usr/bin/env python3
"""Runs the benchmark binary once and prints the library's cost over its floor.

usage: report.py BENCH_BINARY [--repetitions R] [--min-time SECONDS] [--json FILE] [--filter REGEX]
       report.py --load FILE     (the table again from a saved --json run)
       report.py --check-floor BENCH_BINARY   (only the floor's check; exit 1 outside)

Every ratio is library time over floor time, both medians of R repetitions
run in random interleaving, so that drift on a shared machine hits both.
The spectral analysis rows are also set against scipy.signal on the same
samples, timed here with Debian's Python (SCIPY_PYTHON), half of its
repetitions before the benchmarks and half after; and the Welch floor's
numbers are checked against scipy.signal.welch's before anything is timed.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

# Debian's python3-scipy, not whichever python3 comes first on PATH.
SCIPY_PYTHON = "/usr/bin/python3"
ANALYSIS_SIZES = (256, 4096)
WELCH_SIZES = (256, 1024, 4096, 16384)
WELCH_LENGTHS = (441000, 10000000)
ANALYSIS_TARGETS = {"scipy": 0.25, "floor": 1.25, "first with wisdom": 2.0}
FLOOR_TOLERANCE = 1e-12
# Planning in fresh processes: 2^18, and a size that is not a power of two.
EFFECT_SIZES = (262144, 100000)
EFFECT_TARGETS = {"of cold": 0.05, "difference": 1e-12}
TWO_CHANNEL_TARGET = 0.3  # csd over scipy.signal.csd
# The Python package over the C++ call it wraps, and over scipy's.
PYTHON_TARGETS = {"binding": 1.10, "scipy": 0.5}

# Run by SCIPY_PYTHON: the samples of bench/analysis_bench.cpp's testSignal,
# then scipy's welch and spectrogram with the bench's settings. "steady R"
# prints R CPU times per call of each, timeit-style (autorange, then repeat);
# "first N" times the first welch at window N in this fresh process; "check"
# reads the bench's --print-welch-floor output from stdin and prints, for
# each PSD in it, its largest relative difference from scipy.signal.welch.
SCIPY_SCRIPT = r"""
import json, sys, time, timeit
import numpy as np
import scipy
from scipy import signal

RATE = 44100.0

def test_signal(n):
    z = (np.arange(n, dtype=np.uint64) + np.uint64(1)) * np.uint64(0x9E3779B97F4A7C15)
    z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
    z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    z ^= z >> np.uint64(31)
    noise = (z >> np.uint64(11)).astype(np.float64) * 2.0**-53 * 2.0 - 1.0
    t = np.arange(n) / RATE
    return np.sin(2 * np.pi * 440.0 * t) + 0.5 * np.cos(2 * np.pi * 3000.5 * t) + 0.1 * noise

x = test_signal(441000)

def sized(n, fn):
    fn.n = n
    return fn

def welch(n):
    return sized(n, lambda: signal.welch(x, fs=RATE, window="hann", nperseg=n, noverlap=n // 2))

def spectrogram(n):
    return sized(n, lambda: signal.spectrogram(x, fs=RATE, window=("tukey", 0.25), nperseg=n,
                                               noverlap=n // 8))

# bench/two_channel_bench.cpp's second channel: x through 0.6 + 0.3 z^-1.
y = 0.6 * x
y[1:] += 0.3 * x[:-1]

def csd(n):
    return sized(n, lambda: signal.csd(x, y, fs=RATE, window="hann", nperseg=n, noverlap=n // 2))

def coherence(n):
    return sized(n, lambda: signal.coherence(x, y, fs=RATE, window="hann", nperseg=n, noverlap=n // 2))

# The Python package ondrel beside scipy, where the bench build made it
# (PYTHONPATH): ondrel.welch and ondrel.csd on the same samples, and both
# libraries' welch on 10 M samples too.
try:
    import ondrel
except ImportError:
    ondrel = None
big = test_signal(10000000)

def python_rows():
    if ondrel is None:
        return []
    rows = []
    for n in (256, 1024, 4096, 16384):
        kw = dict(fs=RATE, window="hann", nperseg=n, noverlap=n // 2)
        rows += [(f"py-welch/{n}", sized(n, lambda kw=kw: ondrel.welch(x, **kw))),
                 (f"py-csd/{n}", sized(n, lambda kw=kw: ondrel.csd(x, y, **kw))),
                 (f"csd-all/{n}", sized(n, lambda kw=kw: signal.csd(x, y, **kw))),
                 (f"py-welch-10M/{n}", sized(n, lambda kw=kw: ondrel.welch(big, **kw))),
                 (f"welch-10M/{n}", sized(n, lambda kw=kw: signal.welch(big, **kw)))]
    return rows

mode, arg = sys.argv[1], int(sys.argv[2])
out = {"version": scipy.__version__}
if mode == "check":
    for key, power in json.load(sys.stdin).items():
        n = int(key.split("/")[1])
        p = signal.welch(x, fs=RATE, window="hann", nperseg=n, noverlap=n // 2)[1]
        q = np.array(power)
        out[key] = float(np.max(np.abs(q - p) / np.abs(p))) if q.shape == p.shape else float("inf")
elif mode == "first":
    start = time.process_time()
    welch(arg)()
    out["first"] = time.process_time() - start
else:
    for name, fn in [("welch", welch(n)) for n in (256, 1024, 4096, 16384)] + [
            (name, make(n)) for n in (256, 4096)
            for name, make in (("spectrogram", spectrogram), ("csd", csd), ("coherence", coherence))]:
            timer = timeit.Timer(fn, timer=time.process_time)
            number = timer.autorange()[0]
            out[f"{name}/{fn.n}"] = [t / number for t in timer.repeat(repeat=arg, number=number)]
    for key, fn in python_rows():
        fn()  # the plan's wisdom, as the C++ bench makes it before timing
        timer = timeit.Timer(fn, timer=time.process_time)
        number = timer.autorange()[0]
        out[key] = [t / number for t in timer.repeat(repeat=arg, number=number)]
print(json.dumps(out))
"""


# The Python package the bench build made beside the benchmarks
# (build/bench/python), which the script times beside scipy.
PYTHON_PACKAGE = None


def scipy_run(*args, stdin=None):
    """The script's JSON, or None where Debian's Python or its scipy is missing."""
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    if PYTHON_PACKAGE:
        env["PYTHONPATH"] = PYTHON_PACKAGE
    try:
        done = subprocess.run([SCIPY_PYTHON, "-c", SCIPY_SCRIPT, *map(str, args)], env=env,
                              input=stdin, capture_output=True, text=True, check=True)
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"report.py: no scipy timing ({SCIPY_PYTHON}: {getattr(e, 'stderr', e)})",
              file=sys.stderr)
        return None
    return json.loads(done.stdout)


def floor_check(binary):
    """The largest relative difference of the Welch floor's PSD, and of
    welch's, from scipy.signal.welch's at each segment size; None without
    scipy."""
    printed = subprocess.run([binary, "--print-welch-floor"], capture_output=True, text=True,
                             check=True).stdout
    differences = scipy_run("check", 0, stdin=printed)
    if differences:
        differences.pop("version")
    return differences


def wisdom_effect(binary):
    """Two fresh processes: one plans EFFECT_SIZES cold and saves the wisdom,
    the next loads it and plans them again. {"cold": rows, "wisdom": rows}."""
    with tempfile.TemporaryDirectory() as scratch:
        file = os.path.join(scratch, "wisdom")
        rows = {}
        for mode in ("cold", "wisdom"):
            out = subprocess.run([binary, "--wisdom-effect", mode, file, *map(str, EFFECT_SIZES)],
                                 capture_output=True, text=True, check=True).stdout
            rows[mode] = [json.loads(line) for line in out.splitlines()]
    return rows


def effect_report(effect):
    """The fresh-process rows; returns the lines that judge them."""
    if not effect:
        return []
    print("\nin fresh processes: InversePlan cold, then after load_wisdom of the file the cold"
          " process saved: InversePlan, ForwardPlan and a first welch (that size its segment),"
          " each over the cold InversePlan; results' largest difference from the cold process's")
    fractions, differences = [], []
    for cold, warm in zip(effect["cold"], effect["wisdom"]):
        parts = [warm[k] / cold["inverse"] for k in ("inverse", "forward", "welch")]
        fractions += parts
        differences.append(warm["difference"])
        print(f"  N={cold['n']:<8} cold {cold['inverse'] * 1e3:9.1f} ms   with wisdom: "
              + "  ".join(f"{label} {warm[k] * 1e3:7.2f} ms ({f:.4f})" for label, k, f in zip(
                  ("InversePlan", "ForwardPlan", "welch"), ("inverse", "forward", "welch"), parts))
              + f"   difference {warm['difference']:.2g}")
    return [f"planning after load_wisdom in a fresh process over cold: worst {max(fractions):.4f}"
            f" ({'within' if max(fractions) <= EFFECT_TARGETS['of cold'] else 'OUTSIDE'} the target"
            f" {EFFECT_TARGETS['of cold']}); results differ by at most {max(differences):.2g}"
            f" ({'within' if max(differences) <= EFFECT_TARGETS['difference'] else 'OUTSIDE'}"
            f" {EFFECT_TARGETS['difference']:g})"]


def scipy_times(repetitions, bench):
    """Runs bench() between two halves of scipy's steady-state repetitions,
    then scipy's first calls; returns bench()'s result and scipy's medians
    in seconds (None without scipy)."""
    before = scipy_run("steady", max(1, repetitions // 2))
    result = bench()
    if before is None:
        return result, None
    after = scipy_run("steady", max(1, repetitions - repetitions // 2)) or {}
    times = {"version": before["version"]}
    for key, values in before.items():
        if key != "version":
            times[key] = statistics.median(values + after.get(key, []))
    for n in WELCH_SIZES:
        first = scipy_run("first", n)
        if first:
            times[f"first/{n}"] = first["first"]
    return result, times

PAIRS = [
    ("one-shot forward", "TimeToFreq", "TimeToFreqFloor"),
    ("one-shot inverse", "FreqToTime", "FreqToTimeFloor"),
    ("execute", "Execute", "ExecuteFloor"),
]
TARGETS = {"one-shot": (1.03, 1.10), "execute": (1.03, 1.10)}


def run(binary, repetitions, min_time, json_out, only=None):
    with tempfile.NamedTemporaryFile(suffix=".json") as tmp:
        out = json_out or tmp.name
        subprocess.run(
            [binary, f"--benchmark_repetitions={repetitions}",
             *([f"--benchmark_filter={only}"] if only else []),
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


def ms(entry):
    return ns(entry) / 1e6


def floor_verdict(floor):
    if not floor:
        return "the Welch floor was not checked against scipy.signal.welch (no scipy)"
    worst = {kind: max(v for k, v in floor.items() if k.startswith(kind)) for kind in ("floor", "welch")}
    return (f"the Welch floor computes scipy.signal.welch's numbers: largest relative difference"
            f" {worst['floor']:.2g} (welch's own {worst['welch']:.2g};"
            f" {'within' if max(worst.values()) <= FLOOR_TOLERANCE else 'OUTSIDE'} {FLOOR_TOLERANCE:g})")


def analysis_report(m, scipy, floor):
    """The spectral analysis rows; returns the lines that judge them."""
    verdicts = [floor_verdict(floor)]

    def judge(label, values, target):
        if values:
            worst = max(values)
            verdicts.append(f"{label}: worst {worst:.3f} "
                            f"({'within' if worst <= target else 'OUTSIDE'} the target {target})")

    def over(a, b):
        return f"{a / b:7.3f}" if a and b else f"{'-':>7}"

    scipy = scipy or {}
    print("\nspectral analysis, 441000 samples (10 s at 44.1 kHz), CPU ms per call; scipy "
          + (f"{scipy['version']} ({SCIPY_PYTHON}, timeit medians)" if scipy else "not timed"))
    print("welch, periodic Hann, 50 % overlap, over scipy.signal.welch and over its FFT floor"
          " (the same numbers; 10 M samples too); first calls cold (FFTW without wisdom) and"
          " after load_wisdom, over a later call")
    print(f"{'window':>7}{'welch':>9}{'scipy':>9}{'ratio':>7}{'floor':>9}{'ratio':>7}"
          f"{'10M welch':>10}{'floor':>9}{'ratio':>7}{'1st cold':>10}{'ratio':>8}"
          f"{'1st wisdom':>11}{'ratio':>7}{'scipy 1st':>10}")
    vs_scipy, vs_floor, vs_later = [], [], []
    for n in WELCH_SIZES:
        w = m.get(f"Welch/{n}/{WELCH_LENGTHS[0]}")
        if not w:
            continue
        row = f"{n:>7}{ms(w):>9.2f}"
        sc = scipy.get(f"welch/{n}", 0) * 1e3
        if sc:
            vs_scipy.append(ms(w) / sc)
        row += f"{sc:>9.2f}{over(ms(w), sc)}"
        for length in WELCH_LENGTHS:
            wl, fl = m.get(f"Welch/{n}/{length}"), m.get(f"WelchFloor/{n}/{length}")
            if length != WELCH_LENGTHS[0]:
                row += f"{ms(wl) if wl else 0:>10.2f}"
            if wl and fl:
                vs_floor.append(ms(wl) / ms(fl))
            row += f"{ms(fl) if fl else 0:>9.2f}{over(ms(wl) if wl else 0, ms(fl) if fl else 0)}"
        cold, warm = m.get(f"WelchFirstCall/{n}"), m.get(f"WelchFirstCallWisdom/{n}")
        cold_ms, warm_ms = (ms(e) if e else 0 for e in (cold, warm))
        if warm_ms:
            vs_later.append(warm_ms / ms(w))
        row += (f"{cold_ms:>10.2f}{cold_ms / ms(w):>8.1f} {warm_ms:>10.2f}{over(warm_ms, ms(w))}"
                f"{scipy.get(f'first/{n}', 0) * 1e3:>10.2f}")
        print(row)
    judge("welch over scipy.signal.welch, steady state", vs_scipy, ANALYSIS_TARGETS["scipy"])
    judge("welch over its FFT floor, every segment size and length", vs_floor, ANALYSIS_TARGETS["floor"])
    judge("welch's first call after load_wisdom over a later call", vs_later,
          ANALYSIS_TARGETS["first with wisdom"])
    print("Welch::push (4096-sample chunks) over welch: " + ", ".join(
        f"window {n} {ms(m[f'WelchPush/{n}']) / ms(m[f'Welch/{n}/{WELCH_LENGTHS[0]}']):.3f}"
        for n in ANALYSIS_SIZES if f"WelchPush/{n}" in m and f"Welch/{n}/{WELCH_LENGTHS[0]}" in m))

    print("spectrogram, Tukey(0.25), overlap 1/8; the stream in 4096-sample chunks")
    print(f"{'window':>7}{'call':>9}{'scipy':>9}{'ratio':>7}{'stream':>9}{'/call':>7}")
    for n in ANALYSIS_SIZES:
        c, p = m.get(f"SpectrogramCall/{n}"), m.get(f"SpectrogramPush/{n}")
        if c and p:
            sc = scipy.get(f"spectrogram/{n}", 0) * 1e3
            print(f"{n:>7}{ms(c):>9.2f}{sc:>9.2f}{over(ms(c), sc)}{ms(p):>9.2f}{over(ms(p), ms(c))}")

    # Timed once: their names carry the fixed iteration count.
    once = [(label, next((e for k, e in m.items() if k.startswith(f"{name}/{1 << 22}/")), None))
            for label, name in (
        ("amplitude_spectrum (flat-top)", "AmplitudeSpectrum"), ("periodogram", "Periodogram"),
        ("tones", "Tones"))]
    if any(e for _, e in once):
        print("one transform each, 2^22 samples, one call: "
              + ", ".join(f"{label} {ms(e) / 1e3:.2f} s" for label, e in once if e))
    return verdicts


SINE_TARGET = 20  # sine_test over the one-shot transform of the same size


def sine_report(m):
    """The sine test rows (bench/sine_bench.cpp); returns the line that judges them."""
    names = [("sine_test", "SineTest"), ("+sidebands", "SineTestSidebands"),
             ("two_tone", "TwoToneTest"), ("sine_fit", "SineFit")]
    rows = [(n, [m.get(f"{name}/{n}") for _, name in names], m.get(f"SineOneShot/{n}"))
            for n in (1 << 16, 1 << 20)]
    rows = [r for r in rows if r[2] and r[1][0]]
    if not rows:
        return []
    print("\nsine tests: a 16-bit converter's sine, the same with sidebands inside its main lobe,"
          " twin tones; CPU ms per call, and over the one-shot transform of the same size")
    print(f"{'N':>9}" + "".join(f"{label:>12}{'ratio':>7}" for label, _ in names) + f"{'one-shot':>10}")
    ratios = []
    for n, calls, shot in rows:
        line = f"{n:>9}"
        for (label, _), call in zip(names, calls):
            if not call:
                line += f"{'-':>12}{'-':>7}"
                continue
            ratio = ms(call) / ms(shot)
            if label != "sine_fit":
                ratios.append(ratio)
            line += f"{ms(call):>12.2f}{ratio:>7.2f}"
        print(line + f"{ms(shot):>10.2f}")
    worst = max(ratios)
    return [f"sine and two-tone tests over a one-shot transform: worst {worst:.2f} "
            f"({'within' if worst <= SINE_TARGET else 'OUTSIDE'} the target {SINE_TARGET})"]


def python_report(m, scipy):
    """ondrel.welch and ondrel.csd (Python) beside the C++ calls they wrap and
    beside scipy's; returns the lines that judge them."""
    scipy = scipy or {}
    if not any(k.startswith("py-") for k in scipy):
        print("\nPython: not timed (the bench build made no package ondrel)")
        return []
    print("\nPython, the package ondrel: welch and csd of the same samples, CPU ms per call;"
          " over the C++ call (this run's bench) and over scipy's")
    print(f"{'window':>7}{'samples':>10}{'call':>7}{'Python':>9}{'C++':>9}{'/C++':>7}{'scipy':>9}{'/scipy':>7}")
    binding, vs_scipy = [], []
    for n in WELCH_SIZES:
        for call, length, py, cpp, sc in [
                ("welch", WELCH_LENGTHS[0], f"py-welch/{n}", f"Welch/{n}/{WELCH_LENGTHS[0]}", f"welch/{n}"),
                ("welch", WELCH_LENGTHS[1], f"py-welch-10M/{n}", f"Welch/{n}/{WELCH_LENGTHS[1]}", f"welch-10M/{n}"),
                ("csd", WELCH_LENGTHS[0], f"py-csd/{n}", f"Csd/{n}", f"csd-all/{n}")]:
            p, s = scipy.get(py, 0) * 1e3, scipy.get(sc, 0) * 1e3
            c = ms(m[cpp]) if cpp in m else 0
            if not p:
                continue
            if c:
                binding.append(p / c)
            if s:
                vs_scipy.append(p / s)
            print(f"{n:>7}{length:>10}{call:>7}{p:>9.2f}{c:>9.2f}"
                  f"{(f'{p / c:7.3f}' if c else '      -')}{s:>9.2f}{(f'{p / s:7.3f}' if s else '      -')}")
    verdicts = []
    for label, values, target in [("the Python call over the C++ call it wraps", binding, PYTHON_TARGETS["binding"]),
                                  ("ondrel.welch and csd over scipy's", vs_scipy, PYTHON_TARGETS["scipy"])]:
        if values:
            worst = max(values)
            verdicts.append(f"{label}: worst {worst:.3f} "
                            f"({'within' if worst <= target else 'OUTSIDE'} the target {target})")
    return verdicts


def two_channel_report(m, scipy):
    """The two-channel rows; returns the line that judges csd."""
    scipy = scipy or {}
    print("two channels, the same 10 s as x and 0.6 x[j] + 0.3 x[j-1] as y; periodic Hann, 50 % overlap;"
          " CrossWelch in 4096-sample chunks")
    print(f"{'window':>7}{'csd':>9}{'scipy':>9}{'ratio':>7}{'coherence':>11}{'scipy':>9}{'ratio':>7}"
          f"{'push':>9}{'/csd':>7}")
    ratios = []
    for n in ANALYSIS_SIZES:
        c, h, p = (m.get(f"{k}/{n}") for k in ("Csd", "Coherence", "CrossWelchPush"))
        if not c:
            continue
        sc, sh = scipy.get(f"csd/{n}", 0) * 1e3, scipy.get(f"coherence/{n}", 0) * 1e3
        h_ms, p_ms = (ms(e) if e else 0 for e in (h, p))
        if sc:
            ratios.append(ms(c) / sc)

        def over(a, b):
            return f"{a / b:7.3f}" if a and b else f"{'-':>7}"
        print(f"{n:>7}{ms(c):>9.2f}{sc:>9.2f}{over(ms(c), sc)}{h_ms:>11.2f}{sh:>9.2f}{over(h_ms, sh)}"
              f"{p_ms:>9.2f}{over(p_ms, ms(c))}")
    if not ratios:
        return []
    worst = max(ratios)
    return [f"csd over scipy.signal.csd, steady state: worst {worst:.3f} "
            f"({'within' if worst <= TWO_CHANNEL_TARGET else 'OUTSIDE'} the target {TWO_CHANNEL_TARGET})"]


LEVELS_SECONDS = 10  # of 48 kHz noise, bench/levels_bench.cpp
LEVELS_TARGETS = {"SoundLevelMeter": 100, "OctaveFilterBank": 20}  # times real time, one core


def levels_report(m):
    """The level and band rows (bench/levels_bench.cpp); returns the lines that judge them."""
    rows = [("WeightingFilter A", "WeightingFilterA", "BiquadCascade"),
            ("SoundLevelMeter (A, F, C peak)", "SoundLevelMeter", "BiquadCascade"),
            ("OctaveFilterBank b=3, 20 Hz-20 kHz", "OctaveFilterBank", "OctavePsdRoute"),
            ("PSD route: welch 131072 + band_power", "OctavePsdRoute", None),
            ("plain biquad cascade, 3 sections", "BiquadCascade", None)]
    if not all(m.get(r[1]) for r in rows):
        return []
    print(f"\nlevels and bands, {LEVELS_SECONDS} s of noise at 48 kHz: CPU ms per call, times real time"
          " on one core, and over the row's floor (the biquad cascade of the same order, or the PSD route)")
    print(f"{'':<40}{'ms':>9}{'x real':>9}{'/floor':>9}")
    verdicts = []
    for label, name, floor in rows:
        t = ms(m[name])
        real = LEVELS_SECONDS * 1e3 / t
        ratio = f"{t / ms(m[floor]):9.2f}" if floor else f"{'-':>9}"
        print(f"{label:<40}{t:>9.2f}{real:>9.0f}{ratio}")
        if name in LEVELS_TARGETS and label.startswith(name):
            target = LEVELS_TARGETS[name]
            verdicts.append(f"{name}: {real:.0f} x real time at 48 kHz on one core "
                            f"({'within' if real >= target else 'OUTSIDE'} the target {target} x)")
    return verdicts


def main():
    global PYTHON_PACKAGE
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?")
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--min-time", default="0.2")
    ap.add_argument("--json")
    ap.add_argument("--load")
    ap.add_argument("--check-floor", action="store_true")
    ap.add_argument("--filter", help="only the benchmarks matching this regex (a quicker look at some rows)")
    args = ap.parse_args()

    if args.check_floor:
        floor = floor_check(args.binary)
        print("\n".join(f"{k}: {v:.2g}" for k, v in (floor or {}).items()))
        print(floor_verdict(floor))
        sys.exit(0 if floor and max(floor.values()) <= FLOOR_TOLERANCE else 1)

    if args.load:
        with open(args.load) as f:
            data = json.load(f)
    elif args.binary:
        package = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(args.binary))), "python")
        PYTHON_PACKAGE = package if os.path.isdir(os.path.join(package, "ondrel")) else None
        floor = floor_check(args.binary)
        effect = wisdom_effect(args.binary)
        data, scipy = scipy_times(
            args.repetitions, lambda: run(args.binary, args.repetitions, args.min_time, args.json, args.filter))
        data["scipy"] = scipy
        data["floor_check"] = floor
        data["wisdom_effect"] = effect
        if args.json:
            with open(args.json, "w") as f:
                json.dump(data, f, indent=1)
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

    print("\nplan construction (FFTW_MEASURE), wall ms: cold (no wisdom), and after load_wisdom of"
          " the wisdom a cold construction left")
    for name in sorted((k for k in m if k.startswith("PlanConstruction/")), key=size_of):
        n = size_of(name)
        cold, warm = ns(m[name], "real_time") / 1e6, m.get(f"PlanConstructionWisdom/{n}")
        line = f"  N={n:<8} {cold:10.2f} ms"
        if warm:
            line += f"   with wisdom {ns(warm, 'real_time') / 1e6:8.3f} ms, {ns(warm, 'real_time') / 1e6 / cold:.5f} of cold"
        print(line)
    waits = sorted((k for k in m if k.startswith("OneShotWaitBehindPlan/")), key=size_of)
    if waits:
        print("an 8-sample one-shot started 0.1 ms after another thread began constructing a plan"
              " of N: its wait (and that plan's construction and release), wall ms")
    for name in waits:
        kind = "with wisdom" if name.split("/")[2] == "1" else "cold"
        print(f"  N={size_of(name):<8} {kind:<12} {ns(m[name], 'real_time') / 1e6:10.3f} ms"
              f"   (plan {m[name].get('plan_ms', float('nan')):.3f} ms)")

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

    verdicts = effect_report(data.get("wisdom_effect"))
    verdicts += analysis_report(m, data.get("scipy"), data.get("floor_check"))
    verdicts += sine_report(m)
    verdicts += two_channel_report(m, data.get("scipy"))
    verdicts += python_report(m, data.get("scipy"))
    verdicts += levels_report(m)

    print()
    for line in verdicts:
        print(line)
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
