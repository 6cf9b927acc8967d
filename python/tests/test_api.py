"""The result objects, the core's transforms, errors for what is not
supported and for bad samples, and the interpreter lock let go."""
import math
import os
import threading
import time

import numpy as np
import pytest

import ondrel


def test_sine_test_reads_a_known_sine(rng):
    fs, n = 48000.0, 1 << 16
    t = np.arange(n) / fs
    x = 0.5 * np.cos(2 * np.pi * 1000.3 * t + 0.25) + 0.005 * np.cos(2 * np.pi * 2000.6 * t) + \
        1e-5 * rng.standard_normal(n)
    r = ondrel.sine_test(x, fs, harmonics=3, full_scale=1.0)
    assert r.frequency == pytest.approx(1000.3, rel=1e-9)
    assert r.amplitude == pytest.approx(0.5, rel=1e-6)
    assert [h.order for h in r.harmonics] == [2, 3]
    assert r.harmonics[0].dbc == pytest.approx(-40.0, abs=0.01)
    assert r.thd_db == pytest.approx(-40.0, abs=0.01)
    assert r.amplitude_dbfs == pytest.approx(20 * math.log10(0.5), abs=1e-5)
    d = r.to_dict()
    assert d["harmonics"][0]["order"] == 2 and d["snr_db"] == r.snr_db
    assert isinstance(r, ondrel.SineTestResult) and isinstance(r.harmonics[0], ondrel.Harmonic)
    assert r.harmonics[0].counted and r.thd_percent == pytest.approx(1.0, rel=1e-3)
    assert r.enob_fs == pytest.approx((r.sinad_dbfs - 1.76) / 6.02) and isinstance(r.notes, list)
    fit = ondrel.sine_fit(x, fs, full_scale_range=2.0)
    assert fit.frequency == pytest.approx(1000.3, rel=1e-9) and fit.to_dict()["amplitude"] == fit.amplitude
    assert fit.enob_fs == pytest.approx(math.log2(2.0 / (fit.residual_rms * math.sqrt(12))))
    # A band that leaves the second harmonic out: listed, not counted.
    banded = ondrel.sine_test(x, fs, harmonics=3, band=(None, 1500.0))
    assert not banded.harmonics[0].counted and banded.thd_db < -60


def test_two_tone_test_reads_known_products(rng):
    fs, n = 48000.0, 1 << 16
    t = np.arange(n) / fs
    a = 0.25 * np.cos(2 * np.pi * 9000.0 * t) + 0.25 * np.cos(2 * np.pi * 10000.0 * t)
    x = a + 0.01 * a ** 3 + 1e-6 * rng.standard_normal(n)
    r = ondrel.two_tone_test(x, fs, f1=9000.0, f2=10000.0, max_order=3)
    assert isinstance(r, ondrel.TwoToneResult) and isinstance(r.tone1, ondrel.Tone)
    assert r.tone1.frequency == pytest.approx(9000.0, rel=1e-9) and r.tone2.frequency == pytest.approx(10000.0, rel=1e-9)
    third = {(p.m, p.n): p for p in r.products if p.order == 3}
    # a^3 puts 3/4 A^3 at 2 f1 - f2, with A each tone's amplitude (0.25 before the cube).
    assert third[(2, -1)].amplitude == pytest.approx(0.01 * 0.75 * 0.25 ** 3, rel=1e-3)
    assert third[(2, -1)].frequency == pytest.approx(8000.0, rel=1e-9)
    d = r.to_dict()
    assert d["tone1"]["frequency"] == r.tone1.frequency and d["products"][0]["order"] == r.products[0].order
    assert d["notes"] == r.notes
    with pytest.raises(ondrel.Error, match="two_tone_test: give both f1 and f2"):
        ondrel.two_tone_test(x, fs, f1=9000.0)


def test_tones_and_the_core_transforms(rng):
    fs, n = 1000.0, 4096
    t = np.arange(n) / fs
    x = 2.0 * np.cos(2 * np.pi * 123.4 * t) + 0.5 * np.cos(2 * np.pi * 300.1 * t + 1.0)
    found = ondrel.tones(x, fs, 2)
    assert [round(tone.frequency, 6) for tone in found] == [123.4, 300.1]
    assert found[1].amplitude == pytest.approx(0.5, rel=1e-6) and found[1].phase == pytest.approx(1.0, abs=1e-5)
    s = ondrel.spectrum(x)
    np.testing.assert_allclose(s, np.fft.rfft(x) * 2 / n, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(ondrel.samples(s, n), x, atol=1e-12)


@pytest.mark.parametrize("call, kwargs, error, name", [
    ("welch", dict(return_onesided=False), ValueError, "return_onesided"),
    ("welch", dict(detrend=lambda d: d), TypeError, "detrend"),
    ("welch", dict(detrend="quadratic"), ValueError, "detrend"),
    ("welch", dict(scaling="power"), ValueError, "scaling"),
    ("welch", dict(average="mode"), ValueError, "average"),
    ("welch", dict(window="chebwin"), ValueError, "window"),
    ("welch", dict(window=("gaussian", 7)), ValueError, "window"),
    ("welch", dict(window="kaiser"), ValueError, "window"),
    ("welch", dict(window=8.0), ValueError, "window"),  # scipy's get_window takes a beta; welch does not
    ("welch", dict(nperseg=64, noverlap=64), ValueError, "noverlap"),
    ("welch", dict(nperseg=64, nfft=32), ValueError, "nfft"),
    ("welch", dict(nperseg=0), ValueError, "nperseg"),
    ("welch", dict(window=np.ones(10), nperseg=11), ValueError, "nperseg"),
    ("spectrogram", dict(mode="magnitude"), ValueError, "mode"),
    ("spectrogram", dict(mode="complex"), ValueError, "mode"),
    ("periodogram", dict(return_onesided=False), ValueError, "return_onesided"),
])
def test_unsupported_parameters_raise_naming_them(rng, call, kwargs, error, name):
    with pytest.raises(error, match=name):
        getattr(ondrel, call)(rng.standard_normal(1000), **kwargs)


def test_complex_input_and_bad_samples_raise(rng):
    with pytest.raises(TypeError, match="complex"):
        ondrel.welch(rng.standard_normal(1000) + 1j)
    with pytest.raises(TypeError, match="complex"):
        ondrel.Welch().push(np.ones(10, complex))
    for bad in (np.nan, np.inf, -np.inf):
        x = rng.standard_normal(1000)
        x[517] = bad
        with pytest.raises(ondrel.Error, match="welch: sample 517 is not finite"):
            ondrel.welch(x)
        with pytest.raises(ValueError, match="csd: sample 517 of y is not finite"):
            ondrel.csd(np.ones(1000), x)
        w = ondrel.Welch()
        w.push(np.ones(300))
        with pytest.raises(ondrel.Error, match="Welch::push: sample 817 is not finite"):
            w.push(x)
        with pytest.raises(ondrel.Error, match="sine_test: sample 517"):
            ondrel.sine_test(x, 1000.0)
    assert issubclass(ondrel.Error, ValueError) and ondrel.Error.__module__ == "ondrel"
    with pytest.raises(ondrel.Error, match="no whole segment"):
        ondrel.Welch().result()
    with pytest.raises(ValueError, match="channels must be as long"):
        ondrel.CrossWelch().push(np.ones(10), np.ones(11))


def cores():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()


def test_calls_let_go_of_the_interpreter_lock(rng):
    """k threads, each a welch of its own 10 M samples, against the same k
    calls in a row, as a ratio in one run: at most 0.4 on four cores, where
    a held lock gives 1."""
    k = min(4, cores())
    if k < 2:
        pytest.skip("one core: threads cannot run at once")
    xs = [rng.standard_normal(10_000_000) for _ in range(k)]
    ondrel.welch(xs[0][:10000])  # the plan's wisdom, made before anything is timed

    def in_a_row():
        start = time.perf_counter()
        for x in xs:
            ondrel.welch(x)
        return time.perf_counter() - start

    def at_once():
        threads = [threading.Thread(target=ondrel.welch, args=(x,)) for x in xs]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return time.perf_counter() - start

    # The best of several runs: on a shared machine another program may hold a core for one of them.
    ratio = min(at_once() for _ in range(5)) / min(in_a_row() for _ in range(3))
    # 1/k and some room: 0.4 on four cores, 0.65 on two.
    bound = 0.4 if k >= 4 else 1 / k + 0.15
    assert ratio <= bound, f"{k} threads took {ratio:.2f} of {k} calls in a row"
