"""The layer's result structs as Python objects: attributes named as the C++
fields are, lists of small records where the C++ result has vectors, and
to_dict() for pandas (pandas.DataFrame([r.to_dict() for r in results]),
or pandas.DataFrame(r.to_dict()["harmonics"]))."""


class Record:
    """A result with the C++ struct's field names as attributes."""

    _lists = {}  # field -> the Record class of its items

    def __init__(self, fields):
        for name, value in fields.items():
            item = self._lists.get(name)
            setattr(self, name, [item(v) for v in value] if item else value)

    def to_dict(self):
        """The fields as a plain dict; lists of records as lists of dicts."""
        return {name: [v.to_dict() for v in value] if isinstance(value, list) else value
                for name, value in vars(self).items()}

    def __eq__(self, other):
        return type(self) is type(other) and self.to_dict() == other.to_dict()

    def __repr__(self):
        fields = ", ".join(f"{k}={v!r}" for k, v in vars(self).items())
        return f"{type(self).__name__}({fields})"


class Tone(Record):
    """A tone: x[j] ~ amplitude * cos(2 pi frequency j / fs + phase)."""


class Harmonic(Record):
    """A harmonic of a sine test: order, frequency, amplitude, dbc."""


class SineTestResult(Record):
    """sine_test's figures: frequency, amplitude, phase, offset, harmonics,
    thd_db, snr_db, sinad_db, sfdr_db, spur_frequency, enob, noise_density,
    noise_rms, amplitude_dbfs."""

    _lists = {"harmonics": Harmonic}


class SineFitResult(Record):
    """sine_fit's four parameters and its residual: frequency, amplitude,
    phase, offset, residual_rms, sinad_db, enob."""
