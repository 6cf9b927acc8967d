"""ondrel.dask.welch and csd: against scipy for awkward chunks on the local
scheduler, and on a LocalCluster of two worker processes, a 2e8-sample
array made lazily, never whole on one worker, against Welch.push of the
same chunks on this machine."""
import resource

import numpy as np
import pytest
import scipy.signal as ss

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")

import ondrel
import ondrel.dask
from conftest import close

OPTIONS = dict(fs=1000.0, nperseg=256, noverlap=100, window="hann")


@pytest.mark.parametrize("chunks", [(1000,), (300, 1, 7, 256, 2000, 3436), (97,), (6000,)],
                         ids=["even", "uneven", "smaller-than-a-segment", "one"])
def test_welch_and_csd_equal_scipys_for_any_chunks(rng, chunks):
    x = rng.standard_normal(6000) + 0.5
    y = np.convolve(x, [0.5, 0.5], mode="same")
    dx, dy = da.from_array(x, chunks=chunks), da.from_array(y, chunks=chunks)
    f, p = ondrel.dask.welch(dx, **OPTIONS)
    want = ss.welch(x, **OPTIONS)
    close(f, want[0])
    close(p.compute(scheduler="sync"), want[1])
    f, p = ondrel.dask.csd(dx, dy, detrend="linear", **OPTIONS)
    close(p.compute(scheduler="sync"), ss.csd(x, y, detrend="linear", **OPTIONS)[1])


def test_float32_stays_float32_and_the_median_is_refused(rng):
    x = da.from_array(rng.standard_normal(5000).astype(np.float32), chunks=1000)
    p = ondrel.dask.welch(x)[1]
    assert p.dtype == np.float32 and p.compute(scheduler="sync").dtype == np.float32
    with pytest.raises(ValueError, match="median"):
        ondrel.dask.welch(x, average="median")
    with pytest.raises(ondrel.Error, match="rate must be positive"):
        ondrel.dask.welch(x, fs=-1.0)


def test_a_bad_sample_is_named_by_its_place_in_the_whole_array(rng):
    x = rng.standard_normal(5000)
    x[3333] = np.nan
    with pytest.raises(ondrel.Error, match="sample 3333 is not finite"):
        ondrel.dask.welch(da.from_array(x, chunks=1000))[1].compute(scheduler="sync")


@pytest.fixture(scope="module")
def client():
    # Loopback only; 1 GB per worker, which a 1.6 GB array must never need whole.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  memory_limit="1GB", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as c:
        yield c


def test_on_a_cluster_a_small_array_equals_scipy(client, rng):
    x = rng.standard_normal(10_000_000)
    f, p = ondrel.dask.welch(da.from_array(x, chunks=1_000_000), nperseg=1024)
    close(client.compute(p).result(), ss.welch(x, nperseg=1024)[1])


@pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler")  # the local side, on purpose
def test_on_a_cluster_a_large_lazy_array_equals_the_stream_of_its_chunks(client):
    n, chunk = 200_000_000, 5_000_000
    x = da.random.RandomState(7).standard_normal(n, chunks=chunk)
    f, p = ondrel.dask.welch(x, fs=48000.0, nperseg=4096)
    got = client.compute(p).result(timeout=600)
    w = ondrel.Welch(fs=48000.0, nperseg=4096)
    for block in x.to_delayed():
        w.push(block.compute(scheduler="sync"))
    close(got, w.result()[1])
    assert w.segments == (n - 4096) // 2048 + 1
    # Each worker's peak resident memory stayed under its limit: the 1.6 GB
    # were never whole on one of them.
    peaks = client.run(lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
    assert len(peaks) == 2 and max(peaks.values()) < 1e9, peaks
