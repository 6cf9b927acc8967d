"""ONDRELDLL's spectral analysis for NumPy arrays.

welch, csd, coherence, periodogram, spectrogram and get_window take
scipy.signal's parameters and return its results; transfer_function, tones,
sine_test and sine_fit measure what scipy does not; Welch, CrossWelch and
Spectrogram stream in constant memory; spectrum and samples are the core's
one-shot transforms. Every computation lets go of the interpreter lock.
Library errors raise ondrel.Error, a ValueError. ondrel.dask runs welch and
csd over dask arrays.
"""
import numpy as np

from . import _ondrel
from ._ondrel import Error
from ._results import Harmonic, SineFitResult, SineTestResult, Tone
from ._signal import coherence, csd, get_window, periodogram, spectrogram, transfer_function, welch
from ._signal import _real
from ._stream import CrossWelch, Spectrogram, Welch

Error.__module__ = __name__

__all__ = ["Error", "welch", "csd", "coherence", "periodogram", "spectrogram", "get_window",
           "transfer_function", "tones", "sine_test", "sine_fit", "spectrum", "samples",
           "Welch", "CrossWelch", "Spectrogram", "Tone", "Harmonic", "SineTestResult", "SineFitResult"]


def _vector(x):
    x = _real(x, "x")
    if x.ndim != 1:
        raise ValueError(f"x: must be a 1-d array, not {x.ndim}-d")
    return x


def tones(x, fs, count):
    """The `count` strongest tones of x, strongest first, each a Tone with
    frequency, amplitude and phase finer than a bin."""
    return [Tone(t) for t in _ondrel.tones(_vector(x), float(fs), int(count))]


def sine_test(x, fs, harmonics=6, aliased=False, fundamental=None, full_scale=None, band=None,
              window=None):
    """THD, SNR, SINAD, SFDR, ENOB and the noise floor of a recording of a
    sine, as a SineTestResult. fundamental: its frequency if known;
    full_scale: the amplitude of a full-scale sine, for amplitude_dbfs."""
    if band is not None:
        raise ValueError("band: this build's sine test measures the whole band; pass band=None")
    return SineTestResult(_ondrel.sine_test(
        _vector(x), float(fs), int(harmonics), bool(aliased), 0.0 if fundamental is None else float(fundamental),
        0.0 if full_scale is None else float(full_scale),
        [] if window is None else np.asarray(window, dtype=np.float64).tolist()))


def sine_fit(x, fs, frequency=None, full_scale_range=None):
    """The four-parameter least-squares sine of x (IEEE Std 1241), as a
    SineFitResult."""
    return SineFitResult(_ondrel.sine_fit(_vector(x), float(fs), 0.0 if frequency is None else float(frequency),
                                          0.0 if full_scale_range is None else float(full_scale_range)))


def spectrum(x):
    """The core's one-shot transform: len(x) // 2 + 1 complex bins, each 2/N
    times the DFT sum."""
    return _ondrel.spectrum(_vector(x))


def samples(X, n):
    """The core's inverse: n samples from a spectrum as spectrum() makes it."""
    X = np.asarray(X)
    if X.ndim != 1:
        raise ValueError(f"X: must be a 1-d array, not {X.ndim}-d")
    return _ondrel.samples(X, int(n))
