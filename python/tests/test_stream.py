"""Welch, CrossWelch and Spectrogram against the batch calls, for a few
chunkings; pickling at any point; merge."""
import pickle

import numpy as np
import pytest
import scipy.signal as ss

import ondrel
from conftest import close

CHUNKINGS = {"one": [1], "small": [1, 7, 100], "segment-sized": [256, 255, 257], "large": [5000]}


def chunks(x, sizes):
    at, i = 0, 0
    while at < x.size:
        step = sizes[i % len(sizes)]
        yield x[at:at + step]
        at, i = at + step, i + 1


@pytest.fixture
def pair(rng):
    x = rng.standard_normal(6000) + 0.5
    return x, np.convolve(x, [1.0, -0.5], mode="same") + 0.1 * rng.standard_normal(x.size)


OPTIONS = dict(fs=8000.0, window="hamming", nperseg=256, noverlap=100, nfft=300, detrend="linear")


@pytest.mark.parametrize("sizes", CHUNKINGS.values(), ids=CHUNKINGS.keys())
def test_streams_equal_the_batch_calls(pair, sizes):
    x, y = pair
    w, cw, sg = ondrel.Welch(**OPTIONS), ondrel.CrossWelch(**OPTIONS), ondrel.Spectrogram(**OPTIONS)
    times, columns = [], []
    for cx, cy in zip(chunks(x, sizes), chunks(y, sizes)):
        w.push(cx)
        cw.push(cx, cy)
        t, s = sg.push(cx)
        assert s.shape == (sg.f.size, t.size)
        times.append(t)
        columns.append(s)
    for a, b in zip(w.result(), ss.welch(x, **OPTIONS)):
        close(a, b)
    for a, b in zip(cw.csd(), ss.csd(x, y, **OPTIONS)):
        close(a, b)
    options = {k: v for k, v in OPTIONS.items()}
    f, c = cw.coherence()
    np.testing.assert_array_equal(c, ondrel.coherence(x, y, **options)[1])
    for a, b in zip(cw.transfer_function("H2"), ondrel.transfer_function(x, y, estimator="H2", **options)):
        np.testing.assert_array_equal(a, b)
    f, t, s = ss.spectrogram(x, **OPTIONS)
    close(np.concatenate(times), t)
    close(np.concatenate(columns, axis=1), s)


def test_float32_chunks_give_float32_results(pair):
    x, y = (v.astype(np.float32) for v in pair)
    w, cw, sg = ondrel.Welch(), ondrel.CrossWelch(), ondrel.Spectrogram()
    w.push(x)
    cw.push(x, y)
    assert w.result()[1].dtype == np.float32 == ss.welch(x)[1].dtype
    assert cw.csd()[1].dtype == np.complex64 == ss.csd(x, y)[1].dtype
    assert sg.push(x)[1].dtype == np.float32
    # Taken as the doubles they equal: the same numbers as float64 pushes, rounded once.
    w64 = ondrel.Welch()
    w64.push(x.astype(np.float64))
    np.testing.assert_array_equal(w.result()[1], w64.result()[1].astype(np.float32))


@pytest.mark.parametrize("stop", [0, 1, 100, 255, 256, 3001])
def test_a_pickled_stream_carries_on_as_one_never_pickled(pair, stop):
    x, y = pair
    w, cw = ondrel.Welch(**OPTIONS), ondrel.CrossWelch(**OPTIONS)
    w.push(x[:stop])
    cw.push(x[:stop], y[:stop])
    w2, cw2 = pickle.loads(pickle.dumps(w)), pickle.loads(pickle.dumps(cw))
    for s in (w, w2):
        s.push(x[stop:])
    for s in (cw, cw2):
        s.push(x[stop:], y[stop:])
    np.testing.assert_array_equal(w2.result()[1], w.result()[1])
    np.testing.assert_array_equal(cw2.csd()[1], cw.csd()[1])
    assert w2.segments == w.segments


def test_merge_averages_the_segments_of_both_records(pair):
    x, y = pair
    a, b = x[:2500], x[2500:]
    wa, wb = ondrel.Welch(**OPTIONS), ondrel.Welch(**OPTIONS)
    wa.push(a)
    wb.push(b)
    merged = wa.merge(wb)
    # Every segment of either record, none across the join: the mean of
    # the two means weighted by their counts.
    na, nb = (len(a) - 256) // 156 + 1, (len(b) - 256) // 156 + 1
    assert merged is wa and wa.segments == na + nb
    want = (ss.welch(a, **OPTIONS)[1] * na + ss.welch(b, **OPTIONS)[1] * nb) / (na + nb)
    close(wa.result()[1], want)
    ca, cb = ondrel.CrossWelch(**OPTIONS), ondrel.CrossWelch(**OPTIONS)
    ca.push(a, y[:2500])
    cb.push(b, y[2500:])
    ca.merge(cb)
    want = (ss.csd(a, y[:2500], **OPTIONS)[1] * na + ss.csd(b, y[2500:], **OPTIONS)[1] * nb) / (na + nb)
    close(ca.csd()[1], want)


def test_merge_refuses_other_parameters_and_the_median():
    a = ondrel.Welch(nperseg=128)
    for other in [dict(nperseg=256), dict(nperseg=128, fs=2.0), dict(nperseg=128, detrend="linear"),
                  dict(nperseg=128, window="hamming"), dict(nperseg=128, noverlap=10)]:
        with pytest.raises(ValueError, match="merge"):
            a.merge(ondrel.Welch(**other))
    with pytest.raises(ValueError, match="median"):
        ondrel.Welch(average="median")
    with pytest.raises(TypeError):
        a.merge(ondrel.CrossWelch(nperseg=128))
    with pytest.raises(ValueError, match="itself"):
        a.merge(a)
