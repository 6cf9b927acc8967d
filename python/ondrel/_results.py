"""The layer's result structs as Python objects: attributes named as the C++
fields are, lists of small records where the C++ result has vectors, and
to_dict() for pandas (pandas.DataFrame([r.to_dict() for r in results]),
or pandas.DataFrame(r.to_dict()["harmonics"]))."""


def _plain(value):
    if isinstance(value, Record):
        return value.to_dict()
    if isinstance(value, list):
        return [_plain(v) for v in value]
    return value


class Record:
    """A result with the C++ struct's field names as attributes."""

    _records = {}  # field -> the Record class of it, or of its items when it is a list

    def __init__(self, fields):
        for name, value in fields.items():
            kind = self._records.get(name)
            if kind:
                value = [kind(v) for v in value] if isinstance(value, list) else kind(value)
            setattr(self, name, value)

    def to_dict(self):
        """The fields as a plain dict; records in it as dicts, lists of them
        as lists of dicts."""
        return {name: _plain(value) for name, value in vars(self).items()}

    def __eq__(self, other):
        return type(self) is type(other) and self.to_dict() == other.to_dict()

    def __repr__(self):
        fields = ", ".join(f"{k}={v!r}" for k, v in vars(self).items())
        return f"{type(self).__name__}({fields})"


class Tone(Record):
    """A tone: x[j] ~ amplitude * cos(2 pi frequency j / fs + phase)."""


class Harmonic(Record):
    """A harmonic of a sine test: order, frequency, amplitude, dbc, counted."""


class SineTestResult(Record):
    """sine_test's figures: frequency, amplitude, phase, offset, harmonics,
    thd_db, snr_db, sinad_db, sfdr_db, spur_frequency, enob, noise_density,
    noise_rms, amplitude_dbfs, thd_percent, thdn_db, thdn_percent, snr_dbfs,
    sinad_dbfs, enob_fs, notes."""

    _records = {"harmonics": Harmonic}


class SineFitResult(Record):
    """sine_fit's four parameters and its residual: frequency, amplitude,
    phase, offset, residual_rms, sinad_db, enob_fs."""


class ImdProduct(Record):
    """An intermodulation product at m f1 + n f2: m, n, order, frequency,
    amplitude, dbc, counted."""


class TwoToneResult(Record):
    """two_tone_test's figures: tone1, tone2 (Tone), products (ImdProduct),
    imd_db, imd2_db, imd3_db, smpte_percent, notes."""

    _records = {"tone1": Tone, "tone2": Tone, "products": ImdProduct}
