#!/usr/bin/python3
"""Reference values for tests/spectral_test.cpp, computed by scipy.signal.

Usage: spectral_reference.py OUTPUT

Two channels, x the input of a system and y its output with noise added,
and for each set of options scipy's csd, coherence, welch of either channel
and the two frequency responses csd(x, y) / welch(x) and welch(y) / csd(y, x).
The file's format is the one tests/reference.h reads: records "[kind name]"
of "key token ..." lines, numbers as repr() writes them, inputs included.
"""
import os
import sys

import numpy as np
import scipy.signal as signal

# The format, and its writer, of the analysis tests' own reference, read
# from beside this script without leaving compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from analysis_reference import write_reference  # noqa: E402

rng = np.random.default_rng(20270102)
N = 5000
j = np.arange(N)
# A tone and white noise on an offset and a slope, through a mild resonant
# filter, with noise of its own on the output: every detrend choice and
# window changes the answer, and no bin of either channel is near empty.
X = 0.4 + 1e-4 * j + np.cos(2 * np.pi * 0.0731 * j + 0.3) + rng.standard_normal(N)
Y = signal.lfilter([0.5, 0.3, 0.2], [1.0, -0.6, 0.2], X) + 0.2 * rng.standard_normal(N) - 1.1

# name, window (scipy name or tuple, size, symmetric; None: the default
# Hann of 256), overlap (None: scipy's default), nfft, detrend, scaling,
# average, rate
CASES = [
    ("Defaults", None, None, None, "constant", "density", "mean", 1000.0),
    ("HannOddDefaultOverlap", ("hann", 255, False), None, None, "constant", "density", "mean", 1000.0),
    ("HannOddDefaultOverlapMedian", ("hann", 129, False), None, None, "linear", "spectrum", "median", 8.0),
    ("HammingOverlapZero", ("hamming", 128, False), 0, None, "constant", "spectrum", "mean", 48000.0),
    ("BlackmanZeroPadEven", ("blackman", 200, False), 100, 512, "linear", "spectrum", "mean", 2.5),
    ("KaiserZeroPadOdd", (("kaiser", 8.0), 256, False), 192, 301, "none", "density", "mean", 1.0),
    ("FlattopOverlapMax", ("flattop", 64, False), 63, None, "constant", "spectrum", "mean", 44100.0),
    ("BoxcarNoDetrend", ("boxcar", 100, False), 50, None, "none", "density", "mean", 1000.0),
    ("TukeyOddNfftLinear", (("tukey", 0.25), 101, False), 50, None, "linear", "density", "mean", 1000.0),
    ("HannSymmetric", ("hann", 128, True), 64, None, "constant", "density", "mean", 1000.0),
    ("NuttallOddWindowEvenNfft", ("nuttall", 255, False), 100, 256, "linear", "density", "mean", 1.0),
    ("WindowIsTheSignal", ("hann", N, False), 0, None, "constant", "density", "mean", 1000.0),
    ("MedianOddCount", ("hann", 250, False), 125, None, "constant", "density", "median", 1000.0),
    ("MedianEvenCount", ("hann", 256, False), 128, None, "constant", "density", "median", 1000.0),
    ("MedianZeroPadOdd", ("hamming", 100, False), 50, 151, "linear", "spectrum", "median", 3.0),
    ("MedianTwoSegments", ("hann", 2500, False), 0, None, "none", "density", "median", 1000.0),
    ("MedianOneSegment", ("blackman", 4000, False), 0, 4096, "constant", "spectrum", "median", 1000.0),
]

# Spectrograms of x whose default overlap is that of an odd window.
SPECTROGRAM_CASES = [
    ("HannOddDefaultOverlap", ("hann", 255, False), "constant", "density", 1000.0),
    ("TukeyOddDefaultOverlap", (("tukey", 0.25), 9, False), "linear", "spectrum", 2.0),
]


def window_values(shape):
    kind, n, symmetric = shape
    return signal.get_window(kind, n, fftbins=not symmetric)


def detrend_arg(d):
    return False if d == "none" else d


def options_fields(shape, overlap, nfft, detrend, scaling, rate):
    fields = [("rate", rate)]
    if shape is not None:
        fields.append(("window", window_values(shape)))
    if overlap is not None:
        fields.append(("overlap", overlap))
    if nfft is not None:
        fields.append(("nfft", nfft))
    return fields + [("detrend", detrend), ("scaling", scaling)]


def write_cross(w):
    for name, shape, overlap, nfft, detrend, scaling, average, rate in CASES:
        kw = dict(fs=rate, window="hann" if shape is None else window_values(shape),
                  nperseg=256 if shape is None else shape[1], noverlap=overlap, nfft=nfft,
                  detrend=detrend_arg(detrend), scaling=scaling, average=average)
        f, pxy = signal.csd(X, Y, **kw)
        _, pyx = signal.csd(Y, X, **kw)
        _, pxx = signal.welch(X, **kw)
        _, pyy = signal.welch(Y, **kw)
        nperseg = kw["nperseg"]
        step = nperseg - (nperseg // 2 if overlap is None else overlap)
        fields = options_fields(shape, overlap, nfft, detrend, scaling, rate)
        fields += [("average", average), ("segments", (N - nperseg) // step + 1), ("frequencies", f),
                   ("csd_re", pxy.real), ("csd_im", pxy.imag), ("pxx", pxx), ("pyy", pyy)]
        if average == "mean":
            coherence_kw = {k: v for k, v in kw.items() if k not in ("scaling", "average")}
            _, cxy = signal.coherence(X, Y, **coherence_kw)
            h1 = pxy / pxx
            h2 = pyy / pyx
            fields += [("coherence", cxy), ("h1_re", h1.real), ("h1_im", h1.imag), ("h2_re", h2.real),
                       ("h2_im", h2.imag)]
        w.record("cross", name, fields)


def write_spectrogram(w):
    for name, shape, detrend, scaling, rate in SPECTROGRAM_CASES:
        f, t, s = signal.spectrogram(X, rate, window=window_values(shape), nperseg=shape[1],
                                     detrend=detrend_arg(detrend), scaling=scaling, mode="psd")
        fields = options_fields(shape, None, None, detrend, scaling, rate)
        fields += [("frequencies", f), ("times", t), ("power", s.T)]
        w.record("spectrogram", name, fields)


def write_all(w):
    w.record("signal", "x", [("values", X)])
    w.record("signal", "y", [("values", Y)])
    write_cross(w)
    write_spectrogram(w)


if __name__ == "__main__":
    write_reference("spectral_reference.py", write_all)
