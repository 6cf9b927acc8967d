"""scipy.signal's parameters, resolved and handed to the C++ layer.

Only the arguments are worked out here (the window from its name, the
segment size, where the time axis is); every estimate is computed by
ondrel._ondrel, which calls the layer's own functions.
"""
import functools
import numbers
import warnings

import numpy as np

from . import _ondrel

# scipy.signal.get_window's names for the windows the library has.
_WINDOW_NAMES = {
    "boxcar": "boxcar", "box": "boxcar", "ones": "boxcar", "rect": "boxcar", "rectangular": "boxcar",
    "hann": "hann", "han": "hann",
    "hamming": "hamming", "hamm": "hamming", "ham": "hamming",
    "blackman": "blackman", "black": "blackman", "blk": "blackman",
    "blackmanharris": "blackmanharris", "blackharr": "blackmanharris", "bkh": "blackmanharris",
    "nuttall": "nuttall", "nutl": "nuttall", "nut": "nuttall",
    "flattop": "flattop", "flat": "flattop", "flt": "flattop",
    "bartlett": "bartlett", "bart": "bartlett", "brt": "bartlett",
}
_KAISER = ("kaiser", "ksr")
_TUKEY = ("tukey", "tuk")
_KNOWN = ", ".join(sorted(set(_WINDOW_NAMES.values()) | {"kaiser", "tukey"}))


def get_window(window, Nx, fftbins=True):
    """scipy.signal.get_window for the windows the library has: a name
    ('hann', 'flattop', ...), a tuple with its parameter (('kaiser', 8),
    ('tukey', 0.5)) or a float, the Kaiser window's beta. Periodic when
    fftbins, symmetric otherwise; float64."""
    n = int(Nx)
    if n < 0:
        raise ValueError(f"get_window: Nx must not be negative, not {Nx}")
    sym = not fftbins
    if isinstance(window, numbers.Real) and not isinstance(window, bool):
        return _ondrel.kaiser(n, float(window), sym)
    if isinstance(window, tuple) and window and isinstance(window[0], str):
        name, args = window[0], window[1:]
    elif isinstance(window, str):
        name, args = window, ()
        if name in _KAISER:
            raise ValueError(f"window: the '{name}' window needs one or more parameters -- pass a tuple.")
    else:
        raise ValueError(f"window: {type(window).__name__} as window type is not supported")
    if name in _KAISER:
        if len(args) != 1:
            raise ValueError(f"window: ('{name}', beta) takes one parameter, not {len(args)}")
        return _ondrel.kaiser(n, float(args[0]), sym)
    if name in _TUKEY:
        if len(args) > 1:
            raise ValueError(f"window: ('{name}', alpha) takes one parameter, not {len(args)}")
        return _ondrel.tukey(n, float(args[0]) if args else 0.5, sym)
    if name not in _WINDOW_NAMES:
        raise ValueError(f"window: unknown or unsupported window {window!r}; known: {_KNOWN}")
    if args:
        raise ValueError(f"window: '{name}' takes no parameters")
    return _ondrel.window(_WINDOW_NAMES[name], n, sym)


@functools.lru_cache(maxsize=64)
def _named_window(window, n):
    """The periodic window of a name or tuple, made once per process: a
    call at 16384 points costs a tenth of a welch() of 10 s of samples.
    Read-only, as it is shared."""
    w = get_window(window, n)
    w.flags.writeable = False
    return w


def _real(x, name):
    x = np.asarray(x)
    if np.iscomplexobj(x):
        raise TypeError(f"{name}: complex input is not supported; the library takes real samples")
    if x.dtype == object or not (np.issubdtype(x.dtype, np.number) or x.dtype == bool):
        raise TypeError(f"{name}: samples must be numbers, not {x.dtype}")
    return x


def _out_dtype(*arrays):
    """What scipy computes in: float32 for float32 (and float16) samples,
    float64 for doubles and integers."""
    return np.result_type(*arrays, np.complex64)


def _real_of(complex_dtype):
    return np.float32 if complex_dtype == np.complex64 else np.float64


def _detrend(detrend):
    if callable(detrend):
        raise TypeError("detrend: a function is not supported; use 'constant', 'linear' or False")
    if detrend is False or detrend is None:
        return "none"
    if detrend in ("constant", "linear"):
        return detrend
    raise ValueError(f"detrend: must be 'constant', 'linear' or False, not {detrend!r}")


def _choice(value, name, allowed):
    if not isinstance(value, str) or value not in allowed:
        raise ValueError(f"{name}: must be {' or '.join(repr(a) for a in allowed)}, not {value!r}")
    return value


def _onesided(return_onesided):
    if not return_onesided:
        raise ValueError("return_onesided: only True (the one-sided spectrum of real samples) is supported")


def _segments(window, nperseg, length):
    """scipy's _triage_segments: the window array and its size."""
    if nperseg is not None:
        nperseg = int(nperseg)
        if nperseg < 1:
            raise ValueError("nperseg: must be a positive integer")
    if isinstance(window, (str, tuple)):
        if nperseg is None:
            nperseg = 256
        if nperseg > length:
            warnings.warn(f"nperseg = {nperseg:d} is greater than input length  = {length:d}, "
                          f"using nperseg = {length:d}")
            nperseg = length
        try:
            return _named_window(window, nperseg), nperseg
        except TypeError:  # a tuple holding something unhashable
            return get_window(window, nperseg), nperseg
    win = np.asarray(window, dtype=np.float64)
    if win.ndim != 1:
        raise ValueError("window: must be 1-D")
    if length < win.shape[0]:
        raise ValueError("window: is longer than input signal")
    if nperseg is None:
        nperseg = win.shape[0]
    elif nperseg != win.shape[0]:
        raise ValueError("nperseg: value specified for nperseg is different from length of window")
    return win, nperseg


def _overlap_nfft(noverlap, nfft, nperseg, default_overlap):
    if nfft is None:
        nfft = nperseg
    elif int(nfft) < nperseg:
        raise ValueError("nfft: must be greater than or equal to nperseg")
    noverlap = default_overlap if noverlap is None else int(noverlap)
    if noverlap >= nperseg:
        raise ValueError("noverlap: must be less than nperseg")
    if noverlap < 0:
        raise ValueError("noverlap: must not be negative")
    return noverlap, int(nfft)


def _rows(x, axis):
    """x with its time axis last, as (rows, samples), and the outer shape."""
    x = np.moveaxis(x, axis, -1) if x.ndim > 1 else x
    if x.ndim == 0:
        raise ValueError("x: must have at least one dimension")
    return x.reshape(-1, x.shape[-1]), x.shape[:-1]


def _rows_of(x):
    """Contiguous float64 rows stay where they are; float32 rows and
    integers become float64 (the layer computes in double)."""
    return np.ascontiguousarray(x, dtype=np.float64)


def _options(window, nperseg, noverlap, nfft, detrend, scaling, average, length, default_overlap):
    win, nperseg = _segments(window, nperseg, length)
    noverlap, nfft = _overlap_nfft(noverlap, nfft, nperseg, default_overlap(nperseg))
    return _ondrel.welch_options(np.asarray(win, dtype=np.float64), noverlap, nfft,
                                 _detrend(detrend), _choice(scaling, "scaling", ("density", "spectrum")),
                                 _choice(average, "average", ("mean", "median")))


def _shaped(values, outer, axis, ndim):
    """(rows, bins) back into x's shape with bins where time was, as scipy."""
    values = values.reshape(tuple(outer) + values.shape[1:])
    return np.moveaxis(values, -1, axis) if ndim > 1 else values.reshape(values.shape[-1:])


def _axis(axis, ndim):
    axis = int(axis)
    if not -ndim <= axis < ndim:
        raise ValueError(f"axis: {axis} is out of range for {ndim}-d samples")
    return axis % ndim


def welch(x, fs=1.0, window="hann", nperseg=None, noverlap=None, nfft=None, detrend="constant",
          return_onesided=True, scaling="density", axis=-1, average="mean"):
    """scipy.signal.welch: (f, Pxx)."""
    x = _real(x, "x")
    _onesided(return_onesided)
    axis = _axis(axis, x.ndim)
    dtype = _out_dtype(x)
    rows, outer = _rows(x, axis)
    o = _options(window, nperseg, noverlap, nfft, detrend, scaling, average, rows.shape[1], lambda n: n // 2)
    f, p = _ondrel.welch(_rows_of(rows), float(fs), o)
    return f, _shaped(p, outer, axis, x.ndim).astype(_real_of(dtype), copy=False)


def periodogram(x, fs=1.0, window="boxcar", nfft=None, detrend="constant", return_onesided=True,
                scaling="density", axis=-1):
    """scipy.signal.periodogram: (f, Pxx), one segment of the whole signal
    (shortened to nfft when nfft is less, as scipy does)."""
    x = _real(x, "x")
    _onesided(return_onesided)
    axis = _axis(axis, x.ndim)
    dtype = _out_dtype(x)
    rows, outer = _rows(x, axis)
    if nfft is not None and int(nfft) < rows.shape[1]:
        rows, nfft = rows[:, :int(nfft)], None
    length = rows.shape[1]
    if window is None:
        window = "boxcar"
    win, _ = _segments(window, length if isinstance(window, (str, tuple)) else None, length)
    if np.shape(win)[0] != length:
        raise ValueError("window: the size of the window must be the same size of the input on the specified axis")
    o = _options(win, None, 0, nfft, detrend, scaling, "mean", length, lambda n: 0)
    f, p = _ondrel.periodogram(_rows_of(rows), float(fs), np.asarray(win, dtype=np.float64),
                               0 if nfft is None else int(nfft), o)
    return f, _shaped(p, outer, axis, x.ndim).astype(_real_of(dtype), copy=False)


def _pair(x, y, axis):
    x, y = _real(x, "x"), _real(y, "y")
    ndim = max(x.ndim, y.ndim)
    axis = _axis(axis, ndim)
    if x.ndim > 1:
        x = np.moveaxis(x, axis, -1)
    if y.ndim > 1:
        y = np.moveaxis(y, axis, -1)
    if x.shape[-1] != y.shape[-1]:
        raise ValueError(f"x has {x.shape[-1]} samples and y {y.shape[-1]}; the channels must be as long")
    x, y = np.broadcast_arrays(x, y)
    outer = x.shape[:-1]
    return x.reshape(-1, x.shape[-1]), y.reshape(-1, y.shape[-1]), outer, axis, ndim


def _cross_options(x, window, nperseg, noverlap, nfft, detrend, scaling="density", average="mean"):
    return _options(window, nperseg, noverlap, nfft, detrend, scaling, average, x.shape[1], lambda n: n // 2)


def csd(x, y, fs=1.0, window="hann", nperseg=None, noverlap=None, nfft=None, detrend="constant",
        return_onesided=True, scaling="density", axis=-1, average="mean"):
    """scipy.signal.csd: (f, Pxy)."""
    _onesided(return_onesided)
    dtype = _out_dtype(np.asarray(x), np.asarray(y))
    xr, yr, outer, axis, ndim = _pair(x, y, axis)
    o = _cross_options(xr, window, nperseg, noverlap, nfft, detrend, scaling, average)
    f, p = _ondrel.csd(_rows_of(xr), _rows_of(yr), float(fs), o)
    return f, _shaped(p, outer, axis, ndim).astype(dtype, copy=False)


def coherence(x, y, fs=1.0, window="hann", nperseg=None, noverlap=None, nfft=None, detrend="constant",
              axis=-1):
    """scipy.signal.coherence: (f, Cxy)."""
    dtype = _out_dtype(np.asarray(x), np.asarray(y))
    xr, yr, outer, axis, ndim = _pair(x, y, axis)
    o = _cross_options(xr, window, nperseg, noverlap, nfft, detrend)
    f, c = _ondrel.coherence(_rows_of(xr), _rows_of(yr), float(fs), o)
    return f, _shaped(c, outer, axis, ndim).astype(_real_of(dtype), copy=False)


def transfer_function(x, y, fs=1.0, window="hann", nperseg=None, noverlap=None, nfft=None,
                      detrend="constant", axis=-1, estimator="H1"):
    """y's response to x from mean-averaged Welch spectra: (f, H, Cxy), H1 =
    Pxy / Pxx or H2 = Pyy / Pyx, with the coherence that says where to
    trust it."""
    estimator = _choice(estimator, "estimator", ("H1", "H2"))
    dtype = _out_dtype(np.asarray(x), np.asarray(y))
    xr, yr, outer, axis, ndim = _pair(x, y, axis)
    o = _cross_options(xr, window, nperseg, noverlap, nfft, detrend)
    f, h, c = _ondrel.transfer_function(_rows_of(xr), _rows_of(yr), float(fs), o, estimator)
    return (f, _shaped(h, outer, axis, ndim).astype(dtype, copy=False),
            _shaped(c, outer, axis, ndim).astype(_real_of(dtype), copy=False))


def spectrogram(x, fs=1.0, window=("tukey", 0.25), nperseg=None, noverlap=None, nfft=None,
                detrend="constant", return_onesided=True, scaling="density", axis=-1, mode="psd"):
    """scipy.signal.spectrogram, mode 'psd': (f, t, Sxx), Sxx shaped as
    scipy shapes it (frequencies, then times, last)."""
    if mode != "psd":
        raise ValueError(f"mode: only 'psd' is supported, not {mode!r}")
    x = _real(x, "x")
    _onesided(return_onesided)
    user_axis = int(axis)
    axis = _axis(axis, x.ndim)
    dtype = _out_dtype(x)
    rows, outer = _rows(x, axis)
    o = _options(window, nperseg, noverlap, nfft, detrend, scaling, "mean", rows.shape[1], lambda n: n // 8)
    f, t, s = _ondrel.spectrogram(_rows_of(rows), float(fs), o)
    s = s.reshape(tuple(outer) + s.shape[1:])
    # scipy moves the frequency axis to where time was, counting the new
    # time axis when the axis was given from the end.
    s = np.moveaxis(s, -1, user_axis - 1 if user_axis < 0 else user_axis)
    return f, t, s.astype(_real_of(dtype), copy=False)
