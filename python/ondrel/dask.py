"""welch and csd over dask arrays chunked along time, on any scheduler.

Each block computes the segments that start in it, taking the samples
those need from the blocks after it, into a Welch (or CrossWelch) of its
own; the partial estimates merge pairwise in a tree, and the last one
gives the result. The numbers equal scipy.signal.welch's and csd's of the
whole array on one machine.

    import dask.array as da, ondrel.dask
    x = da.from_zarr(...)                        # 1-d, any chunks
    f, pxx = ondrel.dask.welch(x, fs=48000.0, nperseg=4096)
    pxx = pxx.compute()                          # or dask.compute(pxx)
"""
import math

import numpy as np
import dask
import dask.array as da

from . import _ondrel
from ._signal import _choice, _onesided, _out_dtype, _real_of, _segments, _overlap_nfft
from ._stream import CrossWelch, Welch


def _series(x, name):
    x = da.asarray(x)
    if np.iscomplexobj(np.empty(0, dtype=x.dtype)):
        raise TypeError(f"{name}: complex input is not supported; the library takes real samples")
    if x.ndim != 1:
        raise ValueError(f"{name}: must be a 1-d dask array, chunked along time, not {x.ndim}-d")
    return x


def _params(n, fs, window, nperseg, noverlap, nfft, detrend, scaling, average):
    if average != "mean":
        _choice(average, "average", ("mean", "median"))
        raise ValueError("average: a median cannot be merged from partial estimates; "
                         "use 'mean', or ondrel.welch on one machine")
    win, nperseg = _segments(window, nperseg, n)
    noverlap, nfft = _overlap_nfft(noverlap, nfft, nperseg, nperseg // 2)
    params = dict(fs=fs, window=np.asarray(win, dtype=np.float64), nperseg=None, noverlap=noverlap,
                  nfft=nfft, detrend=detrend, scaling=scaling, average="mean")
    # The library's own checks of the rate and options, here rather than
    # on the workers, once the graph runs.
    Welch(**params)
    return params


def _shares(chunks, n, nperseg, hop):
    """(lo, hi) for each block that starts a segment: the samples its
    segments read, the last ones from the blocks after it."""
    total = 0 if n < nperseg else (n - nperseg) // hop + 1
    shares, start = [], 0
    for size in chunks:
        stop = start + size
        first = math.ceil(start / hop)
        last = min(total, math.ceil(stop / hop))  # one past the last segment starting here
        if last > first:
            shares.append((first * hop, (last - 1) * hop + nperseg))
        start = stop
    return shares


def _start(cls, params, offset, bins, channels):
    """An empty estimate whose sample count starts at `offset`, so that an
    error names a sample by its place in the whole array."""
    stream = cls(**params)
    empty = np.empty(0)
    if channels == 1:
        stream._call("restore", (np.zeros(bins), 0, offset, empty))
    else:
        stream._call("restore", (np.zeros(bins), np.zeros(bins), np.zeros(bins, complex), 0, offset,
                                 empty, empty))
    return stream


def _one(x, params, offset, bins):
    stream = _start(Welch, params, offset, bins, 1)
    stream.push(x)
    return stream


def _two(x, y, params, offset, bins):
    stream = _start(CrossWelch, params, offset, bins, 2)
    stream.push(x, y)
    return stream


def _merge(a, b):
    return a.merge(b)


def _tree(parts):
    while len(parts) > 1:
        parts = [dask.delayed(_merge)(*parts[i:i + 2]) if i + 1 < len(parts) else parts[i]
                 for i in range(0, len(parts), 2)]
    return parts[0]


def _finish(parts, take, bins, dtype):
    if not parts:
        raise _ondrel.Error("the signal is shorter than one segment")
    return da.from_delayed(dask.delayed(take)(_tree(parts)), shape=(bins,), dtype=dtype)


def welch(x, fs=1.0, window="hann", nperseg=None, noverlap=None, nfft=None, detrend="constant",
          return_onesided=True, scaling="density", axis=-1, average="mean"):
    """scipy.signal.welch of a 1-d dask array: (f, Pxx), f a NumPy array and
    Pxx a dask array to compute. The mean average only."""
    _onesided(return_onesided)
    x = _series(x, "x")
    if int(axis) not in (0, -1):
        raise ValueError("axis: a 1-d dask array has only axis 0 (or -1)")
    p = _params(x.shape[0], fs, window, nperseg, noverlap, nfft, detrend, scaling, average)
    size = p["window"].shape[0]
    bins = p["nfft"] // 2 + 1
    hop = size - p["noverlap"]
    parts = [dask.delayed(_one)(x[lo:hi], p, lo, bins) for lo, hi in _shares(x.chunks[0], x.shape[0], size, hop)]
    pxx = _finish(parts, lambda w: w.result()[1], bins, _real_of(_out_dtype(np.empty(0, x.dtype))))
    return _ondrel.frequencies(p["nfft"], float(fs)), pxx


def csd(x, y, fs=1.0, window="hann", nperseg=None, noverlap=None, nfft=None, detrend="constant",
        return_onesided=True, scaling="density", axis=-1, average="mean"):
    """scipy.signal.csd of two 1-d dask arrays of one length: (f, Pxy), Pxy a
    dask array to compute. The mean average only."""
    _onesided(return_onesided)
    x, y = _series(x, "x"), _series(y, "y")
    if int(axis) not in (0, -1):
        raise ValueError("axis: a 1-d dask array has only axis 0 (or -1)")
    if x.shape[0] != y.shape[0]:
        raise ValueError(f"x has {x.shape[0]} samples and y {y.shape[0]}; the channels must be as long")
    p = _params(x.shape[0], fs, window, nperseg, noverlap, nfft, detrend, scaling, average)
    size = p["window"].shape[0]
    bins = p["nfft"] // 2 + 1
    hop = size - p["noverlap"]
    parts = [dask.delayed(_two)(x[lo:hi], y[lo:hi], p, lo, bins)
             for lo, hi in _shares(x.chunks[0], x.shape[0], size, hop)]
    dtype = _out_dtype(np.empty(0, x.dtype), np.empty(0, y.dtype))
    pxy = _finish(parts, lambda w: w.csd()[1], bins, dtype)
    return _ondrel.frequencies(p["nfft"], float(fs)), pxy
