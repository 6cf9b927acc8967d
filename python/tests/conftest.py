import numpy as np
import pytest


def close(actual, expected, rtol=1e-12):
    """Same shape and dtype, and every value within 60 dB of the largest
    within rtol of scipy's, relative to that value; weaker ones within rtol
    of that floor (1e-18 of the largest at rtol 1e-12). Two transforms
    round each bin at about eps of the strongest, so a bin 90 dB down, or
    the residue of a removed mean at DC, differs by more than 1e-12 of
    itself between any two correct implementations."""
    actual, expected = np.asarray(actual), np.asarray(expected)
    assert actual.shape == expected.shape
    assert actual.dtype == expected.dtype
    floor = 1e-6 * (np.max(np.abs(expected)) if expected.size else 0.0)
    diff = np.abs(actual.astype(np.complex128) - expected)
    bad = diff > rtol * np.maximum(np.abs(expected), floor)
    assert not bad.any(), (f"{bad.sum()} of {bad.size} values differ; worst relative "
                           f"{np.max(diff / np.maximum(np.abs(expected), 1e-300))}")


@pytest.fixture
def rng():
    return np.random.default_rng(20270103)
