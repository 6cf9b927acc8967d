#!/usr/bin/python3
"""Reference values for tests/sine_test.cpp: four-parameter sine fits by
scipy.optimize.least_squares.

Usage: sine_reference.py OUTPUT

For each record writes OUTPUT.<name>.f64 (its samples, little-endian
doubles, as numpy made them) and a record "[fit name]" in OUTPUT with the
rate and the least-squares optimum: lines "key value", values by repr(),
which round-trips a double through strtod, up to a blank line.
"""
import sys

import numpy as np
from scipy.optimize import least_squares

rng = np.random.default_rng(20270102)

# name, samples, rate, frequency (Hz), amplitude, phase, offset, harmonics
# (dBc, from the 2nd), noise rms, quantising step (0: none)
RECORDS = [
    ("tone", 65536, 48000.0, 1365.37 * 48000 / 65536, 0.5, 0.7, 0.01, (-60, -70), 1e-3, 0),
    ("converter", 65536, 1e6, 2999.71 * 1e6 / 65536, 0.9, -2.1, 0.0, (), 0.0, 2 / 4096),
    ("short", 1000, 1000.0, 23.37, 2.0, 2.9, -1.0, (-40,), 0.05, 0),
    ("noisy", 4096, 8000.0, 100.4 * 8000 / 4096, 1.0, -0.4, 0.3, (), 0.3, 0),
]


def record(n, rate, f, a, phase, offset, dbc, noise, step):
    j = np.arange(n)
    x = offset + a * np.cos(2 * np.pi * f * j / rate + phase)
    for order, level in enumerate(dbc, start=2):
        x += a * 10 ** (level / 20) * np.cos(2 * np.pi * order * f * j / rate
                                            + rng.uniform(-np.pi, np.pi))
    x += noise * rng.standard_normal(n)
    if step:
        x = np.round(x / step) * step
    return x


def fit(x, rate, f, a, phase, offset):
    n = len(x)
    centre = (n - 1) / 2
    t = np.arange(n) - centre
    w0 = 2 * np.pi * f / rate
    start = [w0, a * np.cos(phase + w0 * centre), -a * np.sin(phase + w0 * centre), offset]

    def residual(p):
        w, ca, sb, c = p
        return x - (ca * np.cos(w * t) + sb * np.sin(w * t) + c)

    def jacobian(p):
        w, ca, sb, c = p
        co, si = np.cos(w * t), np.sin(w * t)
        return -np.column_stack([t * (sb * co - ca * si), co, si, np.ones(n)])

    done = least_squares(residual, start, jac=jacobian, method="lm", xtol=1e-15, ftol=1e-15,
                         gtol=1e-15, x_scale="jac")
    w, ca, sb, c = done.x
    phi = np.arctan2(-sb, ca) - w * centre
    phi = np.remainder(phi + np.pi, 2 * np.pi) - np.pi
    if phi <= -np.pi:
        phi += 2 * np.pi
    r = residual(done.x)
    return [("frequency", w * rate / (2 * np.pi)), ("amplitude", np.hypot(ca, sb)),
            ("phase", phi), ("offset", c), ("residual_rms", np.sqrt(np.mean(r * r)))]


def main():
    out = sys.argv[1]
    with open(out, "w") as f:
        for name, n, rate, freq, a, phase, offset, dbc, noise, step in RECORDS:
            x = record(n, rate, freq, a, phase, offset, dbc, noise, step)
            x.astype("<f8").tofile(out + "." + name + ".f64")
            f.write("[fit %s]\n" % name)
            f.write("samples %d\nrate %r\n" % (n, rate))
            for key, value in fit(x, rate, freq, a, phase, offset):
                f.write("%s %r\n" % (key, float(value)))
            f.write("\n")


if __name__ == "__main__":
    main()
