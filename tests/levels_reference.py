#!/usr/bin/python3
"""Reference values for the level, band and stream-average tests, from the
standards' own formulas computed with numpy, and scipy.signal's per-segment
periodograms.

Usage: levels_reference.py OUTPUT

Records, in the format tests/reference.h reads:
- weighting: IEC 61672-1:2013 Annex E's A and C curves at a table of
  frequencies (E.1 to E.6, A1000 = -2.000 dB, C1000 = -0.062 dB);
- burst: 10 log10(1 - exp(-Tb / tau)), the time-weighted maximum of a tone
  burst of Tb seconds under the steady level (IEC 61672-1, 5.9);
- bands: IEC 61260-1:2014's base-ten mid-band frequencies and edges
  (5.2 to 5.4) for 1/b octave from 20 Hz to 20 kHz;
- mask: the class 1 limits on relative attenuation of IEC 61260-1:2014,
  Table 1, at its breakpoints, moved to 1/b octave by the standard's
  formula for fractional bands;
- average: scipy.signal.spectrogram's columns of a signal, with welch's
  default options, and the exponential, peak-hold and min-hold recursions
  over them after some numbers of segments.
"""
import os
import sys

import numpy as np
import scipy.signal as signal

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from analysis_reference import write_reference  # noqa: E402

F1, F2, F3, F4 = 20.598997, 107.65265, 737.86223, 12194.217
G = 10 ** (3 / 10)


def weighting_db(kind, f):
    f = np.asarray(f, dtype=float)
    c = 20 * np.log10(F4 ** 2 * f ** 2 / ((f ** 2 + F1 ** 2) * (f ** 2 + F4 ** 2)))
    if kind == "c":
        return c + 0.062
    a = 20 * np.log10(F4 ** 2 * f ** 4 / ((f ** 2 + F1 ** 2) * np.sqrt(f ** 2 + F2 ** 2)
                                         * np.sqrt(f ** 2 + F3 ** 2) * (f ** 2 + F4 ** 2)))
    return a + 2.000


def write_weightings(w):
    # The third-octave mid-bands from 10 Hz to 20 kHz (exact), and frequencies between.
    exact = 1000 * G ** (np.arange(-20, 14) / 3)
    f = np.sort(np.concatenate([exact, [1000.0, 12500.0, 16000.0, 31.5, 2345.6, 7777.0]]))
    for kind in ("a", "c"):
        w.record("weighting", kind, [("frequencies", f), ("db", weighting_db(kind, f))])


def write_bursts(w):
    for name, tau in (("F", 0.125), ("S", 1.0)):
        for tb in (0.2, 0.002, 0.00025):
            w.record("burst", "%s%dus" % (name, round(tb * 1e6)),
                     [("tau", tau), ("duration", tb), ("below", 10 * np.log10(1 - np.exp(-tb / tau)))])


def band_index(f, b):
    e = b * np.log10(f / 1000) / 0.3
    return int(np.floor(e + 0.5 if b % 2 else e))


def write_bands(w):
    for b in (1, 2, 3, 6, 12, 24):
        x = np.arange(band_index(20.0, b), band_index(20000.0, b) + 1)
        e = x / b if b % 2 else (2 * x + 1) / (2 * b)
        fm = 1000 * G ** e
        w.record("bands", "b%d" % b, [("fraction", b), ("exact", fm), ("lower", fm * G ** (-1 / (2 * b))),
                                       ("upper", fm * G ** (1 / (2 * b)))])


# IEC 61260-1:2014, Table 1, class 1: at the octave band's normalised
# frequencies G^x, the least and the most relative attenuation in dB (no
# most beyond the band edge). The breakpoints of a 1/b-octave band are
# 1 + (G^(1/(2b)) - 1) / (G^(1/2) - 1) * (G^x - 1) above mid-band, and their
# reciprocals below.
MASK = [
    (0.0, -0.4, 0.4), (1 / 8, -0.4, 0.5), (1 / 4, -0.4, 0.7), (3 / 8, -0.4, 1.4),
    (1 / 2, 1.2, 5.3), (1.0, 16.6, np.inf), (2.0, 40.5, np.inf), (3.0, 60.0, np.inf), (4.0, 70.0, np.inf),
]


def write_masks(w):
    for b in (1, 3):
        ratio = (G ** (1 / (2 * b)) - 1) / (G ** 0.5 - 1)
        above = [1 + ratio * (G ** x - 1) for x, _, _ in MASK]
        # The edge itself is G^(1/(2b)) exactly.
        omega = np.array([1 / o for o in reversed(above[1:])] + above)
        least = [m for _, m, _ in reversed(MASK[1:])] + [m for _, m, _ in MASK]
        most = [m for _, _, m in reversed(MASK[1:])] + [m for _, _, m in MASK]
        most = [1e300 if np.isinf(m) else m for m in most]
        w.record("mask", "b%d" % b, [("fraction", b), ("omega", omega), ("least", least), ("most", most)])


def write_averages(w):
    rng = np.random.default_rng(20270103)
    rate = 1000.0
    j = np.arange(6000)
    # A tone that comes and goes in noise, so that the averages differ.
    x = 0.3 + rng.standard_normal(j.size) + 2 * np.cos(2 * np.pi * 0.11 * j) * (j > 2500)
    w.record("signal", "stream", [("values", x), ("rate", rate)])
    nperseg, noverlap = 256, 128
    _, _, s = signal.spectrogram(x, rate, window="hann", nperseg=nperseg, noverlap=noverlap,
                                 detrend="constant", scaling="density", mode="psd")
    columns = s.T
    hop = nperseg - noverlap
    checkpoints = [1, 2, 5, 20, len(columns)]
    for mode, tau in (("exponential", 0.5), ("exponential", 3.0), ("peak_hold", 0), ("min_hold", 0)):
        alpha = 1 - np.exp(-hop / (tau * rate)) if tau else 0
        a = columns[0].copy()
        after = {1: a.copy()}
        for i, p in enumerate(columns[1:], start=2):
            if mode == "exponential":
                a = a + alpha * (p - a)
            elif mode == "peak_hold":
                a = np.maximum(a, p)
            else:
                a = np.minimum(a, p)
            after[i] = a.copy()
        fields = [("mode", mode), ("time_constant", tau), ("checkpoints", checkpoints)]
        fields += [("after%d" % c, after[c]) for c in checkpoints]
        w.record("average", "%s%d" % (mode, round(tau * 10)), fields)


def write_all(w):
    write_weightings(w)
    write_bursts(w)
    write_bands(w)
    write_masks(w)
    write_averages(w)


if __name__ == "__main__":
    write_reference("levels_reference.py", write_all)
