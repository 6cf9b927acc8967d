"""ondrel_spectrum's memory of its planning: the FFTW wisdom it keeps in
ondrel/wisdom under the user's cache directory, each run in a cache of the
test's own.

usage: tool_wisdom_test.py PROGRAM
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import scipy.io.wavfile
import scipy.signal

EXE = sys.argv[1]
failures = []
work = tempfile.mkdtemp()
path = lambda *names: os.path.join(work, *names)


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)


def run(args, input_bytes=None, **env):
    """Exit status, stdout and stderr, with only the given cache variables set."""
    environment = {k: v for k, v in os.environ.items() if k not in ("XDG_CACHE_HOME", "HOME")}
    environment.update(env)
    p = subprocess.run([EXE] + args, input=input_bytes, capture_output=True, timeout=300, env=environment)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def stamp(name):
    """The file as the system knows it: a rename over it gives a new inode."""
    s = os.stat(name)
    return s.st_ino, s.st_mtime_ns, s.st_size


def is_wisdom(name, planned=True):
    """FFTW's wisdom; planned: with plans in it, not only its first line."""
    with open(name, "rb") as f:
        return f.read().startswith(b"(fftw-3") and (not planned or os.path.getsize(name) > 100)


rate = 44100
x = (0.1 * np.random.default_rng(3).standard_normal(150000)).astype(np.float32)
scipy.io.wavfile.write(path("noise.wav"), rate, x)
psd = ["--psd", "--segment", "65536", path("noise.wav")]
f, p = scipy.signal.welch(x.astype(np.float64), rate, window="hann", nperseg=65536)


def right_psd(status, out):
    if status != 0:
        return False
    got = np.array([[float(v) for v in line.split(",")] for line in out.splitlines()[1:]])
    return got.shape == (len(f), 2) and np.all(np.abs(got[:, 1] - p) <= 1e-9 * np.maximum(p, 1e-12 * p.max()))


# The first run plans and saves; the second finds every plan it needs in the
# file, so the wisdom does not grow and the file is left as it is. A third
# run with another segment plans that one and replaces the file.
cache = path("cache")
wisdom = os.path.join(cache, "ondrel", "wisdom")
status, out, err = run(psd, XDG_CACHE_HOME=cache)
check(right_psd(status, out) and os.path.isfile(wisdom) and is_wisdom(wisdom),
      f"the first run saves its planning: {status}, {err}")
before = stamp(wisdom)
status, out, err = run(psd, XDG_CACHE_HOME=cache)
second = stamp(wisdom)
check(right_psd(status, out) and second == before and "wisdom" not in err,
      f"the second run plans nothing new and leaves the file: {status}, {before} {second} {err}")
with open(wisdom) as w:
    first = set(w.read().splitlines())
status, out, err = run(["--psd", "--segment", "4000", path("noise.wav")], XDG_CACHE_HOME=cache)
with open(wisdom) as w:
    third = set(w.read().splitlines())
check(status == 0 and stamp(wisdom) != second and first < third,
      f"a run that plans a new size adds it to the file: {status}, {err}")

# Without $XDG_CACHE_HOME (or with a relative one), ~/.cache.
home = path("home")
os.mkdir(home)
status, _, err = run(psd, HOME=home, XDG_CACHE_HOME="relative")
check(status == 0 and is_wisdom(os.path.join(home, ".cache", "ondrel", "wisdom")),
      f"the default cache is ~/.cache: {status}, {err}")

# A file that is not wisdom, empty or cut short, is said once, replaced, and
# does not stop the run; the run after it says nothing.
with open(wisdom, "rb") as w:
    good = w.read()
for what, text in [("empty", b""), ("cut short", good[: len(good) // 2]), ("not wisdom", b"\x00\x01 binary")]:
    with open(wisdom, "wb") as w:
        w.write(text)
    status, out, err = run(psd, XDG_CACHE_HOME=cache)
    check(right_psd(status, out) and err.count(wisdom) == 1 and is_wisdom(wisdom),
          f"a wisdom file {what!r} is said once and replaced: {status}, {err}")
    status, out, err = run(psd, XDG_CACHE_HOME=cache)
    check(right_psd(status, out) and wisdom not in err, f"after a wisdom file {what!r} was replaced: {status}, {err}")

# Replaced even by a run that plans nothing: a signal too short for tones.
with open(wisdom, "wb") as w:
    w.write(b"damaged")
status, out, err = run(["--rate", "1000", "-"], input_bytes=b"1\n2\n3\n", XDG_CACHE_HOME=cache)
check(status == 0 and err.count(wisdom) == 1 and is_wisdom(wisdom, planned=False),
      f"a damaged file is replaced by a run that plans nothing: {status}, {err}")

# --no-wisdom neither reads nor writes: a damaged file stays unmentioned and
# untouched, and a fresh cache stays empty.
with open(wisdom, "wb") as w:
    w.write(b"damaged")
status, out, err = run(["--no-wisdom"] + psd, XDG_CACHE_HOME=cache)
with open(wisdom, "rb") as w:
    check(right_psd(status, out) and w.read() == b"damaged" and wisdom not in err,
          f"--no-wisdom reads and writes nothing: {status}, {err}")
status, out, err = run(["--no-wisdom"] + psd, XDG_CACHE_HOME=path("fresh"))
check(right_psd(status, out) and not os.path.exists(path("fresh")), f"--no-wisdom makes no cache: {status}, {err}")

# A cache that cannot be written is said, and the results are all there.
with open(path("a-file"), "w") as w:
    w.write("not a directory")
status, out, err = run(psd, XDG_CACHE_HOME=path("a-file"))
check(right_psd(status, out) and err.count("save_wisdom") == 1, f"an unwritable cache is not fatal: {status}, {err}")

subprocess.run(["rm", "-rf", work])
if failures:
    print("wisdom cache checks failed")
    sys.exit(1)
print("wisdom cache checks passed")
