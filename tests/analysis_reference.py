#!/usr/bin/python3
"""Reference values for tests/analysis_test.cpp, computed by scipy.signal.

Usage: analysis_reference.py OUTPUT

Writes a text file of records. A record starts with a line "[kind name]" and
holds lines "key token token ...", up to a blank line. Numbers are written with
repr(), which round-trips a double exactly through strtod. The input signals
are written too, so that the C++ side feeds the very samples scipy saw.
"""
import os
import sys

import numpy as np
import scipy
import scipy.signal as signal
import scipy.signal.windows as windows


def number(v):
    return repr(float(v))


class Writer:
    def __init__(self, out):
        self.out = out

    def record(self, kind, name, fields):
        self.out.write("[%s %s]\n" % (kind, name))
        for key, value in fields:
            if isinstance(value, (list, tuple, np.ndarray)):
                tokens = [number(v) if not isinstance(v, str) else v for v in np.ravel(value)]
            elif isinstance(value, str):
                tokens = [value]
            else:
                tokens = [number(value)]
            self.out.write(key + (" " if tokens else "") + " ".join(tokens) + "\n")
        self.out.write("\n")


# Deterministic inputs: a tone on an offset and a slope, with noise, so that
# every detrend choice and window changes the answer.
rng = np.random.default_rng(20240614)


def test_signal(n, tone, amplitude, noise, offset, slope):
    j = np.arange(n)
    return (offset + slope * j + amplitude * np.cos(2 * np.pi * tone * j + 0.3)
            + noise * rng.standard_normal(n))


SIGNALS = {
    "noise": test_signal(4000, 0.123, 1.0, 0.3, 0.7, 5e-4),
    "short": test_signal(300, 0.21, 0.5, 1.0, -2.0, 3e-3),
    "odd": test_signal(301, 0.07, 2.0, 0.5, 1.5, 0.0),
    "long": test_signal(12000, 0.0123, 3.0, 0.05, 0.0, -1e-5),
}

# (name, scipy name, extra parameter) for every window of the layer.
WINDOW_KINDS = [
    ("boxcar", "boxcar", None),
    ("hann", "hann", None),
    ("hamming", "hamming", None),
    ("blackman", "blackman", None),
    ("blackmanharris", "blackmanharris", None),
    ("nuttall", "nuttall", None),
    ("flattop", "flattop", None),
    ("bartlett", "bartlett", None),
    ("kaiser", "kaiser", 0.0),
    ("kaiser", "kaiser", 5.0),
    ("kaiser", "kaiser", 14.0),
    ("tukey", "tukey", 0.0),
    ("tukey", "tukey", 0.25),
    ("tukey", "tukey", 0.5),
    ("tukey", "tukey", 1.0),
]
WINDOW_SIZES = list(range(0, 17)) + [255, 256, 1000, 4096]


def scipy_window(kind, param, n, symmetric):
    f = getattr(windows, kind)
    return f(n, param, sym=symmetric) if param is not None else f(n, sym=symmetric)


def camel(*parts):
    return "".join(p[:1].upper() + p[1:] for p in parts)


def param_label(kind, param):
    if param is None:
        return ""
    label = ("Beta" if kind == "kaiser" else "Alpha") + ("%g" % param).replace(".", "p")
    return label


def write_windows(w):
    for kind, scipy_kind, param in WINDOW_KINDS:
        for symmetric in (False, True):
            for n in WINDOW_SIZES:
                values = scipy_window(scipy_kind, param, n, symmetric)
                sym = "symmetric" if symmetric else "periodic"
                fields = [("kind", kind), ("symmetry", sym), ("n", n)]
                if param is not None:
                    fields.append(("param", param))
                fields.append(("values", values))
                if n > 0:
                    fields.append(("coherent_gain", np.sum(values) / n))
                # A window that sums to zero (the symmetric Hann of 2) has no ENBW.
                if np.sum(values) != 0:
                    fields.append(("enbw", n * np.sum(values ** 2) / np.sum(values) ** 2))
                w.record("window", camel(kind, param_label(kind, param), sym, str(n)), fields)


# A window given as (scipy name or tuple, size, symmetric).
def window_values(shape):
    kind, n, symmetric = shape
    return signal.get_window(kind, n, fftbins=not symmetric)


def common_fields(sig, rate, shape, overlap, nfft, detrend, scaling):
    fields = [("signal", sig), ("rate", rate)]
    if shape is not None:
        fields.append(("window", window_values(shape)))
    if overlap is not None:
        fields.append(("overlap", overlap))
    if nfft is not None:
        fields.append(("nfft", nfft))
    fields += [("detrend", detrend), ("scaling", scaling)]
    return fields


def scipy_detrend(d):
    return False if d == "none" else d


# name, signal, rate, window, overlap, nfft, detrend, scaling, average
WELCH_CASES = [
    ("Defaults", "noise", 1000.0, None, None, None, "constant", "density", "mean"),
    ("HannOverlapZero", "noise", 1000.0, ("hann", 256, False), 0, None, "constant", "density", "mean"),
    ("HannOverlapHalf", "noise", 48000.0, ("hann", 256, False), 128, None, "constant", "spectrum", "mean"),
    ("HannOverlapMax", "noise", 1000.0, ("hann", 256, False), 255, None, "constant", "density", "mean"),
    ("HannOddNfft", "noise", 1.0, ("hann", 255, False), 127, None, "constant", "density", "mean"),
    ("HannOddWindowEvenNfft", "noise", 1.0, ("hann", 255, False), 100, 256, "constant", "density", "mean"),
    ("HannZeroPadEven", "noise", 2.5, ("hann", 256, False), 128, 300, "linear", "density", "mean"),
    ("HannZeroPadOdd", "noise", 2.5, ("hann", 256, False), 128, 301, "none", "spectrum", "mean"),
    ("BoxcarNoDetrend", "noise", 1000.0, ("boxcar", 100, False), 50, None, "none", "spectrum", "mean"),
    ("HammingLinear", "noise", 44100.0, ("hamming", 128, False), 96, None, "linear", "spectrum", "mean"),
    ("BlackmanLinearZeroPad", "noise", 1000.0, ("blackman", 200, False), 100, 512, "linear", "density", "mean"),
    ("MedianOddCount", "noise", 1000.0, ("hann", 250, False), 125, None, "constant", "density", "median"),
    ("MedianEvenCount", "noise", 1000.0, ("hann", 256, False), 128, None, "constant", "density", "median"),
    ("MedianOneSegment", "short", 1000.0, ("hann", 256, False), 0, None, "constant", "density", "median"),
    ("MedianTwoSegments", "short", 1000.0, ("hann", 150, False), 0, None, "linear", "spectrum", "median"),
    ("MedianThreeSegments", "short", 1000.0, ("hann", 100, False), 0, 101, "none", "density", "median"),
    ("MedianFlattopOverlapMax", "short", 8000.0, ("flattop", 64, False), 63, None, "constant", "spectrum",
     "median"),
    ("MedianZeroPad", "noise", 1000.0, ("hamming", 200, False), 50, 333, "linear", "density", "median"),
    ("KaiserZeroPad", "noise", 1000.0, (("kaiser", 8.0), 512, False), 384, 1024, "constant", "density", "mean"),
    ("TukeyOverlapZero", "noise", 1000.0, (("tukey", 0.25), 300, False), 0, None, "constant", "density", "mean"),
    ("BlackmanHarrisLarge", "long", 44100.0, ("blackmanharris", 4096, False), 3072, 8192, "constant", "density",
     "mean"),
    ("NuttallOddNfft", "long", 1000.0, ("nuttall", 1000, False), 500, 1001, "linear", "density", "mean"),
    ("BartlettSymmetric", "noise", 1000.0, ("bartlett", 129, True), 64, None, "constant", "density", "mean"),
    ("HannSymmetric", "noise", 1000.0, ("hann", 256, True), 128, None, "constant", "density", "mean"),
    ("WindowIsTheSignal", "short", 1000.0, ("hann", 300, False), 0, None, "constant", "density", "mean"),
    ("OneSampleWindow", "short", 10.0, ("boxcar", 1, False), 0, None, "none", "density", "mean"),
    ("TwoSampleWindow", "short", 10.0, ("boxcar", 2, False), 1, None, "none", "spectrum", "mean"),
    ("ThreeSampleHann", "short", 10.0, ("hann", 3, False), 2, None, "none", "density", "mean"),
]


def write_welch(w):
    for name, sig, rate, shape, overlap, nfft, detrend, scaling, average in WELCH_CASES:
        x = SIGNALS[sig]
        window = "hann" if shape is None else window_values(shape)
        nperseg = 256 if shape is None else shape[1]
        f, p = signal.welch(x, rate, window=window, nperseg=nperseg, noverlap=overlap, nfft=nfft,
                            detrend=scipy_detrend(detrend), return_onesided=True, scaling=scaling,
                            average=average)
        # The segment count, from the same helper's list of segment times
        # (spectrogram's default overlap is not welch's).
        noverlap = nperseg // 2 if overlap is None else overlap
        _, t, _ = signal.spectrogram(x, rate, window=window, nperseg=nperseg, noverlap=noverlap, nfft=nfft,
                                     detrend=scipy_detrend(detrend), return_onesided=True, scaling=scaling)
        fields = common_fields(sig, rate, shape, overlap, nfft, detrend, scaling)
        fields += [("average", average), ("segments", len(t)), ("frequencies", f), ("power", p)]
        w.record("welch", name, fields)


# name, signal, rate, window (None: boxcar), nfft, detrend, scaling
PERIODOGRAM_CASES = [
    ("Defaults", "short", 1000.0, None, None, "constant", "density"),
    ("OddLength", "odd", 1000.0, None, None, "constant", "spectrum"),
    ("LongBoxcar", "noise", 44100.0, None, None, "constant", "density"),
    ("HannSpectrum", "short", 1.0, ("hann", 300, False), None, "constant", "spectrum"),
    ("ZeroPadLinear", "short", 1000.0, None, 512, "linear", "density"),
    ("ZeroPadToOdd", "short", 1000.0, ("hamming", 300, False), 301, "constant", "density"),
    ("OddToEven", "odd", 3.0, ("blackman", 301, True), 302, "none", "density"),
    ("NoDetrend", "odd", 1000.0, None, None, "none", "density"),
    ("FlattopSpectrum", "noise", 1000.0, ("flattop", 4000, False), None, "linear", "spectrum"),
]


def write_periodogram(w):
    for name, sig, rate, shape, nfft, detrend, scaling in PERIODOGRAM_CASES:
        x = SIGNALS[sig]
        window = "boxcar" if shape is None else window_values(shape)
        f, p = signal.periodogram(x, rate, window=window, nfft=nfft, detrend=scipy_detrend(detrend),
                                  return_onesided=True, scaling=scaling)
        fields = common_fields(sig, rate, shape, None, nfft, detrend, scaling)
        fields += [("frequencies", f), ("power", p)]
        w.record("periodogram", name, fields)


# name, signal, rate, window (None: Tukey(256, 0.25)), overlap, nfft, detrend, scaling
SPECTROGRAM_CASES = [
    ("Defaults", "noise", 1000.0, None, None, None, "constant", "density"),
    ("HannZeroPadLinear", "noise", 8000.0, ("hann", 128, False), 32, 256, "linear", "spectrum"),
    ("BoxcarOverlapZero", "noise", 1.0, ("boxcar", 50, False), 0, None, "none", "density"),
    ("HannOverlapMax", "short", 1000.0, ("hann", 64, False), 63, None, "constant", "density"),
    ("HammingOddNfft", "noise", 1000.0, ("hamming", 101, False), 50, 151, "constant", "spectrum"),
    ("BlackmanLinear", "noise", 44100.0, ("blackman", 255, False), 100, None, "linear", "density"),
    ("OneSegment", "short", 1000.0, (("tukey", 0.5), 300, False), 0, None, "constant", "density"),
]


def write_spectrogram(w):
    for name, sig, rate, shape, overlap, nfft, detrend, scaling in SPECTROGRAM_CASES:
        x = SIGNALS[sig]
        kwargs = {} if shape is None else {"window": window_values(shape), "nperseg": shape[1]}
        f, t, s = signal.spectrogram(x, rate, noverlap=overlap, nfft=nfft, detrend=scipy_detrend(detrend),
                                     return_onesided=True, scaling=scaling, mode="psd", **kwargs)
        fields = common_fields(sig, rate, shape, overlap, nfft, detrend, scaling)
        # scipy's rows are frequencies; the layer's power[t][f] is the transpose.
        fields += [("frequencies", f), ("times", t), ("power", s.T)]
        w.record("spectrogram", name, fields)


def plateaus(n):
    x = rng.uniform(-1.0, 1.0, n)
    # Copies of a value next to it make flat tops of two to four samples.
    for start in rng.choice(n - 4, n // 10, replace=False):
        x[start + 1:start + 1 + rng.integers(1, 4)] = x[start]
    return x


# name, values, height (None: any), distance (None: 1)
PEAK_CASES = [
    ("Empty", np.zeros(0), None, None),
    ("OneSample", np.array([1.0]), None, None),
    ("TwoSamples", np.array([1.0, 2.0]), None, None),
    ("EdgesAndPlateaus", np.array([3.0, 3.0, 1.0, 2.0, 2.0, 2.0, 1.0, 4.0, 4.0, 1.0, 5.0, 5.0]), None, None),
    ("TiesKeepTheLater", np.array([0.0, 2.0, 0.0, 2.0, 0.0, 2.0, 0.0, 1.0, 0.0]), None, 3),
    ("RisingPlateauIsNoPeak", np.array([0.0, 1.0, 1.0, 2.0, 2.0, 1.0, 1.0, 0.0]), None, None),
    ("Plateaus", plateaus(500), None, None),
    ("PlateausHeight", plateaus(500), 0.5, None),
    ("PlateausDistance5", plateaus(500), None, 5),
    ("PlateausHeightDistance20", plateaus(1000), 0.2, 20),
    ("PlateausDistance100", plateaus(1000), -0.5, 100),
    ("IntegerPlateaus", rng.integers(0, 4, 300).astype(float), None, None),
    ("IntegerPlateausHeight", rng.integers(0, 4, 300).astype(float), 2.0, None),
    ("HeightAboveAll", rng.uniform(0, 1, 50), 2.0, None),
    # Small integers: many peaks of equal height, more than numpy's argsort
    # sorts by insertion, so that which of two equal peaks survives the
    # distance step is decided by its quicksort, which is not stable.
    ("IntegerTiesDistance4", rng.integers(0, 3, 400).astype(float), None, 4),
    ("IntegerTiesDistance3Height", rng.integers(0, 5, 600).astype(float), 1.0, 3),
    ("IntegerTiesDistance7", rng.integers(0, 4, 1000).astype(float), None, 7),
    ("IntegerTiesDistance10", rng.integers(0, 2, 5000).astype(float), None, 10),
    # 17 equal peaks, the fewest numpy's argsort quicksorts rather than sorts
    # by insertion, each within the distance of its neighbours: the order
    # decides which stay.
    ("SeventeenTies", np.append(np.tile([0.0, 1.0], 17), 0.0), None, 3),
]


def write_peaks(w):
    for name, values, height, distance in PEAK_CASES:
        peaks, _ = signal.find_peaks(values, height=height, distance=distance)
        w.record("peaks", name, [("values", values), ("height", -np.inf if height is None else height),
                                 ("distance", 1 if distance is None else distance),
                                 ("peaks", [str(int(p)) for p in peaks])])


def write_reference(script, write):
    """The reference file named on the command line, by write(Writer), whole or not at all."""
    if len(sys.argv) != 2:
        sys.exit("usage: %s OUTPUT" % script)
    target = sys.argv[1]
    partial = target + ".partial"
    with open(partial, "w") as out:
        out.write("# From scipy %s and numpy %s by tests/%s.\n\n" % (scipy.__version__, np.__version__, script))
        write(Writer(out))
    # Complete or not at all: an interrupted run leaves no file for make to trust.
    os.replace(partial, target)


def write_all(w):
    for name, x in SIGNALS.items():
        w.record("signal", name, [("values", x)])
    write_windows(w)
    write_welch(w)
    write_periodogram(w)
    write_spectrogram(w)
    write_peaks(w)


if __name__ == "__main__":
    write_reference("analysis_reference.py", write_all)
