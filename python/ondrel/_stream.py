"""Welch, CrossWelch and Spectrogram: the layer's streaming estimates, taking
scipy's parameters. Each plans once; push() takes chunks of any size, in
order, in constant memory; the results equal the batch calls' on everything
pushed, however it was cut."""
import sys
import threading

import numpy as np

from . import _ondrel
from ._signal import _choice, _options, _real

_UNBOUNDED = sys.maxsize  # a stream's length is not known: nperseg is never cut to it


def _chunk(x, name="x"):
    """A 1-d chunk as the layer takes it: float32 as it is, everything else
    as float64."""
    x = _real(x, name)
    if x.ndim != 1:
        raise ValueError(f"push: {name} must be a 1-d array, not {x.ndim}-d")
    return x if x.dtype == np.float32 else x.astype(np.float32 if x.dtype == np.float16 else np.float64,
                                                        copy=False)


class _Stream:
    """One native stream, one call at a time: the layer's objects are not
    for two threads at once, and every call lets go of the interpreter
    lock."""

    def __init__(self):
        self._lock = threading.Lock()

    def _call(self, method, *args):
        with self._lock:
            return getattr(self._native, method)(*args)


class _Averaged(_Stream):
    """What Welch and CrossWelch share: parameters kept to pickle and to
    compare, the state carried through a pickle, and merge. nperseg None:
    256 for a named window, an array window's length otherwise, as scipy."""

    def __init__(self, fs=1.0, window="hann", nperseg=None, noverlap=None, nfft=None, detrend="constant",
                 scaling="density", average="mean"):
        super().__init__()
        self._params = dict(fs=fs, window=window, nperseg=nperseg, noverlap=noverlap, nfft=nfft,
                            detrend=detrend, scaling=scaling, average=average)
        options = _options(window, nperseg, noverlap, nfft, detrend, scaling, average, _UNBOUNDED,
                           lambda n: n // 2)
        self._native = self._native_class(float(fs), options)
        # float32 results while every chunk pushed was float32, as scipy
        # keeps the dtype of its input.
        self._float32 = None

    def _note(self, *chunks):
        single = all(c.dtype == np.float32 for c in chunks)
        self._float32 = single if self._float32 is None else (self._float32 and single)

    def _real_dtype(self):
        return np.float32 if self._float32 else np.float64

    def _complex_dtype(self):
        return np.complex64 if self._float32 else np.complex128

    @property
    def segments(self):
        """Segments averaged so far."""
        return self._call("segments")

    def reset(self):
        """Forgets everything pushed; keeps the plan."""
        self._call("reset")
        self._float32 = None

    def merge(self, other):
        """Adds the segments of `other`, an estimate of a separate record made
        with the same parameters, to this one's, as if the records were
        pushed one after the other with no segment across the join; returns
        self. This stream's own samples carry on; other's samples short of a
        segment are not used. Other parameters raise ValueError."""
        if type(other) is not type(self):
            raise TypeError(f"merge: takes a {type(self).__name__}, not {type(other).__name__}")
        if other is self:
            raise ValueError("merge: an estimate cannot merge with itself; its segments would count twice")
        with other._lock:
            self._call("merge", other._native)
        if other._float32 is not None:
            self._float32 = other._float32 if self._float32 is None else (self._float32 and other._float32)
        return self

    def __reduce__(self):
        return (_restore, (type(self), self._params, self._call("state"), self._float32))


def _restore(cls, params, state, float32):
    stream = cls(**params)
    stream._call("restore", state)
    stream._float32 = float32
    return stream


class Welch(_Averaged):
    """welch() over a stream: push(x) chunks of float64 or float32 samples,
    result() -> (f, Pxx) at any time. The mean average only; pickles at any
    point and merges with another Welch of the same parameters."""

    _native_class = _ondrel.Welch

    def push(self, x):
        x = _chunk(x)
        self._call("push", x)
        self._note(x)

    def result(self):
        """(f, Pxx) of everything pushed, as welch() of it returns them."""
        f, p = self._call("result")
        return f, p.astype(self._real_dtype(), copy=False)


class CrossWelch(_Averaged):
    """csd(), coherence() and transfer_function() over two streams pushed in
    step: push(x, y) chunks of as many samples each."""

    _native_class = _ondrel.CrossWelch

    def push(self, x, y):
        x, y = _chunk(x, "x"), _chunk(y, "y")
        if x.dtype != y.dtype:
            x, y = x.astype(np.float64), y.astype(np.float64)
        self._call("push", x, y)
        self._note(x, y)

    def csd(self):
        """(f, Pxy)"""
        f, p = self._call("csd")
        return f, p.astype(self._complex_dtype(), copy=False)

    def coherence(self):
        """(f, Cxy)"""
        f, c = self._call("coherence")
        return f, c.astype(self._real_dtype(), copy=False)

    def transfer_function(self, estimator="H1"):
        """(f, H, Cxy), H1 = Pxy / Pxx or H2 = Pyy / Pyx."""
        f, h, c = self._call("transfer_function", _choice(estimator, "estimator", ("H1", "H2")))
        return f, h.astype(self._complex_dtype(), copy=False), c.astype(self._real_dtype(), copy=False)


class Spectrogram(_Stream):
    """spectrogram() over a stream: push(x) returns the columns these samples
    completed as (times, Sxx), Sxx shaped (frequencies, times) as scipy
    shapes it; no columns gives times of size 0 and Sxx of shape
    (frequencies, 0)."""

    def __init__(self, fs=1.0, window=("tukey", 0.25), nperseg=None, noverlap=None, nfft=None,
                 detrend="constant", scaling="density", mode="psd"):
        super().__init__()
        if mode != "psd":
            raise ValueError(f"mode: only 'psd' is supported, not {mode!r}")
        options = _options(window, nperseg, noverlap, nfft, detrend, scaling, "mean", _UNBOUNDED,
                           lambda n: n // 8)
        self._native = _ondrel.Spectrogram(float(fs), options)
        self.f = self._native.frequencies()

    def push(self, x):
        x = _chunk(x)
        t, s = self._call("push", x)
        return t, s.T.astype(x.dtype if x.dtype == np.float32 else np.float64, copy=False)

    def reset(self):
        """Forgets the samples; the next column is the first of a new stream."""
        self._call("reset")
