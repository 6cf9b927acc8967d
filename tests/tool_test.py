"""ondrel_spectrum as a measurement engineer runs it, on inputs that sox and
numpy write here: the formats it reads (text tables as data loggers and
spreadsheets write them, sox .dat, WAV, FLAC, from files and pipes), the
tones it reports, its PSD against scipy.signal.welch, its plots, its memory
on a 20-minute recording, and its refusal of input it cannot read in full.

usage: tool_test.py PROGRAM [--no-memory]
(--no-memory under sanitizers, whose own memory use the bound does not cover)
"""
import os
import pty
import re
import stat
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import numpy as np
import scipy.signal

EXE = sys.argv[1]
MEMORY = "--no-memory" not in sys.argv
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)


def run(args, stdin=None, input_bytes=None, timeout=120):
    """The program's exit status, stdout and stderr."""
    p = subprocess.run([EXE] + args, stdin=stdin, input=input_bytes, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def sox(*args):
    subprocess.run(["sox", *args], check=True, capture_output=True, timeout=120)


def tones(out):
    """(frequency, amplitude) of each result line: those that begin with a number."""
    rows = [line.split() for line in out.splitlines() if re.match(r"^[-+0-9.]", line)]
    return [(float(r[0]), float(r[1])) for r in rows]


def near(value, want, rel):
    return abs(value - want) <= rel * abs(want)


def expect_tones(what, args, want, stdin=None, input_bytes=None):
    """want: (frequency, amplitude) pairs, strongest first, each within 0.1 %;
    and no other line."""
    status, out, err = run(args, stdin=stdin, input_bytes=input_bytes)
    got = tones(out)
    ok = status == 0 and len(got) == len(want) and all(
        near(g[0], w[0], 1e-3) and near(g[1], w[1], 1e-3) for g, w in zip(got, want))
    check(ok, f"{what}: want {want}, got status {status}, {got}\n{err}")
    return out, err


work = tempfile.mkdtemp()
path = lambda name: os.path.join(work, name)

# Two tones at 44.1 kHz, float, so that nothing but the tones is there.
sox("-n", "-r", "44100", "-e", "floating-point", "-b", "32", path("two.wav"),
    "synth", "2", "sine", "440", "sine", "1000", "remix", "1v0.6,2v0.3")
two = [(440, 0.6), (1000, 0.3)]

# The case that once read two columns as alternating samples: sox's .dat
# text through a pipe, its rate from its header.
dat = subprocess.run(["sox", path("two.wav"), "-t", "dat", "-"], capture_output=True, check=True).stdout
expect_tones("sox .dat from a pipe", [], two, input_bytes=dat)
expect_tones("sox .dat from '-'", ["-"], two, input_bytes=dat)
with open(path("two.dat"), "wb") as f:
    f.write(dat)
expect_tones("sox .dat file", [path("two.dat")], two)
# Stereo .dat: the channel chosen, and the choice said on stderr.
sox("-n", "-r", "8000", "-c", "2", "-e", "floating-point", "-b", "32", path("stereo.wav"),
    "synth", "1", "sine", "300", "sine", "700", "vol", "0.5")
stereo_dat = subprocess.run(["sox", path("stereo.wav"), "-t", "dat", "-"], capture_output=True, check=True).stdout
_, err = expect_tones("stereo .dat, default channel", [], [(300, 0.5)], input_bytes=stereo_dat)
check("channel 1 of 2" in err, f"stereo .dat: no note of the channel used: {err}")
expect_tones("stereo .dat, --channel 2", ["--channel", "2"], [(700, 0.5)], input_bytes=stereo_dat)

# Sound files, from a file and from a pipe.
sound_cases = [
    # what, sox output options, file, tool options, want
    ("16-bit WAV", ["-b", "16"], "s16.wav", [], [(1000, 0.5)]),
    ("float WAV", ["-e", "floating-point", "-b", "32"], "f32.wav", [], [(1000, 0.5)]),
    ("stereo WAV, channel 1", ["-c", "2", "-b", "16"], "st.wav", [], [(1000, 0.5)]),
    ("stereo WAV, --channel 2", ["-c", "2", "-b", "16"], "st.wav", ["--channel", "2"], [(1500, 0.5)]),
    ("FLAC", ["-b", "16"], "s16.flac", [], [(1000, 0.5)]),
    ("24-bit AIFF", ["-b", "24"], "s24.aiff", [], [(1000, 0.5)]),
]
for what, opts, name, args, want in sound_cases:
    synth = ["synth", "1", "sine", "1000", "sine", "1500"] if "stereo" in what else ["synth", "1", "sine", "1000"]
    sox("-n", "-r", "48000", *opts, path(name), *synth, "vol", "0.5")
    expect_tones(what, args + ["--top", "3", path(name)], want)
    with open(path(name), "rb") as f:
        expect_tones(what + " on a pipe", args + ["--top", "3"], want, input_bytes=f.read())
status, _, err = run([path("st.wav")])
check("channel 1 of 2" in err, f"stereo WAV: no note of the channel used: {err}")

# Chunks before the samples, of any size, read the same from a file and from
# a pipe, which cannot seek back over what it skipped: the samples as numpy
# has them, bit for bit the same either way.
def riff(chunks):
    body = b"".join(name + struct.pack("<I", len(data)) + data + b"\0" * (len(data) % 2) for name, data in chunks)
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body


fmt16 = (b"fmt ", struct.pack("<HHIIHH", 1, 1, 48000, 96000, 2, 16))
chunk_cases = [
    # what, chunks before fmt, chunks between fmt and data, samples, chunks after the data
    ("no other chunk", [], [], 48000, []),
    ("an odd JUNK chunk, padded", [(b"JUNK", b"\0")], [], 48000, []),
    ("a 66,000-byte JUNK chunk", [(b"JUNK", bytes(66000))], [], 48000, []),
    ("a 3,000,000-byte JUNK chunk", [(b"JUNK", bytes(3000000))], [], 48000, []),
    ("JUNK, 10 s of samples, a LIST after them", [(b"JUNK", bytes(66000))], [], 480000,
     [(b"LIST", b"INFO" + bytes(70000))]),
    ("three large chunks, one read, one odd", [(b"JUNK", bytes(70000))],
     [(b"LIST", b"INFO" + bytes(90000)), (b"JUNK", bytes(123457))], 48000, []),
]
pcm_rng = np.random.default_rng(22)
for what, front, middle, count, after in chunk_cases:
    pcm = pcm_rng.integers(-32768, 32768, count).astype("<i2")
    data = riff(front + [fmt16] + middle + [(b"data", pcm.tobytes())] + after)
    with open(path("chunks.wav"), "wb") as f:
        f.write(data)
    args = ["--csv", "--window", "boxcar"]
    status, from_file, err = run(args + [path("chunks.wav")])
    status_pipe, from_pipe, err_pipe = run(args, input_bytes=data)
    rows = np.array([[float(v) for v in line.split(",")] for line in from_file.splitlines()[1:]]) if status == 0 else None
    want = np.abs(np.fft.rfft(pcm / 32768.0)) * 2 / count
    check(status == 0 and status_pipe == 0 and from_file == from_pipe and rows.shape == (len(want), 2) and
          np.allclose(rows[:, 1], want, rtol=1e-9, atol=1e-12),
          f"WAV with {what}: file {status}, pipe {status_pipe}, same {from_file == from_pipe}\n{err}{err_pipe}")
# Written by sox into a pipe, where it cannot go back to fill in the sizes:
# AIFF then says 0x7F000000 and a little more. sox's W64 on a pipe is not
# readable in order (its header comes twice): refused, or read right.
for kind in ["aiff", "w64"]:
    piped = subprocess.run(["sox", path("two.wav"), "-t", kind, "-"], capture_output=True, check=True).stdout
    status, out, err = run(["--top", "3"], input_bytes=piped)
    got = tones(out)
    right = status == 0 and len(got) == 2 and all(near(g[0], w[0], 1e-3) and near(g[1], w[1], 1e-3)
                                                  for g, w in zip(got, two))
    check(right or (kind == "w64" and status == 2 and not out), f"sox {kind} through a pipe: {status} {got} {err}")

# Text made by numpy: an off-bin cosine, one column, header, several columns.
rate = 1000
t = np.arange(5000) / rate
volts = 0.8 * np.cos(2 * np.pi * 50.37 * t + 0.4)
table = "time,volts\n" + "".join(f"{a!r},{b!r}\n" for a, b in zip(t, volts))
with open(path("log.csv"), "w") as f:
    f.write(table)
expect_tones("CSV column by name, off-bin tone", ["--rate", "1000", "--column", "volts", path("log.csv")],
             [(50.37, 0.8)])
expect_tones("CSV column by number", ["--rate", "1k", "--column", "2", path("log.csv")], [(50.37, 0.8)])
status, out, err = run(["--rate", "1000", path("log.csv")])
check(status == 2 and "'time'" in err and "'volts'" in err and "--column" in err and not out,
      f"two columns without --column: status {status}, {err}")
plain = "".join(f"{a!r} {b!r}\n" for a, b in zip(t, volts))
status, out, err = run([], input_bytes=plain.encode())
check(status == 2 and "2 columns" in err and "--column N" in err and not out,
      f"two unnamed columns: status {status}, {err}")
one = "# a comment\n; another\n" + "".join(f"{b!r}\n" for b in volts)
expect_tones("one column, --rate 44.1k", ["--rate", "44.1k"], [(50.37 * 44.1, 0.8)], input_bytes=one.encode())
status, out, err = run(["--rate", "44.1x"], input_bytes=one.encode())
check(status == 2 and "44.1x" in err, f"--rate 44.1x: status {status}, {err}")
status, _, err = run(["--rate", "44100", path("s16.wav")])
check(status == 0 and "overrides" in err, f"--rate over a file's rate: no note: {err}")

# Text as data loggers and spreadsheets write it, from a file or a pipe: each
# case's samples and rate against numpy's 2/N spectrum of what the text
# holds, or its refusal (exit 2, one line naming the place, nothing printed,
# no plot written). A ',' that may be a decimal comma is never guessed at.
n_log = 1000
t_log = np.arange(n_log) / 1000
u_log = 2.5 * np.cos(2 * np.pi * 50 * t_log) + 0.3 * np.sin(2 * np.pi * 120.5 * t_log)
i_log = 0.1 + 0.02 * np.cos(2 * np.pi * 200 * t_log)
comma = lambda v: repr(float(v)).replace(".", ",")
six = lambda v: f"{v:.6f}"


def rows(columns, fmt=repr, sep=";", end="\n"):
    return "".join(sep.join(fmt(float(c)) for c in row) + end for row in zip(*columns))


export = ('\ufeff"Zeit [s]";"U1 [V]";"I1 [A]"\r\n' + rows([t_log, u_log, i_log], comma, ";", "\r\n")).encode()
uneven = t_log.copy()
uneven[600:] += 1e-8  # one step 1e-5 longer than the others, on line 601
text_cases = [
    # what, args, text, from a file?, (samples, rate) it must read, or the refusal it must print
    ("a data-logger export: ';', decimal commas, quoted names, BOM, CRLF, --time and --column by name",
     ["--decimal-comma", "--time", "Zeit [s]", "--column", "U1 [V]"], export, True, (u_log, 1000)),
    ("the same export, columns by number, on a pipe", ["--decimal-comma", "--time", "1", "--column", "3"], export,
     False, (i_log, 1000)),
    ("a time column and one signal: the time is no signal", ["--decimal-comma", "--time", "Zeit"],
     ("Zeit;U1\n" + rows([t_log, u_log], comma)).encode(), False, (u_log, 1000)),
    ("tabs, unquoted names with blanks, decimal points", ["--time", "Zeit [s]", "--column", "U1 [V]"],
     ("Zeit [s]\tU1 [V]\tI1 [A]\n" + rows([t_log, u_log, i_log], repr, "\t")).encode(), True, (u_log, 1000)),
    ("decimal commas between blanks", ["--decimal-comma", "--rate", "1k", "--column", "2"],
     rows([t_log, u_log], comma, "   ").encode(), False, (u_log, 1000)),
    ("one column of decimal commas, --decimal-comma", ["--decimal-comma", "--rate", "1000"],
     rows([u_log], lambda v: six(v).replace(".", ",")).encode(), False,
     (np.array([float(six(v)) for v in u_log]), 1000)),
    ("integer pairs, --delimiter ','", ["--delimiter", ",", "--column", "2", "--rate", "1000"],
     rows([np.arange(n_log) % 7, np.round(1000 * u_log)], lambda v: str(int(v)), ",").encode(), True,
     (np.round(1000 * u_log), 1000)),
    ("a header 'volts' settles nothing: one column of decimal commas refused", ["--rate", "1000"],
     ("volts\n" + rows([u_log], comma)).encode(), True, r":2: ',' here looks like a decimal comma: "
                                                        r"--decimal-comma .*--delimiter ','"),
    ("headerless '3,000000' lines refused", ["--rate", "1000"], rows([u_log], lambda v: six(v).replace(".", ",")).encode(),
     False, r"<stdin>:1: ',' here may be a decimal comma or a field separator: --decimal-comma .*--delimiter ','"),
    ("the export without --decimal-comma refused", ["--time", "1", "--column", "2"], export, True,
     r"export\.csv:2: ',' here looks like a decimal comma: --decimal-comma .*--delimiter"),
    ("UTF-8 BOM, CRLF, no header", ["--rate", "1000"],
     ("\ufeff" + rows([u_log], repr, ";", "\r\n")).encode(), False, (u_log, 1000)),
    ("comments after the first data line", ["--rate", "1000", "--column", "2"],
     ("# logger 7\nt,u\n" + "".join(f"{a!r},{b!r}\n" + ("# gap\n; pause\n\n" if k % 100 == 5 else "")
                                   for k, (a, b) in enumerate(zip(t_log, u_log)))).encode(), True, (u_log, 1000)),
    ("a decimal comma on a later row", ["--rate", "1000", "--column", "2"], b"1.5;2\n2.5;3\n1,5;2\n", False,
     r"<stdin>:3: field 1: not a number: '1,5' \(a decimal comma\? --decimal-comma .*--delimiter"),
    ("text with neither --rate nor --time", [], rows([u_log]).encode(), False,
     r"<stdin>: .*no sampling rate: .*--rate HZ.*--time"),
    ("uneven times", ["--time", "1", "--column", "2"], rows([uneven, u_log], repr, " ").encode(), True,
     r"export\.csv:601: field 1: the time steps by 0\.00100001 .*not evenly spaced"),
    ("--time and --rate", ["--time", "1", "--rate", "1000"], rows([t_log, u_log]).encode(), False,
     r"--rate and --time both"),
    ("--time that is not there", ["--decimal-comma", "--time", "Zeit"], export, False, r"<stdin>: --time: no column 'Zeit'"),
    ("a quote left open", ["--rate", "1000"], b'"U1;I1\n1;2\n', False, r"<stdin>:1: field 1: a quote that is not closed"),
    ("a ';' row whose first field is empty is no comment", ["--rate", "1000", "--column", "b"],
     b"a;b\n1;2\n;4\n5;6\n", False, r"<stdin>:3: field 1: empty field"),
]
for what, args, text, as_file, want in text_cases:
    with open(path("export.csv"), "wb") as f:
        f.write(text)
    if os.path.exists(path("text.svg")):
        os.remove(path("text.svg"))
    common = ["--csv", "--window", "boxcar", "--svg", path("text.svg")]
    if as_file:
        status, out, err = run(args + common + [path("export.csv")])
    else:
        status, out, err = run(args + common, input_bytes=text)
    if isinstance(want, str):
        check(status == 2 and re.search(want, err) and not out and err.count("\n") == 1 and
              not os.path.exists(path("text.svg")), f"{what}: status {status}, stdout {out[:80]!r}, stderr {err!r}")
        continue
    x, fs = want
    got = np.array([[float(v) for v in line.split(",")] for line in out.splitlines()[1:]]) if status == 0 else None
    spectrum = np.abs(np.fft.rfft(x)) * 2 / len(x)
    check(status == 0 and got.shape == (len(spectrum), 2) and
          np.allclose(got[:, 0], np.fft.rfftfreq(len(x), 1 / fs), rtol=1e-12, atol=0) and
          np.allclose(got[:, 1], spectrum, rtol=1e-9, atol=1e-12 * spectrum.max()),
          f"{what}: status {status}, {err}")

# Clock times a millisecond apart, evenly spaced as printed, though not as
# doubles (whose steps at 1.7e9 s are 2.4e-7 s).
clock = rows([1700000000 + np.arange(n_log) / 1000, u_log], lambda v: f"{v:.3f}" if v > 1e9 else repr(v), " ")
expect_tones("clock times, --time", ["--time", "1", "--column", "2"], [(50, 2.5), (120.5, 0.3)],
             input_bytes=clock.encode())

# --psd against scipy.signal.welch, on noise and a tone.
rng = np.random.default_rng(7)
x = rng.standard_normal(20000) + np.cos(2 * np.pi * 0.1234 * np.arange(20000))
noise = "".join(f"{v!r}\n" for v in x).encode()
for segment, overlap, window, scaling in [(None, 50, "hann", "density"), (1000, 0, "boxcar", "spectrum"),
                                          (512, 75, "blackmanharris", "density"), (999, 33, "flattop", "spectrum")]:
    args = ["--psd", "--rate", "8000", "--overlap", str(overlap), "--window", window, "--scaling", scaling]
    n = segment or 4096
    if segment:
        args += ["--segment", str(segment)]
    status, out, err = run(args, input_bytes=noise)
    lines = out.splitlines()
    got = np.array([[float(v) for v in line.split(",")] for line in lines[1:]]) if status == 0 else np.zeros((0, 2))
    f, p = scipy.signal.welch(x, 8000, window=window, nperseg=n, noverlap=int(n * overlap // 100), scaling=scaling)
    ok = status == 0 and lines[0] == "frequency_hz,power" and got.shape == (len(f), 2)
    # Relative on every bin above rounding level: after the constant detrend
    # the DC bin of a boxcar segment is rounding noise in both.
    ok = ok and np.allclose(got[:, 0], f, rtol=1e-12, atol=0) and np.all(
        np.abs(got[:, 1] - p) <= 1e-9 * np.maximum(p, 1e-12 * p.max()))
    check(ok, f"--psd {args} against scipy.signal.welch: status {status}, {err}")
    digits = re.fullmatch(r"[-0-9.e+]+,([-0-9.e+]+)", lines[2]) if len(lines) > 2 else None
    check(digits and len(digits.group(1).replace("-", "").split("e")[0].replace(".", "")) >= 15,
          f"--psd prints fewer than 17 significant digits: {lines[2:3]}")

# --csv: the amplitude spectrum, boxcar the plain 2/N one.
status, out, err = run(["--csv", "--window", "boxcar", "--rate", "1000"], input_bytes=one.encode())
rows = np.array([[float(v) for v in line.split(",")] for line in out.splitlines()[1:]])
want = np.abs(np.fft.rfft(volts)) * 2 / len(volts)
check(status == 0 and out.startswith("frequency_hz,amplitude\n") and rows.shape == (len(want), 2) and
      np.allclose(rows[:, 1], want, rtol=1e-9, atol=1e-12) and np.allclose(rows[:, 0], np.fft.rfftfreq(5000, 1e-3)),
      f"--csv boxcar is not numpy's 2/N spectrum: status {status}, {err}")

# Plots: labels never overlap (their boxes are drawn at a set length), at
# most --top of them, axes in Hz.
crowd = sum(np.cos(2 * np.pi * (100 + 7 * k) * np.arange(8192) / 8192) / (k + 1) for k in range(12))
crowd_text = "".join(f"{v!r}\n" for v in crowd).encode()
for extra in [[], ["--db"], ["--psd", "--db"]]:
    svg = path("crowd.svg")
    status, _, err = run(["--rate", "8192", "--top", "12", "--svg", svg] + extra, input_bytes=crowd_text)
    root = ET.parse(svg).getroot() if status == 0 else None
    labels = [e for e in root.iter("{http://www.w3.org/2000/svg}text") if e.get("class") == "label"] if root else []
    boxes = [(float(e.get("x")), float(e.get("y")) - 10, float(e.get("x")) + float(e.get("textLength")),
              float(e.get("y")) + 3) for e in labels]
    overlaps = [(a, b) for i, a in enumerate(boxes) for b in boxes[i + 1:]
                if a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]]
    text = ET.tostring(root, encoding="unicode") if root is not None else ""
    check(status == 0 and 3 <= len(labels) <= 12 and not overlaps and "Frequency (Hz)" in text and
          all(e.text.endswith(" Hz") for e in labels),
          f"--svg {extra}: status {status}, {len(labels)} labels, overlapping {overlaps[:3]}, {err}")

# Silence in dB is -inf everywhere: the plot still has finite coordinates.
silence = b"0\n" * 4096
for extra in [[], ["--psd"]]:
    status, _, err = run(["--rate", "1000", "--svg", path("silence.svg"), "--db"] + extra, input_bytes=silence)
    text = open(path("silence.svg")).read() if status == 0 else ""
    check(status == 0 and text and not re.search(r"nan|inf", text, re.I), f"silence in dB {extra}: {status} {err}")

# Samples so large that their spectrum overflows are no result: not "no
# tones", not a picture of infinities.
huge = "".join(f"{v!r}\n" for v in 1.7e308 * np.cos(2 * np.pi * 0.1 * np.arange(4096))).encode()
with open(path("huge.txt"), "wb") as f:
    f.write(huge)
for args in [[], ["--spectrogram", path("huge.svg")], ["--psd"], ["--transfer", "--channels", "1,1"]]:
    status, out, err = run(["--rate", "1000"] + args + [path("huge.txt")])
    check(status == 1 and "not finite" in err and not re.search(r"^[0-9]", out, re.M) and
          not os.path.exists(path("huge.svg")), f"overflowing samples {args}: {status} {out!r} {err}")

# A plot that cannot be written fails the run, and what stands at its path
# stays: a directory, or a device that refuses writes (made only as root).
targets = [path("a-directory")]
os.mkdir(targets[0])
if os.geteuid() == 0:
    targets.append(path("full"))
    os.mknod(targets[1], 0o600 | stat.S_IFCHR, os.makedev(1, 7))
for target in targets:
    status, _, err = run(["--svg", target, path("s16.wav")])
    check(status == 1 and "cannot write" in err and os.path.lexists(target), f"--svg {target}: {status} {err}")

# The spectrogram of a chirp: valid XML, a colour scale in dB, and small.
sox("-n", "-r", "8000", path("chirp.wav"), "synth", "3", "sine", "100:3900")
status, _, err = run(["--spectrogram", path("chirp.svg"), path("chirp.wav")])
text = open(path("chirp.svg")).read() if status == 0 else ""
check(status == 0 and ET.fromstring(text) is not None and "Time (s)" in text and "dB" in text and
      "Frequency (Hz)" in text, f"--spectrogram: status {status}, {err}")

# A 20-minute recording at 44.1 kHz (53 million samples), streamed.
long_wav = path("long.wav")
sox("-n", "-r", "44100", "-b", "16", long_wav, "synth", "1200", "sine", "1000")
stereo_wav = path("long_stereo.wav")
sox("-n", "-r", "44100", "-b", "16", "-c", "2", stereo_wav, "synth", "1200", "whitenoise", "sine", "1000")
for args in [["--psd"], ["--spectrogram", path("long.svg"), "--segment", "256", "--merge", "mean"],
             ["--transfer"]]:
    wav = stereo_wav if args[0] == "--transfer" else long_wav
    timed = subprocess.run(["/usr/bin/time", "-v", EXE] + args + [wav], capture_output=True, timeout=300)
    err = timed.stderr.decode()
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", err)
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", err)
    print(f"20-minute WAV, {args[0]}: peak RSS {int(rss.group(1)) // 1024} MB, wall time {wall.group(1)}")
    check(timed.returncode == 0 and "52920000 samples" in err, f"20-minute WAV {args}: {err[-500:]}")
    if MEMORY:
        check(int(rss.group(1)) < 100 * 1024, f"20-minute WAV {args}: peak RSS {rss.group(1)} kB")
size = os.path.getsize(path("long.svg"))
text = open(path("long.svg")).read()
check(size < 5e6 and ET.fromstring(text) is not None and "mean power of" in text,
      f"spectrogram of 20 minutes: {size} bytes, or not merged by mean")
status, _, err = run(["--top", "3", long_wav])
check(status == 2 and "16777216" in err and "--psd" in err, f"tones of 20 minutes: status {status}, {err}")
os.remove(long_wav)
os.remove(stereo_wav)

# Input that cannot be read in full: exit status 2, a message saying what
# is wrong and where, nothing on stdout and no file written.
with open(path("s16.wav"), "rb") as f:
    wav = f.read()
sox("-n", "-r", "8000", "-b", "16", path("nothing.wav"), "trim", "0", "0")
bad = [
    # what, args, stdin bytes, message
    ("empty input", [], b"", r"<stdin>: empty input"),
    ("only comments", [], b"# nothing\n", r"no samples"),
    ("a NaN", ["--rate", "1000"], b"1\n2\nnan\n", r"<stdin>:3: field 1: not a finite number: 'nan'"),
    ("an inf", ["--rate", "1000", "--column", "2"], b"1 2\n3 4\n5 -inf\n", r"<stdin>:3: field 2: not a finite number: '-inf'"),
    ("a word", ["--rate", "1000"], b"1\n2\nthree\n", r"<stdin>:3: field 1: not a number: 'three'"),
    ("decimal commas", ["--rate", "1000", "--column", "2"], b"0,5;1,25\n0,75;1,5\n",
     r"<stdin>:1: ',' here looks like a decimal comma: --decimal-comma .*--delimiter"),
    ("a thousand columns", [], " ".join(map(str, range(1000))).encode() + b"\n",
     r"1000 columns \(1, 2, .*, 20, \.\.\. and 980 more\)"),
    ("hexadecimal", ["--rate", "1000"], b"1\n2\n0x10\n4\n", r"<stdin>:3: field 1: not a number: '0x10'"),
    ("a ragged row", ["--rate", "1000", "--column", "1"], b"1 2\n3 4\n5\n", r"<stdin>:3: 1 field, but the first row has 2"),
    ("truncated WAV", [], wav[:len(wav) // 2], r"truncated"),
    ("truncated WAV file", [path("half.wav")], None, r"half.wav: truncated"),
    ("zero-length WAV", [path("nothing.wav")], None, r"nothing.wav: no samples"),
    ("zero-byte WAV", [path("zero.wav")], None, r"zero.wav: empty input"),
    ("binary", [], bytes(range(256)) * 64, r"neither text nor a sound file"),
    ("unknown window", ["--window", "hanning"], b"1\n2\n", r"unknown window \"hanning\".*hann"),
    ("--overlap 100", ["--overlap", "100", "--psd"], b"1\n2\n", r"--overlap wants .*'100'"),
    ("--rate 1kM", ["--rate", "1kM"], b"1\n2\n", r"--rate wants .*'1kM'"),
    ("--rate 0x10", ["--rate", "0x10"], b"1\n2\n", r"--rate wants .*'0x10'"),
    ("--segment past the end", ["--rate", "1000", "--segment", "4096", "--spectrogram", path("sg.svg")], b"1\n2\n3\n",
     r"--segment 4096 .*longer than the input \(3 samples\)"),
    ("--column that is not there", ["--column", "3"], b"1 2\n", r"no column '3'"),
    ("--channel past the last", ["--channel", "2", path("s16.wav")], None, r"has 1 channel"),
]
with open(path("half.wav"), "wb") as f:
    f.write(wav[:len(wav) // 2])
open(path("zero.wav"), "wb").close()
outputs = [path("bad.svg"), path("bad-sg.svg")]
for what, args, data, message in bad:
    for o in outputs + [path("sg.svg")]:
        if os.path.exists(o):
            os.remove(o)
    status, out, err = run(args + ["--svg", outputs[0]] + (["--spectrogram", outputs[1]] if "--spectrogram" not in args
                                                         else []), input_bytes=data or b"")
    written = [o for o in outputs + [path("sg.svg")] if os.path.exists(o)]
    check(status == 2 and re.search(message, err) and not out and not written and err.count("\n") == 1,
          f"{what}: status {status}, stdout {out[:100]!r}, written {written}, stderr {err!r}")

# An output that is the input or another output, by whatever name: refused
# before anything is written, the recording left as it was.
os.link(path("s16.wav"), path("hard.svg"))
os.symlink(path("s16.wav"), path("soft.svg"))
os.symlink("later.svg", path("dangling.svg"))
clashes = [
    # what, args, message
    ("a hard link to the input", ["--svg", path("hard.svg")], r"--svg '.*hard.svg' is the input"),
    ("a symbolic link to the input", ["--spectrogram", path("soft.svg")], r"--spectrogram '.*soft.svg' is the input"),
    ("the input through ./ and ..", ["--svg", os.path.join(work, ".", "..", os.path.basename(work), "s16.wav")],
     r"is the input"),
    ("one new file by two names", ["--svg", path("p.svg"), "--spectrogram", os.path.join(work, ".", "p.svg")],
     r"--svg and --spectrogram name the same file"),
    ("a dangling link and its target", ["--svg", path("dangling.svg"), "--spectrogram", path("later.svg")],
     r"name the same file"),
]
for what, args, message in clashes:
    status, out, err = run(args + [path("s16.wav")])
    with open(path("s16.wav"), "rb") as f:
        kept = f.read() == wav
    check(status == 2 and re.search(message, err) and not out and kept and
          not any(os.path.exists(path(n)) for n in ["p.svg", "later.svg"]),
          f"{what}: status {status}, recording kept {kept}, stderr {err!r}")
for what, name in [("the recording on stdin", "s16.wav"), ("a hard link to it on stdin", "hard.svg")]:
    with open(path(name), "rb") as f:
        status, out, err = run(["--svg", path("s16.wav")], stdin=f)
    with open(path("s16.wav"), "rb") as f:
        kept = f.read() == wav
    check(status == 2 and "is the file on standard input" in err and not out and kept,
          f"--svg over {what}: status {status}, recording kept {kept}, stderr {err!r}")
status, out, err = run([], stdin=subprocess.DEVNULL)
check(status == 2 and "empty input" in err and not out, f"/dev/null: status {status}, {err}")
# Endless input of one kind fails early instead of being read to the end.
for source in ["/dev/zero", "/dev/urandom"]:
    with open(source, "rb") as f:
        status, _, err = run([], stdin=f, timeout=20)
    check(status == 2 and "neither text nor" in err, f"{source}: status {status}, {err}")
endless = subprocess.Popen(["yes", "1.5e3x"], stdout=subprocess.PIPE)
status, _, err = run([], stdin=endless.stdout, timeout=20)
endless.kill()
check(status == 2 and "not a number: '1.5e3x'" in err, f"an endless pipe of words: status {status}, {err}")

# One cosine gives one tone, whatever --top is.
expect_tones("one tone, --top 50", ["--top", "50", path("f32.wav")], [(1000, 0.5)])

# With nothing given and a terminal for standard input: the demo signal.
primary, secondary = pty.openpty()
p = subprocess.run([EXE], stdin=secondary, capture_output=True, timeout=60)
os.close(primary)
os.close(secondary)
got = tones(p.stdout.decode())
check(p.returncode == 0 and len(got) == 2 and near(got[0][0], 50, 1e-6) and near(got[0][1], 3, 1e-4) and
      near(got[1][0], 120, 1e-6) and b"demo" in p.stderr, f"the demo on a terminal: {p.returncode} {got}")

# --demo, what './run.sh example' runs alone: the demo whatever standard
# input is (a script's /dev/null, an IDE's pipe), which it leaves unread.
for what, kind in [("/dev/null", {"stdin": subprocess.DEVNULL}), ("a pipe", {"input_bytes": b"5\n6\n"})]:
    status, out, err = run(["--demo"], **kind)
    got = tones(out)
    check(status == 0 and len(got) == 2 and near(got[0][0], 50, 1e-6) and near(got[0][1], 3, 1e-4) and
          "demo" in err, f"--demo with {what} for stdin: {status} {got} {err}")

# ---------------------------------------------------------------------------
# Outputs: the spectrogram in numbers against scipy.signal.spectrogram, the
# parametrised windows, dB columns, which PSD peaks get a label, and what
# stdout says when the results went to files.
def csv_table(text):
    """Header fields and the rows as an array."""
    lines = text.splitlines()
    return lines[0].split(","), np.array([[float(v) for v in line.split(",")] for line in lines[1:]])


def close_to(got, want, rel=1e-9):
    """Relative on every value above rounding level (1e-12 of the largest)."""
    return got.shape == want.shape and np.all(np.abs(got - want) <= rel * np.maximum(np.abs(want),
                                                                                  1e-12 * np.abs(want).max()))


def labels_of(svg):
    root = ET.parse(svg).getroot()
    return [e.text for e in root.iter("{http://www.w3.org/2000/svg}text") if e.get("class") == "label"]


rng = np.random.default_rng(20)
signal = 0.5 * rng.standard_normal(12000) + np.cos(2 * np.pi * 440.25 * np.arange(12000) / 8000)
signal_text = "".join(f"{v!r}\n" for v in signal).encode()

# --spectrogram FILE.csv: one row per segment, equal to scipy's.
spectrogram_cases = [
    # --window, scipy's window, --segment (None: the default 1024), --overlap, --scaling, file name
    ("hann", "hann", None, 50, "density", "sg.csv"),
    ("kaiser:8", ("kaiser", 8.0), 256, 75, "spectrum", "sg-kaiser.CSV"),
    ("tukey:0.3", ("tukey", 0.3), 300, 0, "density", "sg-tukey.csv"),
    ("flattop", "flattop", 128, 33, "spectrum", "sg-flattop.csv"),
]
for window, scipy_window, segment, overlap, scaling, name in spectrogram_cases:
    n = segment or 1024
    args = ["--rate", "8000", "--spectrogram", path(name), "--window", window, "--overlap", str(overlap),
            "--scaling", scaling] + (["--segment", str(segment)] if segment else [])
    status, out, err = run(args, input_bytes=signal_text)
    f, t, p = scipy.signal.spectrogram(signal, 8000, window=scipy_window, nperseg=n,
                                       noverlap=int(n * overlap // 100), scaling=scaling)
    text = open(path(name)).read() if status == 0 else "x\n"
    header, rows = csv_table(text)
    ok = status == 0 and header[0] == "time_s" and len(header) == len(f) + 1 and rows.shape == (len(t), len(f) + 1)
    ok = ok and np.allclose([float(h) for h in header[1:]], f, rtol=1e-12, atol=0) and np.allclose(
        rows[:, 0], t, rtol=1e-12, atol=0) and close_to(rows[:, 1:], p.T)
    digits = re.split(r"[,\n]", text)[len(header) + 1]
    ok = ok and len(digits.split("e")[0].replace("-", "").replace(".", "")) >= 15
    check(ok and out == f"wrote {path(name)} (spectrogram, {len(t)} rows of {len(f)} frequencies)\n",
          f"--spectrogram CSV {args} against scipy.signal.spectrogram: status {status}, {out!r} {err}")

# The picture follows --scaling too, and says so on its scale.
status, _, err = run(["--rate", "8000", "--spectrogram", path("sg-spectrum.svg"), "--scaling", "spectrum"],
                     input_bytes=signal_text)
check(status == 0 and "Power (dB re 1)" in open(path("sg-spectrum.svg")).read(),
      f"--spectrogram --scaling spectrum: the picture's scale is not power: {status} {err}")

# The parametrised windows in the PSD too.
for window, scipy_window in [("kaiser:14", ("kaiser", 14.0)), ("tukey:0.5", ("tukey", 0.5)), ("kaiser:0", "boxcar")]:
    status, out, err = run(["--rate", "8000", "--psd", "--segment", "512", "--window", window],
                           input_bytes=signal_text)
    f, p = scipy.signal.welch(signal, 8000, window=scipy_window, nperseg=512)
    header, rows = csv_table(out) if status == 0 else ([], np.zeros((0, 2)))
    check(status == 0 and header == ["frequency_hz", "power"] and close_to(rows[:, 1], p),
          f"--psd --window {window} against scipy.signal.welch: status {status}, {err}")

# Streamed in constant memory: 20 minutes of 64-sample segments, 827 k rows.
sox("-n", "-r", "44100", "-b", "16", long_wav, "synth", "1200", "sine", "1000")
os.symlink("/dev/null", path("null.csv"))
timed = subprocess.run(["/usr/bin/time", "-v", EXE, "--spectrogram", path("null.csv"), "--segment", "64",
                        "--overlap", "0", long_wav], capture_output=True, timeout=300)
err = timed.stderr.decode()
rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", err)
print(f"20-minute WAV, --spectrogram CSV: peak RSS {int(rss.group(1)) // 1024} MB")
check(timed.returncode == 0 and b"826875 rows of 33 frequencies" in timed.stdout and
      (not MEMORY or int(rss.group(1)) < 100 * 1024), f"--spectrogram CSV of 20 minutes: {err[-500:]}")
os.remove(long_wav)

# --db: a dB column beside the numbers.
for args, column, per in [(["--csv", "--window", "boxcar"], "amplitude", 20), (["--psd"], "power", 10)]:
    status, out, err = run(["--rate", "8000", "--db"] + args, input_bytes=signal_text)
    header, rows = csv_table(out) if status == 0 else ([], np.zeros((0, 3)))
    want = (np.abs(np.fft.rfft(signal)) * 2 / len(signal) if per == 20 else
            scipy.signal.welch(signal, 8000, window="hann", nperseg=4096)[1])
    check(status == 0 and header == ["frequency_hz", column, column + "_db"] and close_to(rows[:, 1], want) and
          np.allclose(rows[:, 2], per * np.log10(want), rtol=0, atol=1e-9), f"--db {args}: {status} {header} {err}")

# Which PSD peaks get a label: none of pink noise's maxima (many segments or
# one, sox's or numpy's), a clear tone in it, and then only the tone.
def pink(n, seed):
    spectrum = np.fft.rfft(np.random.default_rng(seed).standard_normal(n))
    return np.fft.irfft(spectrum / np.sqrt(np.maximum(np.arange(len(spectrum)), 1)), n)


sox("-n", "-r", "48000", "-b", "16", path("pink.wav"), "synth", "5", "pinknoise")
tone = 0.01 * np.cos(2 * np.pi * 3000.4 * np.arange(48000) / 48000)
label_cases = [
    # what, args, stdin, the frequencies of the labels wanted (within a bin)
    ("sox's pink noise", [path("pink.wav")], None, []),
    ("numpy's pink noise, 23 segments", ["--rate", "48000"], pink(48000, 1), []),
    ("numpy's pink noise, one segment", ["--rate", "48000"], pink(4096, 2), []),
    ("numpy's pink noise, boxcar, 256", ["--rate", "48000", "--window", "boxcar", "--segment", "256"],
     pink(48000, 3), []),
    ("a tone in pink noise, 23 dB over it", ["--rate", "48000"], pink(48000, 1) + tone, [3000.4]),
    ("a tone in pink noise, one segment, 26 dB over it", ["--rate", "48000"], pink(4096, 2) + 5 * tone[:4096],
     [3000.4]),
]
for what, args, samples, want in label_cases:
    data = None if samples is None else "".join(f"{v!r}\n" for v in samples).encode()
    svg = path("labels.svg")
    status, out, err = run(["--psd", "--svg", svg] + args, input_bytes=data)
    got = labels_of(svg) if status == 0 else None
    check(status == 0 and got is not None and len(got) == len(want) and
          all(re.fullmatch(r"[0-9.]+ Hz", g) and abs(float(g.split()[0]) - w) < 48000 / 4096 for w, g in zip(want, got)),
          f"PSD labels of {what}: {status} {got} {err}")

# A plot or a spectrogram alone prints one line saying what it wrote; asked
# for, the tones come as ever and that line goes to stderr.
sox("-n", "-r", "8000", "-b", "16", path("tone.wav"), "synth", "1", "sine", "1000")
summary_cases = [
    # args, stdout wanted (a regular expression), stderr wanted
    (["--svg", path("o.svg")], r"wrote .*o\.svg \(spectrum plot, 1 tone marked\)\n", ""),
    (["--spectrogram", path("o-sg.svg")], r"wrote .*o-sg\.svg \(spectrogram, 14 segments in 14 columns\)\n", ""),
    (["--svg", path("o.svg"), "--spectrogram", path("o.csv")],
     r"wrote .*o\.svg \(spectrum plot, 1 tone marked\); .*o\.csv \(spectrogram, 14 rows of 513 frequencies\)\n", ""),
    (["--svg", path("o.svg"), "--top", "2"], r"# the 2 strongest tones.*\n# frequency_hz.*\n(999\.99\d*|1000(\.00\d*)?) \S+ 0\.00\n(# .*\n)*",
     r"wrote .*o\.svg"),
    (["--svg", path("o.svg"), "--psd"], r"frequency_hz,power\n(.*\n)*", r"wrote .*o\.svg \(PSD plot, 1 peak labelled\)"),
]
for args, want_out, want_err in summary_cases:
    status, out, err = run(args + [path("tone.wav")])
    check(status == 0 and re.fullmatch(want_out, out) and re.search(want_err, err),
          f"stdout of {args}: {status} {out[:300]!r} {err}")

# Refused: exit status 2, a message, nothing on stdout, no file left; also
# when the input goes bad after rows of the spectrogram were written.
late_word = "".join(f"{v!r}\n" for v in np.tile(signal, 10)).encode() + b"three\n"
refused = [
    # what, args, stdin, message
    ("kaiser without beta", ["--window", "kaiser"], signal_text, r"--window kaiser needs its parameter"),
    ("kaiser:x", ["--window", "kaiser:x"], signal_text, r"--window kaiser:BETA wants BETA from 0 to 700, not 'x'"),
    ("kaiser:-1", ["--window", "kaiser:-1"], signal_text, r"BETA from 0 to 700, not '-1'"),
    ("kaiser:701", ["--window", "kaiser:701"], signal_text, r"BETA from 0 to 700, not '701'"),
    ("tukey:25", ["--window", "tukey:25"], signal_text, r"--window tukey:ALPHA wants ALPHA from 0 to 1, not '25'"),
    ("tukey:nan", ["--window", "tukey:nan"], signal_text, r"ALPHA from 0 to 1, not 'nan'"),
    ("tukey:", ["--window", "tukey:"], signal_text, r"ALPHA from 0 to 1, not ''"),
    ("hann:2", ["--window", "hann:2"], signal_text, r"only kaiser:BETA and tukey:ALPHA take a parameter"),
    ("a word after 120000 samples", [], late_word, r"<stdin>:120001: field 1: not a number: 'three'"),
]
for what, args, data, message in refused:
    out_csv = path("refused.csv")
    status, out, err = run(["--rate", "8000", "--spectrogram", out_csv] + args, input_bytes=data)
    check(status == 2 and re.search(message, err) and not out and not os.path.exists(out_csv),
          f"{what}: status {status}, stdout {out[:100]!r}, file left {os.path.exists(out_csv)}, {err!r}")
# What stood at an output's path before a run that fails is still there,
# whole: the results are written beside it and renamed over it only at the
# end; and a run that succeeds replaces it, leaving nothing beside it.
for output in ["kept.csv", "kept.svg"]:
    with open(path(output), "w") as f:
        f.write("an earlier result\n")
    status, _, _ = run(["--rate", "8000", "--spectrogram", path(output)], input_bytes=late_word)
    kept = open(path(output)).read() == "an earlier result\n"
    status2, _, _ = run(["--rate", "8000", "--spectrogram", path(output)], input_bytes=signal_text)
    replaced = open(path(output)).read() != "an earlier result\n"
    check(status == 2 and kept and status2 == 0 and replaced and not [n for n in os.listdir(work) if "partial" in n],
          f"{output} over an earlier file: {status} kept {kept}, {status2} replaced {replaced}")

# A result that is not finite: status 1, and the rows written so far go.
status, out, err = run(["--rate", "8000", "--spectrogram", path("huge.csv")], input_bytes=signal_text + huge)
check(status == 1 and "not finite" in err and not out and not os.path.exists(path("huge.csv")),
      f"overflowing samples, spectrogram CSV: {status} {out!r} {err}")
# --sine on recordings whose truth the test knows: the fundamental between
# bins with a DC offset, harmonics of known level and phase, white noise of a
# known mean square. Truth: fundamental power A^2/2, harmonic power Ah^2/2,
# noise power the mean square of the noise added; an uncounted harmonic is
# noise for SNR and SINAD alike.
def sine_figures(out):
    figures, harmonics = {}, []
    for line in out.splitlines():
        f = line.split()
        if f and f[0] == "harmonic":
            harmonics.append(tuple(float(v) for v in f[1:]))
        elif len(f) == 2 and not line.startswith("#"):
            figures[f[0]] = float(f[1])
    return figures, harmonics


def db(p):
    return 10 * np.log10(p)


rng = np.random.default_rng(19)
n, fs = 65536, 48000.0
j = np.arange(n)
for what, f0, parts, noise_rms, extra, counted in [
    # (order, dBc, phase) of each harmonic; extra options; orders counted
    ("audio ADC", 1000.37, [(2, -60, 0.3), (3, -70, -2.0), (5, -85, 1.0)], 1e-5, [], [2, 3, 5]),
    ("harmonics 2 counted", 1000.37, [(2, -60, 0.3), (3, -70, -2.0)], 1e-5, ["--harmonics", "2"], [2]),
    ("folded back", 15001.3, [(2, -65, 0.7), (3, -72, 1.1)], 3e-6, ["--aliased"], [2, 3]),
    ("left out past Nyquist", 15001.3, [(2, -65, 0.7), (3, -72, 1.1)], 3e-6, [], []),
]:
    a, phase, offset = 0.8, 0.4, 0.05
    x = offset + a * np.cos(2 * np.pi * f0 * j / fs + phase)
    hp = {}
    for order, dbc, ph in parts:
        ah = a * 10 ** (dbc / 20)
        x += ah * np.cos(2 * np.pi * order * f0 * j / fs + ph)
        hp[order] = ah ** 2 / 2
    noise = rng.normal(0, noise_rms, n)
    x += noise
    np.savetxt(path("sine.txt"), x, fmt="%.17g")
    status, out, err = run(["--sine", "--rate", "48000", "--full-scale", "1", *extra, path("sine.txt")])
    got, harmonics = sine_figures(out)
    signal = a ** 2 / 2
    distortion = sum(hp[k] for k in counted)
    uncounted = sum(p for k, p in hp.items() if k not in counted)
    noise_power = np.mean(noise ** 2) + uncounted
    want = {"snr_db": db(signal / noise_power), "sinad_db": db(signal / (noise_power + distortion)),
            "amplitude_dbfs": 20 * np.log10(a), "noise_rms": db(noise_power)}
    if counted:
        want["thd_db"] = db(distortion / signal)
        want["sfdr_db"] = -max(dbc for order, dbc, _ in parts if order in counted)
    order = [k for k, _ in got.items()]
    check(status == 0 and order[:12] == ["frequency_hz", "amplitude", "phase_rad", "offset", "thd_db", "snr_db",
                                         "sinad_db", "sfdr_db", "spur_hz", "enob", "noise_density", "noise_rms"],
          f"--sine, {what}: {status} {order}\n{err}")
    if status != 0:
        continue
    bin_hz = fs / n
    got["noise_rms"] = 20 * np.log10(got["noise_rms"])
    checks = [abs(got["frequency_hz"] - f0) < 1e-3 * bin_hz, abs(20 * np.log10(got["amplitude"] / a)) < 1e-3,
              abs(got["phase_rad"] - phase) < 1e-4, abs(got["offset"] - offset) < 1e-6,
              abs(got["enob"] - (want["sinad_db"] - 1.76) / 6.02) < 0.02]
    checks += [abs(got[k] - v) < 0.1 for k, v in want.items()]
    check(all(checks), f"--sine, {what}: {checks}\n{got}\nwant {want}")
    folded = [abs(fs / 2 - abs((k * f0) % fs - fs / 2)) for k in counted]
    check([int(h[0]) for h in harmonics if h[0] in counted] == counted and
          all(abs(h[1] - f) < bin_hz for h, f in zip([h for h in harmonics if h[0] in counted], folded)),
          f"--sine, {what}: harmonic lines {harmonics}")

# --sine --band: a spur and noise past the band are left out. 997 Hz with a
# 2nd harmonic at -60 dBc, a -40 dBc spur at 22 kHz and white noise; over
# 20 Hz to 20 kHz the SNR is the in-band noise's, the SFDR the harmonic's.
x = 0.5 * np.cos(2 * np.pi * 997 * j / fs) + 0.5e-3 * np.cos(2 * np.pi * 1994 * j / fs + 1) + \
    0.5e-2 * np.cos(2 * np.pi * 22000 * j / fs + 2)
noise = rng.normal(0, 1e-5, n)
np.savetxt(path("band.txt"), x + noise, fmt="%.17g")
spectrum = np.fft.rfft(noise)
f = np.arange(len(spectrum)) * fs / n
inside = np.sum(np.abs(spectrum[(f >= 20) & (f <= 20000)]) ** 2) * 2 / n ** 2
status, out, err = run(["--sine", "--rate", "48000", "--band", "20,20000", path("band.txt")])
got = sine_figures(out)[0]
check(status == 0 and abs(got["snr_db"] - db(0.125 / inside)) < 0.1 and abs(got["sfdr_db"] - 60) < 0.1 and
      "the band 20" in out, f"--sine --band 20,20000: {status} {got}\n{err}")
status, out, err = run(["--sine", "--rate", "48000", path("band.txt")])
got = sine_figures(out)[0]
check(status == 0 and abs(got["sfdr_db"] - 40) < 0.1, f"--sine without --band: {status} {got}")
status, out, err = run(["--sine", "--rate", "48000", "--band", "30,20", path("band.txt")])
check(status == 2 and not out and "--band" in err, f"--band 30,20: {status} {err}")

# --two-tone on twin tones whose products the test knows: 19 and 20 kHz at
# 96 kHz, products of order 2 and 3 at known levels, white noise.
fs2 = 96000.0
products = {(-1, 1): -80, (1, 1): -84, (2, -1): -70, (-1, 2): -72}
x = 0.45 * (np.cos(2 * np.pi * 19000 * j / fs2) + np.cos(2 * np.pi * 20000 * j / fs2 + 0.7))
for (m, k), level in products.items():
    x += 0.45 * 10 ** (level / 20) * np.cos(2 * np.pi * (m * 19000 + k * 20000) * j / fs2 + m)
np.savetxt(path("twin.txt"), x + rng.normal(0, 1e-6, n), fmt="%.17g")
status, out, err = run(["--two-tone", "--rate", "96000", path("twin.txt")])
got = sine_figures(out)[0]
lines = {(int(f[1]), int(f[2])): f for f in (line.split() for line in out.splitlines()) if f[0] == "product"}
tones_power = 2 * 0.45 ** 2 / 2
def level_sum(keep):
    return db(sum(0.45 ** 2 / 2 * 10 ** (v / 10) for key, v in products.items() if keep(key)) / tones_power)
check(status == 0 and abs(got["tone1_hz"] - 19000) < 1e-6 and abs(got["tone2_hz"] - 20000) < 1e-6 and
      all(abs(float(lines[key][6]) - v) < 0.1 and lines[key][7] == "counted" for key, v in products.items()) and
      abs(got["imd_db"] - level_sum(lambda key: True)) < 0.1 and
      abs(got["imd3_db"] - level_sum(lambda key: abs(key[0]) + abs(key[1]) == 3)) < 0.1,
      f"--two-tone: {status} {got} {lines}\n{err}")
status, out, err = run(["--two-tone", "--rate", "96000", "--tones", "19000,20000", "--max-order", "2",
                        path("twin.txt")])
check(status == 0 and sorted(lines for lines in (tuple(map(int, f[1:3])) for f in
                                                  (line.split() for line in out.splitlines()) if f[0] == "product"))
      == [(-1, 1), (1, 1)], f"--two-tone --tones --max-order 2: {status} {out}\n{err}")
status, out, err = run(["--two-tone", "--rate", "96000", "--tones", "500,700", path("twin.txt")])
check(status == 2 and not out and "no tone at the given tone" in err, f"--two-tone --tones off the tones: {err}")

# A sine test needs a fundamental: silence is refused, and nothing printed.
np.savetxt(path("flat.txt"), np.full(4096, 0.25))
status, out, err = run(["--sine", "--rate", "1000", path("flat.txt")])
check(status == 2 and out == "" and err, f"--sine of a constant: {status} {out!r} {err}")
status, out, err = run(["--harmonics", "3", "--rate", "1000", path("flat.txt")])
check(status == 2 and out == "" and "--sine" in err, f"--harmonics without --sine: {status} {out!r} {err}")

# --transfer against scipy: H1 = csd(x, y) / welch(x), H2 = welch(y) /
# csd(y, x) and coherence, on a low-pass system driven by white noise, its
# output noisy. The inputs hold exactly the samples scipy is given: a 64-bit
# float WAV as sox writes it, read back, and text at 17 digits.
import scipy.io.wavfile


def response(out):
    rows = np.loadtxt(out.splitlines()[1:], delimiter=",", ndmin=2)
    return rows[:, 0], rows[:, 1] * np.exp(1j * np.deg2rad(rows[:, 2])), rows[:, 3]


def expect_response(what, args, x, y, fs, h2=False, **welch):
    status, out, err = run(args)
    if status != 0 or not out.startswith("frequency_hz,magnitude,phase_deg,coherence\n"):
        return check(False, f"--transfer, {what}: status {status}, {out[:80]!r}\n{err}")
    f, h, c = response(out)
    ref_f, pxy = scipy.signal.csd(x, y, fs, **welch)
    if h2:
        want = scipy.signal.welch(y, fs, **welch)[1] / scipy.signal.csd(y, x, fs, **welch)[1]
    else:
        want = pxy / scipy.signal.welch(x, fs, **welch)[1]
    coherence = scipy.signal.coherence(x, y, fs, **welch)[1]
    ok = (len(f) == len(ref_f) and np.allclose(f, ref_f, rtol=1e-15) and
          np.max(np.abs(h - want)) <= 1e-9 * np.max(np.abs(want)) and np.max(np.abs(c - coherence)) <= 1e-9)
    check(ok, f"--transfer, {what}: differs from scipy")


rng = np.random.default_rng(20)
fs, n = 48000, 100000
drive = 0.2 * rng.normal(size=n)
b, a = scipy.signal.butter(2, 3000, fs=fs)
heard = scipy.signal.lfilter(b, a, drive) + 0.01 * rng.normal(size=n)
np.column_stack([drive, heard]).astype("<f8").tofile(path("pair.f64"))
sox("-t", "raw", "-e", "floating-point", "-b", "64", "-c", "2", "-r", str(fs), path("pair.f64"),
    "-e", "floating-point", "-b", "64", path("pair.wav"))
_, pair = scipy.io.wavfile.read(path("pair.wav"))
x, y = pair[:, 0].astype(float), pair[:, 1].astype(float)
np.savetxt(path("in.txt"), x, fmt="%.17g")
np.savetxt(path("out.txt"), y, fmt="%.17g")
np.savetxt(path("pair.txt"), np.column_stack([y, x]), fmt="%.17g", header="heard;drive", comments="",
           delimiter=";")
hann = dict(nperseg=4096)
expect_response("stereo WAV, H1", ["--transfer", path("pair.wav")], x, y, fs, **hann)
expect_response("stereo WAV, H2", ["--transfer", "--h2", path("pair.wav")], x, y, fs, h2=True, **hann)
expect_response("two text files, blackman, 1000 of 75 %",
                ["--transfer", path("in.txt"), path("out.txt"), "--rate", "48000", "--window", "blackman",
                 "--segment", "1000", "--overlap", "75"],
                x, y, fs, window="blackman", nperseg=1000, noverlap=750)
expect_response("columns of a table by name", ["--transfer", "--channels", "drive,heard", "--rate", "48k",
                                               path("pair.txt")], x, y, fs, **hann)
expect_response("channels swapped", ["--transfer", "--channels", "2,1", path("pair.wav")], y, x, fs, **hann)
np.savetxt(path("short_in.txt"), x[:3000], fmt="%.17g")
np.savetxt(path("short_out.txt"), y[:3000], fmt="%.17g")
expect_response("inputs shorter than the default segment",
                ["--transfer", path("short_in.txt"), path("short_out.txt"), "--rate", "1000"],
                x[:3000], y[:3000], 1000, nperseg=3000)

# The Bode plot: three panels over one frequency axis, log with --log.
for extra in [[], ["--log"]]:
    status, out, err = run(["--transfer", path("pair.wav"), "--svg", path("bode.svg")] + extra)
    text = open(path("bode.svg")).read() if os.path.exists(path("bode.svg")) else ""
    check(status == 0 and out.startswith("frequency_hz,") and "wrote" in err and ET.fromstring(text) is not None and
          all(t in text for t in ["Magnitude (dB)", "Phase (degrees)", "Coherence"]) and
          ("log scale" in text) == bool(extra) and len(text) < 200000, f"--transfer --svg {extra}: {status} {err}")
    os.remove(path("bode.svg"))

expect_response("kaiser:6", ["--transfer", path("in.txt"), path("out.txt"), "--rate", "48000", "--window",
                             "kaiser:6"], x, y, fs, window=("kaiser", 6.0), nperseg=4096)
np.savetxt(path("silent.txt"), np.zeros(len(x)))
np.savetxt(path("tiny.txt"), x * 1e-170, fmt="%.17g")

# What --transfer refuses: exit status 2, nothing on stdout.
for what, args, says in [
    ("inputs of different lengths", ["--transfer", path("in.txt"), path("short_out.txt"), "--rate", "1k"], "as long"),
    ("one input on standard input", ["--transfer", "-"], "standard input"),
    ("one input on a pipe", ["--transfer", "/dev/stdin"], "a pipe"),
    ("both files on standard input", ["--transfer", "-", "-"], "not both"),
    ("a sound file's channel by name", ["--transfer", "--channels", "left,right", path("pair.wav")], "number"),
    ("rates that differ", ["--transfer", path("pair.wav"), path("two.wav")], "one rate"),
    ("a third file", ["--transfer", path("in.txt"), path("out.txt"), path("pair.txt")], "two input files"),
    ("--h2 alone", ["--h2", path("pair.wav")], "--transfer"),
    ("--log without a Bode plot", ["--transfer", "--log", path("pair.wav")], "--log"),
    ("a silent input", ["--transfer", path("silent.txt"), path("out.txt"), "--rate", "1k"], "no power"),
    ("an input too small for double precision", ["--transfer", path("tiny.txt"), path("out.txt"), "--rate", "1k"],
     "no power"),
]:
    status, out, err = run(args, input_bytes=b"1\n2\n")
    check(status == 2 and out == "" and says in err, f"--transfer, {what}: {status} {out[:80]!r} {err}")

status, out, _ = run(["--help"])
for option in ["--rate", "--column", "--channel", "--top", "--floor", "--csv", "--psd", "--svg", "--db",
               "--spectrogram", "--window", "--segment", "--overlap", "--scaling", "--merge", "--range", "--time",
               "--decimal-comma", "--delimiter", "--demo", "kaiser:BETA", "tukey:ALPHA", "FILE.csv", "--sine",
               "--harmonics", "--aliased", "--fundamental", "--full-scale", "--transfer", "--h2", "--channels", "--log",
               "--levels", "--octave", "--weighting", "--time-weighting", "--levels-csv", "--filter-bank",
               "--calibrate", "--cal-level", "--sensitivity", "--average", "--band-rms", "--integrate"]:
    check(status == 0 and option in out, f"--help does not explain {option}")
check(len(re.findall(r"^  ondrel_spectrum ", out, re.M)) >= 5, "--help has no examples")

# ---------------------------------------------------------------------------
# The lab: logger files as they are written, delays found and taken out,
# Bode plots to read, JSON for scripts, and every option a mode does not use
# refused.
import datetime
import json


def run_json(args, **kind):
    """Status, the parsed document (None if it is no JSON), stderr."""
    status, out, err = run(args + ["--json"], **kind)
    try:
        doc = json.loads(out)
    except ValueError:
        doc = None
    return status, doc, err


# Logger files, each read to its truth: 4000 rows of 2.5 cos(50 Hz) and
# 0.3 sin(120 Hz) at the rate the times say.
def logger(times, fs, sep=";", header="Zeit [ms];U [V]", above="", end="\n", comma=False):
    n = len(times)
    t = np.arange(n) / fs
    u = 2.5 * np.cos(2 * np.pi * 50 * t) + 0.3 * np.sin(2 * np.pi * 120 * t)
    value = (lambda v: repr(float(v)).replace(".", ",")) if comma else (lambda v: repr(float(v)))
    body = "".join(f"{a}{sep}{value(b)}{end}" for a, b in zip(times, u))
    return (above + header + end + body).encode()


n_rows = 4000
ms = [f"{1000 * k / 1000:.3f}" for k in range(n_rows)]
start = datetime.datetime(2026, 1, 3, 23, 59, 58)
clock = [(start + datetime.timedelta(milliseconds=k)).strftime("%H:%M:%S") + f",{k % 1000:03d}" for k in range(n_rows)]
iso = [(start + datetime.timedelta(milliseconds=k)).isoformat(sep=" ", timespec="milliseconds") for k in range(n_rows)]
iso_t = [(start + datetime.timedelta(milliseconds=k)).isoformat(sep="T", timespec="milliseconds") for k in range(n_rows)]
logger_cases = [
    # what, args, file, truth rate (or the refusal's message)
    ("ms in the header", ["--time", "1"], logger(ms, 1000), 1000),
    ("ms in parentheses", ["--time", "1"], logger(ms, 1000, header="t (ms);U"), 1000),
    ("µs in the header", ["--time", "1"], logger([f"{1000 * k}" for k in range(n_rows)], 1000, header="t [µs];U"), 1000),
    ("us, tabs", ["--time", "t [us]"], logger([f"{1000 * k}" for k in range(n_rows)], 1000, "\t", "t [us]\tU"), 1000),
    ("minutes", ["--time", "1"], logger([f"{k / 60000:.9f}" for k in range(n_rows)], 1000, header="t [min];U"), 1000),
    ("--time-unit where the header has none", ["--time", "1", "--time-unit", "ms"], logger(ms, 1000, header="t;U"), 1000),
    ("--time-unit overrides the header", ["--time", "1", "--time-unit", "s"],
     logger([f"{k / 1000:.3f}" for k in range(n_rows)], 1000), 1000),
    ("clock times with decimal commas, past midnight", ["--decimal-comma", "--time", "1"],
     logger(clock, 1000, header="Uhrzeit;U [V]", comma=True), 1000),
    ("ISO date-times, a blank between, past midnight", ["--time", "1"], logger(iso, 1000, header="time;U"), 1000),
    ("ISO date-times with T", ["--time", "1"], logger(iso_t, 1000, ",", "time,U"), 1000),
    ("a preamble, --skip 2", ["--skip", "2", "--time", "1"],
     logger(ms, 1000, above="Logger XY-200\nStart 2026-01-03 12:00\n"), 1000),
    ("a ';' ending every line", ["--time", "1"], logger(ms, 1000, header='"Zeit [ms]";"U [V]"', end=";\n"), 1000),
    ("0.1 ms rounding at 1200 Hz", ["--time", "1"], logger([f"{k / 1.2:.1f}" for k in range(n_rows)], 1200), 1200),
    ("epoch milliseconds", ["--time", "1"], logger([str(1767225600000 + k) for k in range(n_rows)], 1000), 1000),
    ("a clock column not used, --rate", ["--decimal-comma", "--rate", "1000", "--column", "2"],
     logger(clock, 1000, header="Uhrzeit;U [V]", comma=True), 1000),
    ("a preamble without --skip", ["--time", "1"], logger(ms, 1000, above="Logger XY-200\nStart 12:00\n"),
     r":1: 'Logger XY-200' stands before the header \(line 3\).*--skip 2"),
    ("a unit that is no time", ["--time", "2", "--column", "1"], logger(ms, 1000, header="t;U [V]"),
     r"--time 'U \[V\]': its unit 'V' is no time unit"),
    ("an empty field inside a row", ["--time", "1"], logger(ms, 1000, header="a;b;c", sep=";;"), r"empty field"),
    ("times a whole unit off", ["--time", "1"], logger(ms[:2000] + [f"{k + 1:.3f}" for k in range(2000, n_rows)], 1000),
     r":2002: field 1: the time steps by 2 from line 2001.*not evenly spaced"),
]
for what, args, text, want in logger_cases:
    with open(path("logger.csv"), "wb") as f:
        f.write(text)
    status, doc, err = run_json(args + ["--top", "2", path("logger.csv")])
    if isinstance(want, str):
        check(status == 2 and doc is None and re.search(want, err), f"logger, {what}: {status} {err}")
        continue
    ok = status == 0 and doc is not None and doc["input"]["samples"] == n_rows
    ok = ok and abs(doc["input"]["rate"] - want) <= 1e-9 * want
    tones_found = doc["results"]["tones"] if ok else {"frequency": [], "amplitude": []}
    ok = ok and np.allclose(tones_found["frequency"], [50, 120], rtol=1e-6) and np.allclose(
        tones_found["amplitude"], [2.5, 0.3], rtol=1e-3)
    check(ok, f"logger, {what}: status {status}, {doc and doc['input']}, {tones_found}\n{err}")

# Delays: the output of a system behind its input by 200 or 1000 samples,
# or by 37.25 (delayed exactly, by the phase of each bin of a periodic
# signal). With --delay auto the delay is found within 0.05 samples and
# the response reads as freqz's to 0.01 dB and 0.1 degrees.
fs, n = 48000, 1 << 17
rng = np.random.default_rng(26)
drive = rng.standard_normal(n)


def delayed(x, d):
    spectrum = np.fft.rfft(x)
    spectrum *= np.exp(-2j * np.pi * np.arange(len(spectrum)) * d / len(x))
    if len(x) % 2 == 0:
        spectrum[-1] = spectrum[-1].real * np.cos(np.pi * d) if d != int(d) else spectrum[-1]
    return np.fft.irfft(spectrum, len(x))


b_low, a_low = scipy.signal.butter(2, 6000, fs=fs)
np.savetxt(path("drive.txt"), drive, fmt="%.17g")
for what, d, system in [("200 samples", 200, None), ("1000 samples", 1000, None), ("37.25 samples", 37.25, None),
                        ("200 samples and a low-pass", 200, (b_low, a_low)),
                        ("1000 samples and a low-pass", 1000, (b_low, a_low))]:
    heard = delayed(drive if system is None else scipy.signal.lfilter(*system, drive), d)
    np.savetxt(path("heard.txt"), heard, fmt="%.17g")
    base = ["--transfer", path("drive.txt"), path("heard.txt"), "--rate", str(fs)]
    status, doc, err = run_json(base + ["--delay", "auto"])
    if status != 0 or doc is None:
        check(False, f"--delay auto, {what}: {status} {err}")
        continue
    r = doc["results"]["frequency_response"]
    found = r["delay_samples"]
    f = np.array(r["frequencies"])
    h = np.array(r["magnitude"]) * np.exp(1j * np.deg2rad(r["phase_deg"]))
    # Truth: the system's response, less the delay the tool took out.
    want = np.ones(len(f)) if system is None else scipy.signal.freqz(*system, worN=f, fs=fs)[1]
    want = want * np.exp(-2j * np.pi * f / fs * (d - found))
    band = (f > 0) & (f < 0.4 * fs)
    db_error = np.max(np.abs(20 * np.log10(np.abs(h[band]) / np.abs(want[band]))))
    deg_error = np.max(np.abs(np.rad2deg(np.angle(h[band] / want[band]))))
    near_delay = abs(found - d) < 0.05 if system is None else 0 <= found - d < 10
    check(near_delay and db_error < 0.01 and deg_error < 0.1 and f"# delay {found:.6g} samples" in run(base + ["--delay", "auto"])[1],
          f"--delay auto, {what}: found {found}, {db_error:.4f} dB, {deg_error:.4f} degrees off\n{err}")
    # Told, in samples or in seconds, the same response.
    for given in [f"{found!r}s", repr(found / fs)]:
        status2, doc2, err2 = run_json(base + ["--delay", given])
        same = status2 == 0 and np.allclose(doc2["results"]["frequency_response"]["magnitude"], r["magnitude"],
                                             rtol=1e-9, atol=1e-12)
        check(same, f"--delay {given}, {what}: {status2} {err2}")
    # Not told: a delay past a twentieth of the segment is named, with the option.
    status3, _, err3 = run(base)
    check(status3 == 0 and (("note: the output lags the input by" in err3 and "--delay auto" in err3) == (d > 4096 / 20)),
          f"no --delay, {what}: {status3} {err3}")

# The phase unwrapped over the bins whose coherence is enough: a 10-sample
# delay through a band where the input has no power (coherence near 0)
# comes out of it on the straight line -360 f 10 / fs, not turns away.
spectrum = np.fft.rfft(drive)
freq = np.fft.rfftfreq(n, 1 / fs)
gap = (freq > 9000) & (freq < 11000)
spectrum[gap] = 0
gapped = np.fft.irfft(spectrum, n)
np.savetxt(path("gapped.txt"), gapped, fmt="%.17g")
np.savetxt(path("gapped_out.txt"), delayed(gapped, 10) + 1e-3 * rng.standard_normal(n), fmt="%.17g")
for extra in [[], ["--wrap"], ["--group-delay"]]:
    status, doc, err = run_json(["--transfer", path("gapped.txt"), path("gapped_out.txt"), "--rate", str(fs)] + extra)
    r = doc["results"]["frequency_response"] if status == 0 and doc else None
    if r is None:
        check(False, f"phase across a coherence gap {extra}: {status} {err}")
        continue
    f, phase, c = np.array(r["frequencies"]), np.array(r["phase_deg"]), np.array(r["coherence"])
    # Where the coherence is high the phase is exact to a few degrees; a
    # turn picked up in the gap would put it 360 degrees off.
    read = (c >= 0.9) & (f > 0)
    truth = -360 * f * 10 / fs
    if extra == ["--wrap"]:
        truth = (truth + 180) % 360 - 180
        error = np.abs((phase - truth + 180) % 360 - 180)
        ok = np.all(np.abs(phase) <= 180)
    else:
        error = np.abs(phase - truth)
        ok = True
    ok = ok and np.sum(c < 0.5) > 100 and np.max(error[read]) < 5 and np.any(read & (f > 11000))
    if extra == ["--group-delay"]:
        g = np.array([np.nan if v is None else v for v in r["group_delay_s"]])
        # Central differences of a phase with its own scatter: the delay
        # within a few per cent at the median bin, a quarter at the worst.
        error_g = np.abs(g[read & (f < 8000)] - 10 / fs)
        ok = ok and np.nanmedian(error_g) < 0.05 * 10 / fs and np.nanmax(error_g) < 0.25 * 10 / fs and np.all(
            np.isnan(g[c < 0.5]))
    check(ok, f"phase across a coherence gap {extra}: max error {np.max(error[read]):.3f} degrees")

# The Bode plot of a response 0.52 dB from peak to peak: ticks 0.1 dB apart;
# --magnitude-range and --phase-range fix the axes; the gap drawn faint.
def y_ticks(svg, top, bottom):
    root = ET.parse(svg).getroot()
    return sorted(float(e.text) for e in root.iter("{http://www.w3.org/2000/svg}text")
                  if e.get("text-anchor") == "end" and top <= float(e.get("y")) <= bottom)


np.savetxt(path("ripple.txt"), scipy.signal.lfilter([1, 0.03], [1], drive), fmt="%.17g")
for extra, want_db, want_phase in [([], 0.1, None), (["--magnitude-range", "-1,1", "--phase-range", "-45,45"], 0.5, 10)]:
    status, _, err = run(["--transfer", path("drive.txt"), path("ripple.txt"), "--rate", str(fs), "--svg",
                          path("ripple.svg")] + extra)
    db_ticks = y_ticks(path("ripple.svg"), 48, 232) if status == 0 else []
    phase_ticks = y_ticks(path("ripple.svg"), 252, 436) if status == 0 else []
    steps = set(np.round(np.diff(db_ticks), 9))
    ok = status == 0 and steps == {want_db} and len(db_ticks) >= 4
    if extra:
        ok = ok and db_ticks[0] == -1 and db_ticks[-1] == 1 and phase_ticks[0] == -40 and phase_ticks[-1] == 40
    check(ok, f"Bode plot ticks {extra}: {status} dB ticks {db_ticks}, phase ticks {phase_ticks} {err}")
status, _, err = run(["--transfer", path("gapped.txt"), path("gapped_out.txt"), "--rate", str(fs), "--svg",
                      path("gap.svg")])
text = open(path("gap.svg")).read() if status == 0 else ""
faint = re.findall(r'<path fill="none" class="faint"[^>]* d="([^"]*)"', text)
check(status == 0 and len(faint) >= 2 and all(len(p) > 100 for p in faint[:2]),
      f"the Bode plot of a coherence gap draws it faint: {status} {err}")

# --json for every mode, against the same run's text.
sox("-n", "-r", "48000", "-b", "24", path("adc.wav"), "synth", "2", "sine", "997", "gain", "-6")
stereo = np.column_stack([drive, delayed(drive, 3)])
np.savetxt(path("stereo.txt"), stereo, fmt="%.17g", header="in;out", comments="", delimiter=";")
json_cases = [
    # mode args, input, how to read the text, how to read the JSON's results into the same
    (["--top", "3"], [path("two.wav")], lambda out: [v for row in tones(out) for v in row],
     lambda r: [v for pair in zip(r["tones"]["frequency"], r["tones"]["amplitude"]) for v in pair]),
    (["--csv", "--db"], [path("adc.wav")], lambda out: csv_table(out)[1].ravel().tolist(),
     lambda r: np.column_stack([r["amplitude_spectrum"][k] for k in ["frequencies", "amplitude", "amplitude_db"]]).ravel().tolist()),
    (["--psd"], [path("adc.wav")], lambda out: csv_table(out)[1].ravel().tolist(),
     lambda r: np.column_stack([r["psd"]["frequencies"], r["psd"]["power"]]).ravel().tolist()),
    (["--sine", "--full-scale", "1"], [path("adc.wav")],
     lambda out: list(sine_figures(out)[0].values()) + [v for h in sine_figures(out)[1] for v in h],
     lambda r: [r["sine_test"][k] for k in ["frequency", "amplitude", "phase", "offset", "thd_db", "snr_db", "sinad_db",
                                           "sfdr_db", "spur_frequency", "enob", "noise_density", "noise_rms",
                                           "thd_percent", "thdn_db", "thdn_percent", "amplitude_dbfs", "snr_dbfs",
                                           "sinad_dbfs", "enob_fs"]] +
     [v for h in zip(*[r["sine_test"]["harmonics"][k] for k in ["order", "frequency", "amplitude", "dbc"]]) for v in h]),
    (["--two-tone", "--rate", "96000"], [path("twin.txt")],
     lambda out: list(sine_figures(out)[0].values()) +
     [float(v) for line in out.splitlines() if line.startswith("product") for v in line.split()[1:7]],
     lambda r: [r["two_tone_test"][t][k] for t in ["tone1", "tone2"] for k in ["frequency", "amplitude", "phase"]] +
     [r["two_tone_test"][k] for k in ["imd_db", "imd2_db", "imd3_db", "smpte_percent"]] +
     [v for p in zip(*[r["two_tone_test"]["products"][k] for k in ["m", "n", "order", "frequency", "amplitude",
                                                                    "dbc"]]) for v in p]),
    (["--transfer", "--channels", "in,out", "--rate", "48000", "--group-delay"], [path("stereo.txt")],
     lambda out: csv_table(out)[1].ravel().tolist(),
     lambda r: np.column_stack([r["frequency_response"][k] for k in ["frequencies", "magnitude", "phase_deg",
                                                                     "coherence", "group_delay_s"]]).ravel().tolist()),
]
for args, files, from_text, from_json in json_cases:
    status, out, err = run(args + files)
    status2, doc, err2 = run_json(args + files)
    ok = status == 0 and status2 == 0 and doc is not None
    if ok:
        a = np.array(from_text(out), dtype=float)
        b = np.array([np.nan if v is None else v for v in from_json(doc["results"])], dtype=float)
        # JSON has no infinities: null stands for what the text prints as -inf or nan. The
        # tones are printed to 10 digits, the rest to 17.
        rtol = 1e-9 if args[0] == "--top" else 1e-15
        ok = a.shape == b.shape and np.array_equal(np.isfinite(a), np.isfinite(b)) and np.allclose(
            a[np.isfinite(a)], b[np.isfinite(b)], rtol=rtol, atol=0)
        ok = ok and doc["mode"] == args[0].lstrip("-") if args[0].startswith("--") and args[0] != "--top" else ok
        ok = ok and doc["input"]["name"] == files[0] and doc["input"]["samples"] > 0 and doc["input"]["rate"] > 0
        ok = ok and all(doc["options"].get(o) in (True, v) for o, v in zip(args, args[1:] + [""]) if o.startswith("--") and o in doc["options"])
    check(ok, f"--json {args}: {status} {status2} {err2}")
status, doc, err = run_json(["--spectrogram", path("j.svg"), path("adc.wav")])
check(status == 0 and doc["mode"] == "spectrogram" and doc["wrote"] and "j.svg" in doc["wrote"][0],
      f"--json of the spectrogram alone: {status} {err}")
status, doc, err = run_json(["--transfer", path("drive.txt"), path("heard.txt"), "--rate", str(fs)])
check(status == 0 and doc["notes"] and doc["notes"][0].startswith("the output lags the input by"),
      f"--json carries the notes: {status} {doc and doc['notes']}")
# --digits: the text to that many significant digits.
status, out, _ = run(["--psd", "--digits", "4", path("adc.wav")])
check(status == 0 and all(len(v.replace("-", "").replace(".", "").split("e")[0].lstrip("0")) <= 4
                          for line in out.splitlines()[1:] for v in line.split(",")), "--digits 4")
# --sine takes --window, and the figures show it.
status, out, _ = run(["--sine", path("adc.wav")])
status2, out2, _ = run(["--sine", "--window", "flattop", path("adc.wav")])
# The layer reads the residual's strongest peak through the window.
check(status == 0 and status2 == 0 and "flattop window" in out2 and
      sine_figures(out)[0] != sine_figures(out2)[0], "--sine --window flattop")

# The option table, walked: an option given to a mode it is not for is
# refused, naming the option and the mode; where it needs another option,
# refused without it.
status, help_text, _ = run(["--help"])
table = help_text[help_text.index("Which options each mode takes"):].splitlines()
modes = table[3].split()
mode_args = {"tones": [], "csv": ["--csv"], "psd": ["--psd"], "sine": ["--sine"], "two-tone": ["--two-tone"],
             "transfer": ["--transfer"], "spectrogram": ["--spectrogram", path("walk.csv")], "levels": ["--levels"],
             "octave": ["--octave", "3"]}
mode_flags = ["--csv", "--psd", "--sine", "--two-tone", "--transfer", "--levels", "--octave"]
values = {"--rate": "1000", "--time": "1", "--time-unit": "ms", "--skip": "1", "--column": "1", "--channel": "1",
          "--delimiter": ";", "--top": "3", "--floor": "50", "--harmonics": "3", "--fundamental": "50",
          "--full-scale": "1", "--band": "20,20000", "--tones": "50,120", "--max-order": "3", "--channels": "1,2", "--delay": "auto", "--min-coherence": "0.5",
          "--magnitude-range": "-1,1", "--phase-range": "-90,90", "--svg": path("walk2.svg"),
          "--spectrogram": path("walk3.svg"), "--window": "hann", "--segment": "256", "--overlap": "50",
          "--scaling": "density", "--merge": "max", "--range": "80", "--digits": "6", "--octave": "3",
          "--weighting": "A", "--time-weighting": "F", "--interval": "0.5", "--levels-csv": path("walk6.csv"),
          "--calibrate": path("adc.wav"), "--cal-level": "94", "--sensitivity": "0.05", "--average": "exp:1",
          "--band-rms": "100,1000", "--integrate": "1"}
needs = {"s": ["--svg", path("walk4.svg")], "g": ["--spectrogram", path("walk5.csv")],
         "p": ["--svg", path("walk4.svg")], "d": ["--spectrogram", path("walk5.svg")],
         "c": ["--calibrate", path("adc.wav")]}
walked = 0
for line in table[4:]:
    cells = line.split()
    if not cells or not cells[0].startswith("--"):
        break
    option, marks = cells[0], cells[1:]
    for mode, mark in zip(modes, marks):
        if mark == "x" or mode_args[mode][:1] == [option]:
            continue
        # Given to --spectrogram alone, these make the tones the mode; a
        # mode's option given to the tones or the spectrogram is that mode.
        if mode == "spectrogram" and option in ("--svg", "--top"):
            continue
        if mode in ("tones", "spectrogram") and option in mode_flags:
            continue
        given = [option] + ([values[option]] if option in values else [])
        status, out, err = run(mode_args[mode] + given + [path("adc.wav")])
        names_mode = mode in err or (mode == "tones" and "tones" in err)
        check(status == 2 and not out and option in err and names_mode,
              f"option table: {option} in {mode} ({mark}): {status} {err}")
        walked += 1
        if mark in needs:
            status, out, err = run(mode_args[mode] + given + needs[mark] + [path("adc.wav")])
            check(status != 2 or option not in err, f"option table: {option} in {mode} with {needs[mark]}: {err}")
check(walked > 60, f"the option table walk refused only {walked} options")

# Outside review: each fault's shortest failing input.
np.savetxt(path("longer_out.txt"), np.concatenate([drive[:5000], drive[:10]]), fmt="%.17g")
np.savetxt(path("short_in.txt"), drive[:5000], fmt="%.17g")
review = [
    # what, args, stdin, exit status, a regular expression stdout or stderr must hold
    ("an output longer than the input", ["--transfer", path("short_in.txt"), path("longer_out.txt"), "--rate", "1k"],
     None, 2, r"short_in\.txt ends after 5000 samples, and .*longer_out\.txt goes on"),
    ("--decimal-comma and 2.5", ["--decimal-comma", "--rate", "1000"], b"1,5\n2.5\n3,5\n", 2,
     r":2: field 1: not a number: '2\.5' \('\.' marks no decimals"),
    ('"" inside quotes is one quote', ["--rate", "1000", "--column", 'U "A"', "--csv"],
     b'"t";"U ""A"""\n1;2\n3;4\n5;6\n7;8\n', 0, r"frequency_hz,amplitude"),
    ("text after a closing quote", ["--rate", "1000"], b'"a"b;c\n1;2\n', 2, r":1: field 1: text after its closing quote"),
    ("--fundamental 0", ["--sine", "--fundamental", "0"], b"1\n", 2, r"--fundamental wants a frequency in Hz above 0"),
    ("--column and --time alike", ["--time", "1", "--column", "1"], b"0;1\n1;2\n", 2,
     r"--column and --time both name column 1"),
    ("a typo in --channels", ["--transfer", "--channels", "in,outptu", "--rate", "1k", path("stereo.txt")], None, 2,
     r"--channels: no column 'outptu'"),
    ("--transfer on a mono file", ["--transfer", path("adc.wav")], None, 2,
     r"--transfer \(channels 1,2 unless --channels IN,OUT\): channel 2, but the file has 1 channel"),
    ("--time-unit without --time", ["--time-unit", "ms", "--rate", "1000"], b"1\n2\n", 2, r"--time-unit .*--time N"),
    ("--skip on a sound file", ["--skip", "1", path("adc.wav")], None, 2, r"--skip are for text tables"),
    ("a 64-sample ramp", ["--rate", "1000"], "".join(f"{k}\n" for k in range(64)).encode(), 0,
     r"# no tones: no component of the spectrum stands out"),
    ("a --sine figure past the largest double", ["--sine", "--rate", "1000", path("huge.txt")], None, 1,
     r"a result is not finite: sine_test"),
]
for what, args, data, want_status, message in review:
    status, out, err = run(args, input_bytes=data or b"")
    check(status == want_status and re.search(message, out + err), f"{what}: status {status}, {out[:200]!r} {err!r}")
# A PSD peak is labelled at its interpolated frequency, to the digits the
# resolution supports: 1000 Hz in 11.7 Hz bins, not the bin's 996.094 Hz.
np.savetxt(path("khz.txt"), np.cos(2 * np.pi * 1000 * np.arange(48000) / 48000) + 1e-3 * drive[:48000], fmt="%.17g")
status, _, err = run(["--psd", "--rate", "48000", "--svg", path("khz.svg"), path("khz.txt")])
check(status == 0 and labels_of(path("khz.svg")) == ["1000 Hz"], f"PSD label of 1000 Hz: {labels_of(path('khz.svg'))}")
# One pipe named twice, however it is named; a file on standard input,
# which each name opens afresh, is read twice as files are.
for names in [["/dev/stdin", "/dev/stdin"], ["-", "/dev/stdin"]]:
    p = subprocess.Popen(["cat", path("pair.wav")], stdout=subprocess.PIPE)
    status, out, err = run(["--transfer"] + names, stdin=p.stdout)
    p.stdout.close()
    p.kill()
    p.wait()
    check(status == 2 and not out and "one pipe or device" in err, f"--transfer {names} on a pipe: {status} {err}")
with open(path("pair.wav"), "rb") as f:
    status, out, err = run(["--transfer", "/dev/stdin", "/dev/stdin"], stdin=f)
check(status == 0 and np.allclose(response(out)[2][1:], 1), f"--transfer /dev/stdin twice on a file: {status} {err}")
# Output files: through a link to its target, the target's mode kept, and
# no partial file left by a run stopped by a signal.
with open(path("target.svg"), "w") as f:
    f.write("before\n")
os.chmod(path("target.svg"), 0o600)
os.symlink("target.svg", path("link.svg"))
status, _, err = run(["--svg", path("link.svg"), path("adc.wav")])
check(status == 0 and os.path.islink(path("link.svg")) and open(path("target.svg")).read().startswith("<svg") and
      stat.S_IMODE(os.stat(path("target.svg")).st_mode) == 0o600, f"--svg through a link: {status} {err}")
sox("-n", "-r", "44100", "-b", "16", long_wav, "synth", "600", "sine", "1000")
for sig in [15, 2]:
    p = subprocess.Popen([EXE, "--spectrogram", path("stopped.csv"), "--segment", "64", "--overlap", "0", long_wav],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if [n for n in os.listdir(work) if n.startswith("stopped.csv.")]:
            break
        subprocess.run(["sleep", "0.05"])
    p.send_signal(sig)
    p.wait(timeout=60)
    left = [n for n in os.listdir(work) if n.startswith("stopped.csv")]
    check(p.returncode == -sig and not left, f"a run stopped by signal {sig}: status {p.returncode}, left {left}")
os.remove(long_wav)

# ---------------------------------------------------------------------------
# Sound and vibration: levels and band levels of tones whose levels are
# known, calibrated by a calibrator's tone or a sensitivity; stream averages
# against the recursion over scipy.signal.spectrogram's columns; band RMS
# and integrals of sines in closed form.
F1, F2, F3, F4 = 20.598997, 107.65265, 737.86223, 12194.217


def a_weighting_db(f):
    return 20 * np.log10(F4 ** 2 * f ** 4 / ((f ** 2 + F1 ** 2) * np.sqrt(f ** 2 + F2 ** 2) *
                                             np.sqrt(f ** 2 + F3 ** 2) * (f ** 2 + F4 ** 2))) + 2.0


def figures(out):
    """name -> value of each 'name value' line."""
    return {p[0]: float(p[1]) for p in (line.split() for line in out.splitlines())
            if len(p) == 2 and not p[0].startswith("#")}


fs = 48000
t = np.arange(3 * fs) / fs
np.savetxt(path("cal.txt"), 0.05 * np.sqrt(2) * np.sin(2 * np.pi * 1000 * t), fmt="%.17g")
t = np.arange(10 * fs) / fs
np.savetxt(path("street.txt"), 0.01 * np.sqrt(2) * np.sin(2 * np.pi * 1000 * t) +
           0.002 * np.sqrt(2) * np.sin(2 * np.pi * 4000 * t), fmt="%.17g")
pa_per_unit = 20e-6 * 10 ** (94 / 20) / 0.05          # the calibrator's 94 dB is 1.0024 Pa
p1, p4 = 0.01 * pa_per_unit, 0.002 * pa_per_unit      # RMS pascal of the two tones
spl = lambda ms: 10 * np.log10(ms / 4e-10)
want = {"LAeq": spl(p1 ** 2 * 10 ** (a_weighting_db(1000.0) / 10) + p4 ** 2 * 10 ** (a_weighting_db(4000.0) / 10)),
        "LZeq": spl(p1 ** 2 + p4 ** 2)}
for what, extra in [("--calibrate", ["--calibrate", path("cal.txt")]),
                    ("--sensitivity", ["--sensitivity", repr(1 / pa_per_unit)])]:
    status, out, err = run(["--levels", "--rate", "48000", path("street.txt"), "--levels-csv", path("history.csv")] +
                           extra)
    got = figures(out)
    ok = status == 0 and all(abs(got.get(k, 0) - v) < 0.01 for k, v in want.items())
    ok = ok and abs(got.get("LAE", 0) - got.get("LAeq", 0) - 10) < 1e-9 and abs(got.get("LAFmax", 0) - want["LAeq"]) < 0.05
    ok = ok and set(got) == {"LAeq", "LAE", "LAFmax", "LAFmin", "LASmax", "LCpeak", "LZeq", "duration_s"}
    check(ok and "dB SPL" in out, f"--levels {what}: want {want}, got {status} {got}\n{err}")
    history = np.loadtxt(path("history.csv"), delimiter=",", skiprows=1)
    check(open(path("history.csv")).readline().strip() == "time_s,LAF_db" and history.shape == (80, 2) and
          np.allclose(history[:, 0], np.arange(1, 81) * 0.125) and np.all(np.abs(history[8:, 1] - want["LAeq"]) < 0.05),
          f"--levels-csv {what}: {history[:3]}")
status, out, err = run(["--levels", "--rate", "48000", path("street.txt")])
got = figures(out)
check(status == 0 and "dB re 1 unit" in err and abs(got.get("LZeq", 0) - 10 * np.log10(0.01 ** 2 + 0.002 ** 2)) < 0.01,
      f"--levels uncalibrated reads dB re 1 unit and says so: {status} {got} {err}")
status, out, _ = run(["--levels", "--rate", "48000", "--weighting", "C", "--time-weighting", "S", path("street.txt")])
check(status == 0 and {"LCeq", "LCE", "LCSmax", "LCSmin", "LCFmax", "LCpeak", "LZeq"} <= set(figures(out)),
      f"--levels --weighting C --time-weighting S names its figures: {out}")
status, doc, _ = run_json(["--levels", "--rate", "48000", "--calibrate", path("cal.txt"), path("street.txt")])
check(status == 0 and abs(doc["results"]["levels"]["LAeq"] - want["LAeq"]) < 0.01 and
      doc["results"]["levels"]["unit"] == "dB SPL", f"--levels --json: {status} {doc}")

# Band levels: each tone reads its level in its band, from the PSD and from
# the filters, and A-weighted bands add the curve's value at the tone.
for extra in [[], ["--filter-bank"]]:
    for weighting, gain4 in [([], 0.0), (["--weighting", "A"], a_weighting_db(4000.0))]:
        args = ["--octave", "3", "--rate", "48000", "--calibrate", path("cal.txt"), path("street.txt")]
        status, out, err = run(args + extra + weighting)
        rows = {r[0]: r[4] for r in csv_table(out)[1]} if status == 0 else {}
        gain1 = a_weighting_db(1000.0) if weighting else 0.0
        check(status == 0 and out.startswith("nominal_hz,exact_hz,lower_hz,upper_hz,level_db") and
              abs(rows.get(1000.0, 0) - spl(p1 ** 2) - gain1) < 0.05 and abs(rows.get(4000.0, 0) - spl(p4 ** 2) - gain4) < 0.05
              and min(rows) == 20.0 and max(rows) == 20000.0,
              f"--octave 3 {extra} {weighting}: {status} 1000: {rows.get(1000.0)} 4000: {rows.get(4000.0)}\n{err}")
status, out, err = run(["--octave", "1", "--rate", "48000", "--sensitivity", "0.05", "--svg", path("bands.svg"),
                        path("street.txt")])
labels = [e.text for e in ET.parse(path("bands.svg")).getroot().iter("{http://www.w3.org/2000/svg}text")]
check(status == 0 and "16" in labels and "31.5" in labels and "16000" in labels and "bar chart, 11 bands" in err,
      f"--octave 1 --svg: a bar chart labelled with nominal frequencies: {status} {labels} {err}")

# Stream averages: --psd and --spectrogram against the exponential, peak and
# min recursions over scipy.signal.spectrogram's columns of the same samples.
noise = np.random.default_rng(28).standard_normal(8000) + 3 * np.cos(2 * np.pi * 0.1 * np.arange(8000)) * (np.arange(8000) > 4000)
np.savetxt(path("avg.txt"), noise, fmt="%.17g")
_, _, columns = scipy.signal.spectrogram(noise, 8000.0, window="hann", nperseg=256, noverlap=128,
                                         detrend="constant", scaling="density", mode="psd")
columns = columns.T
for average in ["exp:0.25", "peak", "min"]:
    alpha = 1 - np.exp(-128 / (0.25 * 8000.0))
    running, a = [], columns[0].copy()
    for i, p in enumerate(columns):
        if i:
            a = a + alpha * (p - a) if average.startswith("exp") else np.maximum(a, p) if average == "peak" else np.minimum(a, p)
        running.append(a.copy())
    status, out, err = run(["--psd", "--rate", "8000", "--segment", "256", "--average", average, path("avg.txt")])
    got = csv_table(out)[1][:, 1] if status == 0 else np.zeros(1)
    check(status == 0 and close_to(got, running[-1]), f"--psd --average {average}: {status} {err}")
    status, _, err = run(["--spectrogram", path("avg.csv"), "--rate", "8000", "--segment", "256", "--average", average,
                          path("avg.txt")])
    table_ = np.loadtxt(path("avg.csv"), delimiter=",", skiprows=1) if status == 0 else np.zeros((1, 2))
    check(status == 0 and close_to(table_[:, 1:], np.array(running)), f"--spectrogram --average {average}: {status} {err}")

# Vibration: sines on exact bins of one boxcar segment; the band's RMS, and
# its velocity's and displacement's, in closed form.
vf, va = np.array([10.0, 31.25, 80.0]), np.array([2.0, 0.7, 1.5])
j = np.arange(8192)
np.savetxt(path("accel.txt"), sum(a * np.cos(2 * np.pi * f * j / 1024 + 1) for f, a in zip(vf, va)), fmt="%.17g")
for order in [0, 1, 2]:
    args = ["--psd", "--rate", "1024", "--segment", "8192", "--window", "boxcar", "--band-rms", "5,100", path("accel.txt")]
    status, out, err = run(args + (["--integrate", str(order)] if order else []))
    found = re.search(r"^# band_rms 5 100 (\S+)$", out, re.M)
    truth = np.sqrt(np.sum((va / (2 * np.pi * vf) ** order) ** 2) / 2)
    check(status == 0 and found and abs(float(found.group(1)) - truth) < 1e-9 * truth,
          f"--band-rms with --integrate {order}: want {truth}, got {status} {found and found.group(1)} {err}")

for what, args, says in [
    ("--weighting for --psd", ["--psd", "--weighting", "A"], "--weighting is not used by --psd"),
    ("--octave 5", ["--octave", "5"], "--octave wants 1 or 3 or 6 or 12 or 24"),
    ("--calibrate and --sensitivity", ["--levels", "--calibrate", path("cal.txt"), "--sensitivity", "0.05"],
     "give one of them"),
    ("--cal-level alone", ["--levels", "--cal-level", "114"], "only with --calibrate FILE"),
    ("--average exp:0", ["--psd", "--average", "exp:0"], "--average wants mean, peak, min or exp:SECONDS"),
    ("--band-rms of 2 bins", ["--psd", "--segment", "256", "--band-rms", "100,160"], "it needs 10 or more"),
    ("--levels-csv over the input", ["--levels", "--levels-csv", path("street.txt"), path("street.txt")],
     "would be overwritten"),
]:
    status, out, err = run(args + ["--rate", "48000"] + ([] if path("street.txt") in args else [path("street.txt")]))
    check(status == 2 and out == "" and says in err, f"{what}: {status} {out[:80]!r} {err}")

subprocess.run(["rm", "-rf", work])
if failures:
    print("example checks failed")
    sys.exit(1)
print("example checks passed")
