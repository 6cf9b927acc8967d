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
from ._results import Harmonic, ImdProduct, SineFitResult, SineTestResult, Tone, TwoToneResult
from ._signal import coherence, csd, get_window, periodogram, spectrogram, transfer_function, welch
from ._signal import _real
from ._stream import CrossWelch, Spectrogram, Welch

Error.__module__ = __name__

__all__ = ["Error", "welch", "csd", "coherence", "periodogram", "spectrogram", "get_window",
           "transfer_function", "tones", "sine_test", "sine_fit", "two_tone_test", "spectrum", "samples",
           "Welch", "CrossWelch", "Spectrogram", "Tone", "Harmonic", "SineTestResult", "SineFitResult",
           "ImdProduct", "TwoToneResult"]


def _vector(x):
    x = _real(x, "x")
    if x.ndim != 1:
        raise ValueError(f"x: must be a 1-d array, not {x.ndim}-d")
    return x


def tones(x, fs, count):
    """The `count` strongest tones of x, strongest first, each a Tone with
    frequency, amplitude and phase finer than a bin."""
    return [Tone(t) for t in _ondrel.tones(_vector(x), float(fs), int(count))]


def _hz(value):
    return 0.0 if value is None else float(value)


def sine_test(x, fs, harmonics=6, aliased=False, fundamental=None, full_scale=None, band=None,
              window=None):
    """THD, THD+N, SNR, SINAD, SFDR, ENOB and the noise floor of a recording
    of a sine, as a SineTestResult. fundamental: its frequency if known;
    full_scale: the amplitude of a full-scale sine, for the dBFS figures;
    band: (low, high) in Hz, the band the figures are read over (None, or
    None for either end: from DC, up to Nyquist)."""
    low, high = (None, None) if band is None else band
    return SineTestResult(_ondrel.sine_test(
        _vector(x), float(fs), int(harmonics), bool(aliased), _hz(fundamental), _hz(full_scale),
        np.empty(0) if window is None else np.asarray(window, dtype=np.float64), _hz(low), _hz(high)))


def two_tone_test(x, fs, f1=None, f2=None, max_order=3, aliased=False):
    """Twin-tone intermodulation (IMD, IMD2, IMD3) and SMPTE IMD of a
    recording of two tones, as a TwoToneResult. f1, f2: their frequencies
    if known (both or neither); products of order 2 to max_order."""
    return TwoToneResult(_ondrel.two_tone_test(_vector(x), float(fs), _hz(f1), _hz(f2), int(max_order),
                                               bool(aliased)))


def sine_fit(x, fs, frequency=None, full_scale_range=None):
    """The four-parameter least-squares sine of x (IEEE Std 1241), as a
    SineFitResult."""
    return SineFitResult(_ondrel.sine_fit(_vector(x), float(fs), _hz(frequency), _hz(full_scale_range)))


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
