"""The batch calls against scipy.signal on the same samples: a table of
option sets, N-d inputs along every axis, float32, and get_window."""
import tracemalloc
import warnings

import numpy as np
import pytest
import scipy.signal as ss

import ondrel
from conftest import close

OPTION_SETS = [
    {},
    dict(fs=48000.0, nperseg=1000),
    dict(nperseg=512, noverlap=0, window="hamming"),
    dict(nperseg=300, noverlap=299, window="blackmanharris", detrend="linear"),
    dict(nperseg=255, nfft=1024, window=("kaiser", 8.0), detrend=False),
    dict(nperseg=128, window=("tukey", 0.5), scaling="spectrum"),
    dict(window="flattop", nperseg=257, scaling="spectrum", average="median"),
    dict(nperseg=64, average="median"),  # an even count of segments
    dict(window="nuttall", nperseg=100, noverlap=33, nfft=101),
    dict(window="bartlett", nperseg=1024),
    dict(window=np.linspace(0.5, 1.5, 200), noverlap=50),
    dict(window="boxcar", nperseg=2000, detrend="linear", scaling="spectrum"),
]
IDS = [str(i) for i in range(len(OPTION_SETS))]


@pytest.fixture
def signal(rng):
    n = 20000
    t = np.arange(n) / 1000.0
    return 0.25 + np.cos(2 * np.pi * 97.3 * t) + 0.1 * rng.standard_normal(n)


@pytest.mark.parametrize("options", OPTION_SETS, ids=IDS)
def test_welch_equals_scipys(signal, options):
    for a, b in zip(ondrel.welch(signal, **options), ss.welch(signal, **options)):
        close(a, b)


@pytest.mark.parametrize("options", OPTION_SETS, ids=IDS)
def test_csd_equals_scipys(signal, rng, options):
    y = np.roll(signal, 7) + 0.2 * rng.standard_normal(signal.size)
    for a, b in zip(ondrel.csd(signal, y, **options), ss.csd(signal, y, **options)):
        close(a, b)


@pytest.mark.parametrize("options", [o for o in OPTION_SETS if o.get("average") != "median"])
def test_coherence_equals_scipys(signal, rng, options):
    options = {k: v for k, v in options.items() if k != "scaling"}
    y = np.roll(signal, 7) + 0.2 * rng.standard_normal(signal.size)
    (f, c), (f2, c2) = ondrel.coherence(signal, y, **options), ss.coherence(signal, y, **options)
    close(f, f2)
    # A bin where a channel's power is the residue of its removed mean
    # relates two roundings: no reading to compare.
    power = np.minimum(ss.welch(signal, **options)[1], ss.welch(y, **options)[1])
    meaningful = power > 1e-20 * power.max()
    close(c[meaningful], c2[meaningful])


@pytest.mark.parametrize("options", [
    {}, dict(nperseg=64), dict(nperseg=100, noverlap=50, window="hann", detrend="linear"),
    dict(nperseg=127, nfft=300, scaling="spectrum", window=("kaiser", 5.0)), dict(window=np.ones(99))])
def test_spectrogram_equals_scipys(signal, options):
    # A line removed from a segment on an offset leaves its rounding in
    # the weak bins of that one segment (no average to swamp it): scipy's
    # least squares and the layer's closed form round differently there.
    rtol = 1e-11 if options.get("detrend") == "linear" else 1e-12
    for a, b in zip(ondrel.spectrogram(signal, **options), ss.spectrogram(signal, **options)):
        close(a, b, rtol)


@pytest.mark.parametrize("options", [
    {}, dict(fs=100.0, window="hann"), dict(nfft=30000), dict(nfft=15000, detrend="linear"),
    dict(window=("kaiser", 14.0), scaling="spectrum", detrend=False)])
def test_periodogram_equals_scipys(signal, options):
    for a, b in zip(ondrel.periodogram(signal, **options), ss.periodogram(signal, **options)):
        close(a, b)


@pytest.mark.parametrize("axis", [0, 1, 2, -1, -2])
def test_nd_along_any_axis(rng, axis):
    shape = [3, 4]
    shape.insert(axis % 3, 700)  # time along `axis`
    x = rng.standard_normal(shape)
    y = x + 0.5 * rng.standard_normal(x.shape)
    kw = dict(nperseg=64, axis=axis)
    for call, args in [("welch", (x,)), ("csd", (x, y)), ("coherence", (x, y)), ("spectrogram", (x,)),
                       ("periodogram", (x,))]:
        options = {"axis": axis} if call == "periodogram" else kw
        for a, b in zip(getattr(ondrel, call)(*args, **options), getattr(ss, call)(*args, **options)):
            close(a, b)


def test_strided_and_non_contiguous_input_gives_the_same_numbers(rng):
    base = rng.standard_normal((5000, 3))
    strided = base[::2, 1]  # every other row of one column
    assert not strided.flags.c_contiguous
    close(ondrel.welch(strided, nperseg=128)[1], ondrel.welch(strided.copy(), nperseg=128)[1], rtol=0)
    close(ondrel.welch(np.asfortranarray(base), axis=0)[1], ss.welch(base, axis=0)[1])


def test_contiguous_float64_is_read_without_a_copy(rng):
    # numpy's allocations show in tracemalloc: a copy of these 8 MB would.
    x = rng.standard_normal(1_000_000)
    y = x + 1.0
    x32 = x.astype(np.float32)
    ondrel.welch(x)

    def peak(call):
        tracemalloc.start()
        try:
            call()
            return tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()

    assert peak(lambda: ondrel.welch(x)) < 1_000_000
    assert peak(lambda: ondrel.csd(x, y)) < 1_000_000
    # The spectrogram's own 4 MB of columns, and no more.
    assert peak(lambda: ondrel.spectrogram(x, nperseg=4096)) < 5_000_000
    assert peak(lambda: ondrel.welch(x32)) > 8_000_000  # where there is a copy, the test sees it


def test_integers_are_taken_as_float64(rng):
    x = rng.integers(-1000, 1000, 5000)
    f, p = ondrel.welch(x, nperseg=100)
    assert p.dtype == np.float64
    close(p, ss.welch(x, nperseg=100)[1])


@pytest.mark.parametrize("call", ["welch", "csd", "coherence", "spectrogram", "periodogram"])
def test_float32_gives_float32_as_scipy(rng, call):
    x = rng.standard_normal(4000).astype(np.float32)
    y = (x + rng.standard_normal(4000)).astype(np.float32)
    args = (x, y) if call in ("csd", "coherence") else (x,)
    ours, theirs = getattr(ondrel, call)(*args), getattr(ss, call)(*args)
    for a, b in zip(ours, theirs):
        assert a.dtype == b.dtype
        # The layer computes in double; scipy in single.
        np.testing.assert_allclose(a, b, rtol=2e-4, atol=1e-6 * np.max(np.abs(b)))


def test_transfer_function_is_the_ratio_of_scipys_spectra(signal, rng):
    y = np.convolve(signal, [0.5, 0.3, 0.2], mode="same") + 0.01 * rng.standard_normal(signal.size)
    f, h1, c = ondrel.transfer_function(signal, y, nperseg=256)
    _, pxy = ss.csd(signal, y, nperseg=256)
    _, pxx = ss.welch(signal, nperseg=256)
    _, pyy = ss.welch(y, nperseg=256)
    close(h1, pxy / pxx)
    close(c, ss.coherence(signal, y, nperseg=256)[1])
    close(ondrel.transfer_function(signal, y, nperseg=256, estimator="H2")[1], pyy / np.conj(pxy), rtol=1e-11)


def test_nperseg_longer_than_the_signal_is_cut_with_scipys_warning(rng):
    x = rng.standard_normal(100)
    with pytest.warns(UserWarning, match="nperseg = 256 is greater than input length"):
        ours = ondrel.welch(x)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        close(ours[1], ss.welch(x)[1])


WINDOWS = ["boxcar", "rect", "hann", "hamming", "blackman", "blackmanharris", "nuttall", "flattop",
           "bartlett", "tukey", ("tukey", 0.3), ("tukey", 1.0), ("tukey", 0.0), ("kaiser", 8.0),
           ("kaiser", 0.0), 14.0, ("hann",)]


@pytest.mark.parametrize("window", WINDOWS, ids=str)
@pytest.mark.parametrize("n", [1, 2, 7, 256, 1001])
@pytest.mark.parametrize("fftbins", [True, False])
def test_get_window_equals_scipys(window, n, fftbins):
    ours, theirs = ondrel.get_window(window, n, fftbins=fftbins), ss.get_window(window, n, fftbins=fftbins)
    np.testing.assert_allclose(ours, theirs, rtol=1e-13, atol=1e-15)
    assert ours.dtype == theirs.dtype
