/*
 * Turns the command line into an Options value or ends the run with a message. parseOptions walks
 * argv once, finds each option in the table kRows and lets that row's apply parse and store the
 * argument; what was given is also recorded by name. The mode is settled only after the last
 * argument, so the checks on unused options, clashing files and contradictory pairs run after the
 * loop, in that order of need. The table under --help is built from the same rows the checks read,
 * so the two cannot disagree. Errors go through fail, which the code relies on not to return.
 */
#include "options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <vector>

#include "file_identity.h"
#include "tool_support.h"
#include "window_choice.h"

namespace {

// parseRate's message and kUsage spell these two limits out as text, so a change here has to be
// made there too.
constexpr double kMinRate = 1e-6, kMaxRate = 1e12;
// parseCount builds its message from the limits it is passed, but kUsage repeats this one and
// kMaxSegment in words.
constexpr std::size_t kMaxTop = 1000;
constexpr std::size_t kMaxSegment = 65536;

// The prose half of --help; parseOptions prints optionTable() after it. The defaults and ranges
// quoted here are plain text, not derived from kRows, so a changed limit or a new option needs an
// edit in both places.
const char* const kUsage =
    "usage: ondrel_spectrum [options] [FILE | -]\n"
    "\n"
    "Measures a sampled signal: its strongest tones (default), its amplitude\n"
    "spectrum (--csv), its power spectral density (--psd), plots of either\n"
    "(--svg), a spectrogram (--spectrogram), sound levels (--levels) and\n"
    "fractional-octave band levels (--octave). FILE, or standard input for -\n"
    "or when no FILE is given, is one of:\n"
    "  text       numbers in columns separated by ';', tabs, ',' or blanks, with\n"
    "             '.' for decimals (',' with --decimal-comma); lines starting\n"
    "             with # or ; are comments, before or among the data; a first\n"
    "             line that is not all numbers names the columns (names may\n"
    "             hold blanks, or be quoted: \"U1 [V]\";\"I1 [A]\"); CRLF line\n"
    "             ends and a UTF-8 byte-order mark are fine. Text has no rate:\n"
    "             give --rate or --time. Several columns need --column.\n"
    "  sox .dat   as 'sox in.wav out.dat' writes it: the rate from its header,\n"
    "             the time column skipped, --channel picks a channel\n"
    "  sound      WAV, FLAC, AIFF and whatever else libsndfile reads: the rate\n"
    "             from the file, integers scaled to -1..1, --channel picks one\n"
    "With --demo, or with no FILE and standard input a terminal, a built-in\n"
    "demo signal is analysed (2 s of 0.5 + 3 cos(2 pi 50 t) + sin(2 pi 120 t)\n"
    "at 1000 Hz).\n"
    "\n"
    "Input\n"
    "  --rate HZ         sampling rate, e.g. 48000, 44.1k, 2M (suffixes k, M, G;\n"
    "                    1e-06 to 1e+12). Default: the file's own rate; text\n"
    "                    has none, and without --rate or --time is refused.\n"
    "                    Given for a file with a rate, it overrides that rate,\n"
    "                    with a note\n"
    "  --time N|NAME     the rate from a text table's column of times, by number\n"
    "                    or name: (rows - 1) / (last - first), the steps even to\n"
    "                    half a unit in the times' last written digit (else the\n"
    "                    first uneven step is named); the times are not a signal.\n"
    "                    Numbers in the unit the header names ('Zeit [ms]',\n"
    "                    't (us)'; s, ms, us, µs, ns, min, h), else seconds;\n"
    "                    clock times 12:00:00.125 and ISO 8601 date-times\n"
    "                    2026-01-03 12:00:00.125 (or with T) too, across midnight\n"
    "  --time-unit U     the unit of --time's numbers: s, ms, us, ns, min or h;\n"
    "                    says it where the header does not, and overrides it\n"
    "  --skip N          skip N lines (a logger's preamble) before reading anything\n"
    "                    (default 0; a line before the header that cannot be\n"
    "                    it is refused, naming --skip)\n"
    "  --column N|NAME   the column of a text table, by number (from 1) or by\n"
    "                    the name in its header line (default: the only one\n"
    "                    besides --time's)\n"
    "  --decimal-comma   text numbers are written 3,14; fields are then separated\n"
    "                    by ';', tabs or blanks. Without it, text where ',' may\n"
    "                    be a decimal comma is refused, never guessed at\n"
    "  --delimiter C     the character between text fields, e.g. ';', ',', tab or\n"
    "                    ' ' (runs of blanks and tabs). Default: ';', a tab or\n"
    "                    ',' if the header or the first row holds one, else\n"
    "                    blanks\n"
    "  --channel K       the channel of a sound file or sox .dat, from 1\n"
    "                    (default 1, and a note says which was used)\n"
    "  --demo            the built-in demo signal, whatever standard input is\n"
    "\n"
    "What to show (default: the tones)\n"
    "  --top K           the K strongest tones, 1 to 1000 (default 5): one line\n"
    "                    each, strongest first: frequency (Hz), amplitude, level\n"
    "                    (dB re the strongest). Estimated on a periodic Hann\n"
    "                    spectrum with exact interpolation between bins; a\n"
    "                    tone's leakage is never listed as another tone\n"
    "  --floor DB        tones more than DB below the strongest are not listed\n"
    "                    (default 100: the peaks of 16-bit quantisation noise\n"
    "                    lie lower; give more to see weaker harmonics)\n"
    "  --csv             the amplitude spectrum, one line per bin: frequency_hz,\n"
    "                    amplitude (a cosine of amplitude A on a bin reads A)\n"
    "  --psd             Welch's power spectral density, one line per bin:\n"
    "                    frequency_hz,power, as scipy.signal.welch computes it\n"
    "                    (constant detrend, mean of the segments)\n"
    "  --sine            a sine test of the whole signal: one 'name value' line\n"
    "                    per figure (frequency_hz, amplitude, phase_rad, offset,\n"
    "                    thd_db, thd_percent, snr_db, sinad_db, sfdr_db, spur_hz,\n"
    "                    enob, noise_density, noise_rms, amplitude_dbfs with\n"
    "                    --full-scale), then 'harmonic ORDER FREQUENCY_HZ\n"
    "                    AMPLITUDE DBC' per counted harmonic. Every component\n"
    "                    fitted together over the record, the noise read from\n"
    "                    what is left (through --window, default Kaiser beta\n"
    "                    38, where --band limits it); DC is left out\n"
    "  --harmonics N     --sine counts the fundamental and orders 2..N as signal\n"
    "                    and distortion, 1 to 1000 (default 6)\n"
    "  --aliased         --sine folds harmonics past Nyquist back into the band\n"
    "                    and counts them (default: left out, what lands is noise)\n"
    "  --fundamental HZ  --sine's fundamental (default: the strongest component)\n"
    "  --full-scale A    --sine's full-scale amplitude, for amplitude_dbfs\n"
    "  --band LO,HI      --sine's band in Hz (e.g. 20,20000): noise, spurs and\n"
    "                    harmonics outside it are left out of the figures\n"
    "                    (default: DC to Nyquist)\n"
    "  --two-tone        a two-tone intermodulation test of the whole signal:\n"
    "                    'name value' lines (tone1_hz, tone1_amplitude,\n"
    "                    tone1_phase_rad, the same for tone2, imd_db, imd2_db,\n"
    "                    imd3_db, smpte_percent), then 'product M N ORDER\n"
    "                    FREQUENCY_HZ AMPLITUDE DBC counted|uncounted' for\n"
    "                    each product M f1 + N f2 (f1 the lower tone)\n"
    "  --tones F1,F2     --two-tone's tones in Hz (default: the two strongest)\n"
    "  --max-order N     --two-tone's products of order 2 to N, 2 to 32\n"
    "                    (default 3); --aliased folds those past Nyquist back\n"
    "  --transfer        a system's frequency response, H1 = Pxy / Pxx, from\n"
    "                    its input and output: channels 1 and 2 of FILE (or\n"
    "                    columns of a table; --channels picks others) or two\n"
    "                    files, --transfer IN OUT. CSV, one line per bin:\n"
    "                    frequency_hz,magnitude,phase_deg,coherence, as\n"
    "                    scipy.signal's csd(x, y) / welch(x) and coherence;\n"
    "                    segments as --psd's. Streams any length.\n"
    "                    With --svg FILE, a Bode plot: magnitude (dB), phase\n"
    "                    (degrees) and coherence over one frequency axis\n"
    "  --h2              --transfer's H2 = Pyy / Pyx, which noise on the input\n"
    "                    rather than the output leaves unbiased\n"
    "  --log             the Bode plot's frequency axis logarithmic\n"
    "  --channels IN,OUT --transfer's input and output channels of FILE, by\n"
    "                    number, or columns of a table by number or name\n"
    "                    (default 1,2)\n"
    "  --delay D         --transfer takes out the output's delay behind the\n"
    "                    input before H1, H2 and the coherence: auto (found by\n"
    "                    the peak of their cross-correlation, to a fraction of\n"
    "                    a sample, and printed), SECONDS, or Ns for N samples\n"
    "                    (both may be fractional). Without it a delay over a\n"
    "                    twentieth of the segment (where the response starts\n"
    "                    to read low) is named in a note\n"
    "  --wrap            --transfer's phase within +-180 degrees (default:\n"
    "                    unwrapped over the bins whose coherence is enough)\n"
    "  --group-delay     --transfer adds a column group_delay_s (and a panel)\n"
    "  --min-coherence C below this coherence (0 to 1, default 0.5) the phase is\n"
    "                    not unwrapped through, and the Bode plot draws faint\n"
    "  --magnitude-range LO,HI  the Bode plot's magnitude axis, dB\n"
    "  --phase-range LO,HI      the Bode plot's phase axis, degrees\n"
    "  --levels          sound levels as a sound level meter reads them (IEC\n"
    "                    61672-1): one 'name value' line each, LAeq, LAE, LAFmax,\n"
    "                    LAFmin, LASmax, LCpeak, LZeq and duration_s; in dB SPL\n"
    "                    (re 20 uPa) with --calibrate or --sensitivity, else in\n"
    "                    dB re 1 unit of the samples, and a note says so.\n"
    "                    LAFmin counts from 8 time constants on. Streams any length\n"
    "  --weighting W     --levels' frequency weighting A (default), C or Z, in\n"
    "                    place of the A above; --octave's bands weighted by it\n"
    "                    (default Z, none)\n"
    "  --time-weighting T  --levels' time weighting of the time history and of\n"
    "                    Lmax and Lmin: F (0.125 s, default) or S (1 s); the\n"
    "                    other's max is listed too\n"
    "  --interval S      seconds between the time history's levels (default\n"
    "                    0.125, at most 3600)\n"
    "  --levels-csv FILE --levels' time history: time_s and the time-weighted\n"
    "                    level every --interval\n"
    "  --octave B        band levels of 1/B octave, B 1, 3, 6, 12 or 24 (IEC\n"
    "                    61260-1, base ten), 20 Hz to 20 kHz (or below Nyquist),\n"
    "                    CSV: nominal_hz,exact_hz,lower_hz,upper_hz,level_db, in\n"
    "                    dB as --levels; from Welch's PSD integrated over each\n"
    "                    band's exact edges (segments long enough that the lowest\n"
    "                    band holds 10 bins), or with --filter-bank from class 1\n"
    "                    band-pass filters. With --svg FILE, a bar chart\n"
    "  --filter-bank     --octave's levels from the filters over the whole input\n"
    "  --calibrate FILE  a recording of a calibrator's tone through the same\n"
    "                    chain (read as the input is, --channel and --column\n"
    "                    alike): --levels and --octave in dB SPL\n"
    "  --cal-level DB    the calibrator's level, dB re 20 uPa (default 94)\n"
    "  --sensitivity S   the samples are volts of a microphone of S V/Pa: --levels\n"
    "                    and --octave in dB SPL\n"
    "  --band-rms LO,HI  --psd adds the RMS between LO and HI Hz, from the PSD\n"
    "                    (the bins at the edges in proportion; 10 bins at least)\n"
    "  --integrate N     --psd of the signal integrated N times, 1 or 2\n"
    "                    (acceleration to velocity or displacement): each bin\n"
    "                    over (2 pi f)^(2N), DC 0\n"
    "  --svg FILE        plot the spectrum (with --psd the PSD) to FILE, the\n"
    "                    --top K tones marked; on the PSD only peaks that stand\n"
    "                    out from the noise beside them are labelled\n"
    "  --db              the plot in dB (20 log10 amplitude, 10 log10 power);\n"
    "                    with --csv or --psd a third column, amplitude_db or\n"
    "                    power_db, holds the same in dB\n"
    "  --spectrogram FILE  an SVG of level (dB, colour) over time (s) and\n"
    "                    frequency (Hz), at most 1024 columns: longer inputs\n"
    "                    merge neighbouring segments (see --merge)\n"
    "  --spectrogram FILE.csv  (a name ending in .csv) the numbers instead, as\n"
    "                    scipy.signal.spectrogram computes them: a header\n"
    "                    time_s,F0,F1,... (the frequencies, Hz), then one row\n"
    "                    per segment, its centre (s) and its power; written as\n"
    "                    the segments come, in constant memory\n"
    "With --svg or --spectrogram and neither --csv, --psd nor --top, stdout gets\n"
    "one line saying what was written; otherwise that line goes to stderr.\n"
    "  --json            one JSON document on stdout instead of the text: the\n"
    "                    mode, the options given, the input (name, rate,\n"
    "                    samples), the results under the library's names (arrays\n"
    "                    for lists and spectra), the files written and the notes\n"
    "  --digits N        significant digits of the numbers printed, 1 to 17\n"
    "                    (default: 17 for figures and spectra, as many as read\n"
    "                    back exactly; 10 for the tones)\n"
    "\n"
    "Spectral options\n"
    "  --window NAME     boxcar, hann, hamming, blackman, blackmanharris,\n"
    "                    nuttall, flattop, bartlett, kaiser:BETA (BETA 0 to\n"
    "                    700, e.g. kaiser:8.6) or tukey:ALPHA (the tapered\n"
    "                    fraction, 0 to 1, e.g. tukey:0.25), periodic as\n"
    "                    scipy.signal.get_window makes them (default hann);\n"
    "                    for --csv, --svg, --psd, --spectrogram, --transfer and\n"
    "                    --sine (the residual's; default Kaiser, beta 38). flattop\n"
    "                    reads a tone's amplitude within 0.01 dB anywhere;\n"
    "                    boxcar gives the plain 2/N spectrum\n"
    "  --segment L       segment length of --psd (default 4096, or the input's\n"
    "                    length if shorter) and --spectrogram (default 1024),\n"
    "                    2 to 65536\n"
    "  --overlap P       overlap of the segments in percent, 0 to below 100\n"
    "                    (default 50)\n"
    "  --scaling S       density (V^2/Hz, default) or spectrum (V^2), as scipy,\n"
    "                    for --psd and --spectrogram\n"
    "  --average A       how --psd and --spectrogram average the segments, in\n"
    "                    power: mean (default for --psd; --spectrogram: none),\n"
    "                    exp:SECONDS (exponential, time constant SECONDS), peak\n"
    "                    or min (held per bin); --spectrogram's columns are then\n"
    "                    the running average\n"
    "  --merge M         how the spectrogram merges segments into one column:\n"
    "                    max (default: short events stay visible) or mean\n"
    "  --range DB        dB the spectrogram's colours span below its loudest\n"
    "                    point, 10 to 300 (default 100)\n"
    "  --no-wisdom       neither load nor save the FFTW planning that the tool\n"
    "                    keeps in ondrel/wisdom in the user's cache directory\n"
    "                    ($XDG_CACHE_HOME, ~/.cache; %LOCALAPPDATA% on Windows)\n"
    "  --help            show this text\n"
    "\n"
    "Examples\n"
    "  ondrel_spectrum recording.wav                      the 5 strongest tones\n"
    "  sox in.wav -t dat - | ondrel_spectrum --top 2      from a pipe\n"
    "  ondrel_spectrum --rate 10k --column volts log.csv --csv   one column\n"
    "  ondrel_spectrum --decimal-comma --time 1 --column 'U1 [V]' logger.csv\n"
    "  ondrel_spectrum --psd --segment 8192 noise.flac    Welch PSD, CSV\n"
    "  ondrel_spectrum --sine --full-scale 1 adc.wav      THD, SNR, SINAD, ENOB\n"
    "  ondrel_spectrum --sine --band 20,20000 amp.wav     band-limited THD+N\n"
    "  ondrel_spectrum --two-tone twin.wav                intermodulation\n"
    "  ondrel_spectrum --transfer in.wav out.wav          frequency response, CSV\n"
    "  ondrel_spectrum --svg tones.svg --db --window flattop tones.wav\n"
    "  ondrel_spectrum --spectrogram sweep.svg sweep.wav\n"
    "  ondrel_spectrum --levels --calibrate cal.wav street.wav   LAeq, LAFmax ...\n"
    "  ondrel_spectrum --octave 3 --svg bands.svg --sensitivity 0.05 mic.wav\n"
    "  ondrel_spectrum --psd --integrate 1 --band-rms 10,1000 --rate 2k accel.csv\n"
    "  ondrel_spectrum --spectrogram sweep.csv --window kaiser:8.6 sweep.wav\n"
    "\n"
    "Tones, --csv and --svg of the spectrum take the whole signal in one\n"
    "transform, up to 16777216 samples; --psd and --spectrogram stream any\n"
    "length in bounded memory. Notes go to standard error, or to stdout lines\n"
    "starting with #. Progress shows on standard error when it is a terminal.\n"
    "Exit status: 0 on success, 2 on bad options or input (nothing is printed\n"
    "or written then), 1 if a result is not finite or cannot be written.\n"
    "Notes (\"ondrel_spectrum: note: ...\") on standard error say where a result\n"
    "needs care.\n";

// The common shape of a refused argument: for --top 0 it gives "--top wants a whole number from 1
// to 1000, not '0'".
std::string quoted(const std::string& option, const std::string& want, const std::string& text) {
  return option + " wants " + want + ", not '" + shown(text) + "'";
}

// Reads a number, then at most one scale letter, then an optional "Hz". For 44.1k, strtod stops at
// the k with 44.1, and the scale makes it 44100; 48kHz leaves "kHz", then "Hz", then nothing, and
// gives 48000.
double parseRate(const std::string& text) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  std::string suffix = end;
  const char* scales[][2] = {{"k", "1e3"}, {"M", "1e6"}, {"G", "1e9"}};
  // Only the first letter is compared, and case counts: a capital K matches no scale, stays in the
  // suffix and gets the text refused. The break keeps a second letter from being taken as another
  // scale, so 1kk is refused too.
  for (auto& s : scales)
    if (suffix.compare(0, 1, s[0]) == 0) {
      v *= std::atof(s[1]);
      suffix.erase(0, 1);
      break;
    }
  if (suffix == "Hz") suffix.clear();
  // The range is tested after scaling, so 2000G, which is 2e12, is out of range. The comparison is
  // written as a negated "inside" so that a NaN, for which both comparisons are false, is refused
  // as well. If end is still at the start, no number was read at all, as for a bare "k".
  if (!decimalText(text) || end == text.c_str() || !suffix.empty() || !(v >= kMinRate && v <= kMaxRate))
    fail(quoted("--rate", "a rate in Hz from 1e-06 to 1e+12 such as 48000, 44.1k or 2M", text));
  return v;
}

// A finite decimal number and nothing else; false otherwise.
bool decimal(const std::string& text, double& v) {
  // v is written even when the answer is false, so callers must look at the return value first. An
  // end pointer still at the start means nothing was read, as with empty text; one short of the
  // terminator means something trails the number. isfinite catches an overflow such as 1e999,
  // which strtod returns as infinity.
  char* end = nullptr;
  v = std::strtod(text.c_str(), &end);
  return decimalText(text) && end != text.c_str() && *end == '\0' && std::isfinite(v);
}

// lo is always allowed; hiOpen decides whether hi is. --overlap passes 0, 100 and true, so 99.9 is
// accepted and 100 refused, while --min-coherence passes false and accepts 1. want is the wording
// of the range for the message and has to be kept in step with lo and hi by the caller.
double parseNumber(const std::string& option, const std::string& text, double lo, double hi, bool hiOpen,
                   const std::string& want) {
  double v = 0;
  if (!decimal(text, v) || !(v >= lo && (hiOpen ? v < hi : v <= hi))) fail(quoted(option, want, text));
  return v;
}

// Above 0: a frequency or an amplitude of 0 measures nothing.
double parsePositive(const std::string& option, const std::string& text, double hi, const std::string& want) {
  // parseNumber includes its lower limit, so 0 gets through it and is refused separately below
  // with the same message. The options stored this way can therefore use 0 to mean "not given", as
  // sineTest does with the full scale.
  const double v = parseNumber(option, text, 0, hi, false, want);
  if (v == 0) fail(quoted(option, want, text));
  return v;
}

// Digits only, so that no out-of-range double ever becomes an integer.
std::size_t parseCount(const std::string& option, const std::string& text, std::size_t lo, std::size_t hi) {
  // Nine digits at most keep the value to 999999999, which fits an unsigned long even where that
  // has 32 bits. The digit test also bars a sign: strtoul would accept "-1" and wrap it to a huge
  // number. It follows that a hi above 999999999 could not be reached.
  const bool digits = !text.empty() && text.size() <= 9 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  // The 0 for bad text is just a filler, since the next test refuses on digits before looking at
  // v. Leading zeros are harmless because the base is fixed at 10: 010 is ten, not eight.
  const std::size_t v = digits ? std::strtoul(text.c_str(), nullptr, 10) : 0;
  if (!digits || v < lo || v > hi)
    fail(quoted(option, "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi), text));
  return v;
}

// Returns the text itself once it equals one of the known words exactly, case included, so callers
// can compare the result or convert it without further checks. The words passed over are collected
// on the way for the message: a bad --weighting reads "wants A or C or Z".
std::string choice(const std::string& option, const std::string& text, std::initializer_list<const char*> known) {
  std::string list;
  for (const char* k : known) {
    if (text == k) return text;
    list += std::string(list.empty() ? "" : " or ") + k;
  }
  // No return follows, because fail does not come back.
  fail(quoted(option, list, text));
}

// LO,HI: two finite numbers, LO below HI.
AxisRange parseRange(const std::string& option, const std::string& text) {
  // The first comma splits the text. In 1,2,3 the second part is "2,3", which decimal refuses
  // because something trails the 2.
  const auto comma = text.find(',');
  AxisRange r;
  // The test for a missing comma must come first: npos + 1 wraps to 0, and the second substr would
  // then take the whole text. Equal limits are refused, so a range has a width above 0. Negative
  // numbers are fine here, as a magnitude axis of -60,10 needs them; --band, --tones and
  // --band-rms add their own lower limit afterwards.
  if (comma == std::string::npos || !decimal(text.substr(0, comma), r.lo) || !decimal(text.substr(comma + 1), r.hi) ||
      !(r.lo < r.hi))
    fail(quoted(option, "LO,HI, two numbers with LO below HI", text));
  // Set only on success, so it tells a range that was given from one left at its defaults.
  r.given = true;
  return r;
}

// auto, SECONDS, or Ns for N samples.
DelayChoice parseDelay(const std::string& option, const std::string& text) {
  // A trailing s stands for samples, not seconds: 600s is 600 samples, while 0.0125 without a
  // suffix is in seconds.
  DelayChoice d;
  if (text == "auto") {
    d.kind = DelayChoice::automatic;
    return d;
  }
  const bool samples = !text.empty() && text.back() == 's';
  // The suffix is cut off before parsing because decimal accepts nothing behind the number. A lone
  // "s" leaves empty text and 5ms leaves "5m", and both are refused.
  const std::string digits = samples ? text.substr(0, text.size() - 1) : text;
  // The limit is on the magnitude, 1e9 samples or 1e6 seconds, so a negative delay is accepted.
  if (!decimal(digits, d.value) || std::fabs(d.value) > (samples ? 1e9 : 1e6))
    fail(quoted(option, "auto, a delay in seconds such as 0.0125, or in samples such as 600s", text));
  d.kind = samples ? DelayChoice::samples : DelayChoice::seconds;
  return d;
}

// choice has already refused anything but A, C and Z, so the last branch can only be Z.
ondrel::weighting parseWeighting(const std::string& option, const std::string& text) {
  const std::string w = choice(option, text, {"A", "C", "Z"});
  return w == "A" ? ondrel::weighting::a : w == "C" ? ondrel::weighting::c : ondrel::weighting::z;
}

// mean, peak, min, or exp:SECONDS.
AverageOptions parseAverage(const std::string& option, const std::string& text) {
  // The given text is kept beside the parsed values. For "mean" nothing else is set, so the
  // function relies on that being the mode a fresh AverageOptions starts with.
  AverageOptions a;
  a.text = text;
  double tau = 0;
  if (text == "mean") return a;
  if (text == "peak") {
    a.mode = ondrel::average::peak_hold;
  } else if (text == "min") {
    // compare looks at no more than the first four characters and fails on shorter text, so
    // substr(4) is reached only when it is valid. "exp:" alone gives empty text, which decimal
    // refuses. A time constant of 0 is refused too; the upper limit of 1e6 s is included.
    a.mode = ondrel::average::min_hold;
  } else if (text.compare(0, 4, "exp:") == 0 && decimal(text.substr(4), tau) && tau > 0 && tau <= 1e6) {
    a.mode = ondrel::average::exponential;
    a.timeConstant = tau;
  } else {
    fail(quoted(option, "mean, peak, min or exp:SECONDS (a time constant above 0, at most 1e6 s)", text));
  }
  return a;
}

// One character, or "tab" (or \t) for the one a shell makes hard to type;
// never one that a number holds.
char parseDelimiter(const std::string& option, const std::string& text) {
  // A zero character marks text that is not one character long. The two-character text of a
  // backslash and a t is accepted as a tab, for shells that pass it on unexpanded.
  const char c = text == "tab" || text == "\\t" ? '\t' : text.size() == 1 ? text[0] : 0;
  // Digits, signs, the point and the exponent letters would cut a number apart, the double quote
  // encloses names, and CR and LF end lines. The comma is allowed. The test for 0 must come before
  // strchr, which would find the string's terminator.
  if (c == 0 || std::strchr("0123456789+-.eE\"", c) || c == '\r' || c == '\n')
    fail(quoted(option, "one character that no number holds, such as ';', ',', ' ' or tab", text));
  return c;
}

// One row per option: a new option is a new row. value is null for a
// flag, else what the option's argument is called in a message. uses says
// which modes take it: mode names, "*" for all, and MODE:WITH for a mode
// that takes it only with another option (svg: --svg; spectrogram:
// --spectrogram; picture: --spectrogram drawn, not .csv; plot: --svg or
// --spectrogram). A mode flag's own row names its mode.
struct Row {
  // Compared whole with the argument, dashes included, so --top=5 matches no row.
  const char* name;
  const char* value;
  // Tokens separated by blanks. The part before a colon must be spelt exactly as modeName gives
  // it, or the option is silently refused in that mode.
  const char* uses;
  // A plain function pointer, so the lambdas capture nothing and all they change is in o. arg is
  // the option's name, for messages; v is its argument, empty for a flag.
  void (*apply)(Options& o, const std::string& arg, const std::string& v);
};

// Supplies the head of each row's lambda; the braces that follow the macro in a row are its body.
// It is undefined again right after the table.
#define ONDREL_APPLY [](Options & o, const std::string& a, const std::string& v)

const char* const kSpectrogramUses =
    "spectrogram tones:spectrogram csv:spectrogram psd:spectrogram sine:spectrogram two-tone:spectrogram";
// The word before the colon is a mode and the one after it a condition: in spectrogram:picture the
// mode spectrogram takes the option if the spectrogram is drawn, and not if FILE ends in .csv.
const char* const kPictureUses =
    "spectrogram:picture tones:picture csv:picture psd:picture sine:picture two-tone:picture";

// The order here is the order of the rows in --help. Options are applied as they are read, so a
// repeated one overwrites: --top 3 --top 8 gives 8. The mode may still be unknown at that point,
// which is why --aliased sets both the sine and the two-tone options: it may stand before --sine.
// --window passes its name through windowFor with a small length and drops the result, so the name
// is looked at here and not after the input is read. --spectrogram sets no mode; parseOptions
// decides that later.
const Row kRows[] = {
    {"--rate", "a value", "*", ONDREL_APPLY { (void)a; o.rate = parseRate(v); }},
    {"--time", "a number or a name", "*", ONDREL_APPLY { (void)a; o.input.time = v; }},
    {"--time-unit", "a unit", "*",
     ONDREL_APPLY { o.input.timeUnit = choice(a, v, {"s", "ms", "us", "ns", "min", "h"}); }},
    {"--skip", "a number of lines", "*",
     ONDREL_APPLY {
       o.input.skip = parseCount(a, v, 0, 999999999);
       o.input.skipGiven = true;
     }},
    {"--column", "a number or a name", "*", ONDREL_APPLY { (void)a; o.input.column = v; }},
    {"--channel", "a value", "*", ONDREL_APPLY { o.input.channel = parseCount(a, v, 1, 4096); }},
    {"--decimal-comma", nullptr, "*", ONDREL_APPLY { (void)a, (void)v; o.input.decimalComma = true; }},
    {"--delimiter", "a character", "*", ONDREL_APPLY { o.input.delimiter = parseDelimiter(a, v); }},
    {"--demo", nullptr, "tones csv psd sine two-tone spectrogram levels octave",
     ONDREL_APPLY { (void)a, (void)v; o.input.demo = true; }},
    {"--top", "a value", "tones psd:svg",
     ONDREL_APPLY {
       o.top = parseCount(a, v, 1, kMaxTop);
       o.topGiven = true;
     }},
    {"--floor", "a value", "tones", ONDREL_APPLY { o.floor = parseNumber(a, v, 0, 400, false, "dB from 0 to 400"); }},
    {"--csv", nullptr, "csv", ONDREL_APPLY { (void)a, (void)v; o.mode = Mode::csv; }},
    {"--psd", nullptr, "psd", ONDREL_APPLY { (void)a, (void)v; o.mode = Mode::psd; }},
    {"--sine", nullptr, "sine", ONDREL_APPLY { (void)a, (void)v; o.mode = Mode::sine; }},
    {"--harmonics", "a value", "sine", ONDREL_APPLY { o.sine.test.harmonics = parseCount(a, v, 1, 1000); }},
    {"--aliased", nullptr, "sine two-tone",
     ONDREL_APPLY {
       (void)a, (void)v;
       o.sine.test.aliased = o.twoTone.aliased = true;
     }},
    {"--fundamental", "a value", "sine",
     ONDREL_APPLY { o.sine.test.fundamental = parsePositive(a, v, 1e12, "a frequency in Hz above 0"); }},
    {"--full-scale", "a value", "sine",
     ONDREL_APPLY { o.sine.test.full_scale = parsePositive(a, v, 1e300, "a full-scale amplitude above 0"); }},
    {"--band", "LO,HI", "sine",
     ONDREL_APPLY {
       const AxisRange r = parseRange(a, v);
       if (r.lo < 0) fail(quoted(a, "LO,HI in Hz, LO 0 or more and below HI", v));
       o.sine.test.band_low = r.lo;
       o.sine.test.band_high = r.hi;
     }},
    {"--two-tone", nullptr, "two-tone", ONDREL_APPLY { (void)a, (void)v; o.mode = Mode::two_tone; }},
    {"--tones", "F1,F2", "two-tone",
     ONDREL_APPLY {
       const AxisRange r = parseRange(a, v);
       if (!(r.lo > 0)) fail(quoted(a, "F1,F2, two frequencies in Hz above 0, F1 below F2", v));
       o.twoTone.f1 = r.lo;
       o.twoTone.f2 = r.hi;
     }},
    {"--max-order", "a value", "two-tone", ONDREL_APPLY { o.twoTone.max_order = parseCount(a, v, 2, 32); }},
    {"--transfer", nullptr, "transfer", ONDREL_APPLY { (void)a, (void)v; o.mode = Mode::transfer; }},
    {"--h2", nullptr, "transfer", ONDREL_APPLY { (void)a, (void)v; o.transfer.h2 = true; }},
    {"--channels", "IN,OUT", "transfer", ONDREL_APPLY { (void)a; o.transfer.channels = v; }},
    {"--delay", "auto, SECONDS or Ns", "transfer", ONDREL_APPLY { o.transfer.delay = parseDelay(a, v); }},
    {"--wrap", nullptr, "transfer", ONDREL_APPLY { (void)a, (void)v; o.transfer.wrap = true; }},
    {"--group-delay", nullptr, "transfer", ONDREL_APPLY { (void)a, (void)v; o.transfer.groupDelay = true; }},
    {"--min-coherence", "a value", "transfer",
     ONDREL_APPLY { o.transfer.minCoherence = parseNumber(a, v, 0, 1, false, "a coherence from 0 to 1"); }},
    {"--log", nullptr, "transfer:svg", ONDREL_APPLY { (void)a, (void)v; o.logX = true; }},
    {"--magnitude-range", "LO,HI", "transfer:svg", ONDREL_APPLY { o.transfer.magnitudeRange = parseRange(a, v); }},
    {"--phase-range", "LO,HI", "transfer:svg", ONDREL_APPLY { o.transfer.phaseRange = parseRange(a, v); }},
    {"--levels", nullptr, "levels", ONDREL_APPLY { (void)a, (void)v; o.mode = Mode::levels; }},
    {"--octave", "1, 3, 6, 12 or 24", "octave",
     ONDREL_APPLY {
       o.mode = Mode::octave;
       o.levels.fraction = std::stoul(choice(a, v, {"1", "3", "6", "12", "24"}));
     }},
    {"--weighting", "A, C or Z", "levels octave",
     ONDREL_APPLY {
       o.levels.weighting = parseWeighting(a, v);
       o.levels.weightingGiven = true;
     }},
    {"--time-weighting", "F or S", "levels", ONDREL_APPLY { o.levels.slow = choice(a, v, {"F", "S"}) == "S"; }},
    {"--interval", "seconds", "levels",
     ONDREL_APPLY { o.levels.interval = parsePositive(a, v, 3600, "seconds above 0, at most 3600"); }},
    {"--levels-csv", "a file name", "levels", ONDREL_APPLY { (void)a; o.levels.history = v; }},
    {"--filter-bank", nullptr, "octave", ONDREL_APPLY { (void)a, (void)v; o.levels.filterBank = true; }},
    {"--calibrate", "a file name", "levels octave", ONDREL_APPLY { (void)a; o.levels.calibrate = v; }},
    {"--cal-level", "a level in dB", "levels:calibrate octave:calibrate",
     ONDREL_APPLY { o.levels.calLevel = parseNumber(a, v, 0, 200, false, "a level in dB re 20 uPa from 0 to 200"); }},
    {"--sensitivity", "volts per pascal", "levels octave",
     ONDREL_APPLY { o.levels.sensitivity = parsePositive(a, v, 1e6, "a sensitivity in V/Pa above 0"); }},
    {"--average", "mean, peak, min or exp:SECONDS",
     "psd spectrogram tones:spectrogram csv:spectrogram sine:spectrogram two-tone:spectrogram",
     ONDREL_APPLY { o.average = parseAverage(a, v); }},
    {"--band-rms", "LO,HI", "psd",
     ONDREL_APPLY {
       const AxisRange r = parseRange(a, v);
       if (!(r.lo >= 0)) fail(quoted(a, "LO,HI, two frequencies in Hz with 0 <= LO < HI", v));
       o.bandLo = r.lo;
       o.bandHi = r.hi;
       o.bandRms = true;
     }},
    {"--integrate", "1 or 2", "psd", ONDREL_APPLY { o.integrate = choice(a, v, {"1", "2"}) == "1" ? 1 : 2; }},
    {"--svg", "a file name", "tones csv psd sine two-tone transfer octave", ONDREL_APPLY { (void)a; o.svg = v; }},
    {"--db", nullptr, "csv psd tones:svg sine:svg two-tone:svg", ONDREL_APPLY { (void)a, (void)v; o.db = true; }},
    {"--spectrogram", "a file name", "tones csv psd sine two-tone spectrogram",
     ONDREL_APPLY { (void)a; o.spectrogram = v; }},
    {"--window", "a value", "tones:plot csv psd sine two-tone:plot transfer spectrogram",
     ONDREL_APPLY {
       (void)a;
       o.window = v;
       o.windowGiven = true;
       windowFor(o.window, 8);
     }},
    {"--segment", "a value", "psd transfer tones:spectrogram csv:spectrogram sine:spectrogram two-tone:spectrogram spectrogram",
     ONDREL_APPLY { o.segment = parseCount(a, v, 2, kMaxSegment); }},
    {"--overlap", "a value", "psd transfer tones:spectrogram csv:spectrogram sine:spectrogram two-tone:spectrogram spectrogram",
     ONDREL_APPLY { o.overlap = parseNumber(a, v, 0, 100, true, "a percentage from 0 to below 100"); }},
    {"--scaling", "a value", "psd tones:spectrogram csv:spectrogram sine:spectrogram two-tone:spectrogram spectrogram",
     ONDREL_APPLY {
       o.scaling = choice(a, v, {"density", "spectrum"}) == "density" ? ondrel::scaling::density
                                                                       : ondrel::scaling::spectrum;
     }},
    {"--merge", "a value", kPictureUses, ONDREL_APPLY { o.meanMerge = choice(a, v, {"max", "mean"}) == "mean"; }},
    {"--range", "a value", kPictureUses,
     ONDREL_APPLY { o.range = parseNumber(a, v, 10, 300, false, "dB from 10 to 300"); }},
    {"--json", nullptr, "*", ONDREL_APPLY { (void)a, (void)v; o.json = true; }},
    {"--digits", "a value", "*", ONDREL_APPLY { o.digits = static_cast<int>(parseCount(a, v, 1, 17)); }},
    {"--no-wisdom", nullptr, "*", ONDREL_APPLY { (void)a, (void)v; o.wisdom = false; }},
};

#undef ONDREL_APPLY

// The order of the columns in --help and of the modes listed in a refusal. A mode missing here
// would still run, but would appear in neither.
const Mode kModes[] = {Mode::tones,    Mode::csv,      Mode::psd,         Mode::sine,   Mode::two_tone,
                       Mode::transfer, Mode::spectrogram, Mode::levels, Mode::octave};

// What a uses token says of a mode: "" when not taken, else the condition
// ("*" for none).
std::string useIn(const Row& row, Mode m) {
  // The first token that fits decides. With "tones psd:svg", tones gives "*", psd gives "svg" and
  // sine gives "". The part before the colon is compared whole, so tones:spectrogram says nothing
  // about the mode spectrogram.
  std::istringstream tokens(row.uses);
  for (std::string t; tokens >> t;) {
    if (t == "*") return "*";
    const auto colon = t.find(':');
    if (t.substr(0, colon) == modeName(m)) return colon == std::string::npos ? "*" : t.substr(colon + 1);
  }
  return "";
}

// A condition word not listed here never holds, and its option would be refused every time. A new
// word needs a line here, a text in conditionText, and a letter with its legend in optionTable.
bool conditionHolds(const std::string& condition, const Options& o) {
  // A spectrogram counts as a picture unless its file name marks it as CSV, since colours and
  // merged columns exist in the drawing alone.
  const bool picture = !o.spectrogram.empty() && !csvName(o.spectrogram);
  return condition == "*" || (condition == "svg" && !o.svg.empty()) ||
         (condition == "spectrogram" && !o.spectrogram.empty()) || (condition == "picture" && picture) ||
         (condition == "plot" && (!o.svg.empty() || !o.spectrogram.empty())) ||
         (condition == "calibrate" && !o.levels.calibrate.empty());
}

// The last branch serves "plot" and anything unknown, so a new condition without its own line
// would be described as needing a plot.
const char* conditionText(const std::string& condition) {
  return condition == "svg"           ? "with --svg FILE"
         : condition == "spectrogram" ? "with --spectrogram FILE"
         : condition == "picture"     ? "with --spectrogram FILE drawn (not FILE.csv)"
         : condition == "calibrate"   ? "with --calibrate FILE"
                                      : "with --svg FILE or --spectrogram FILE";
}

// Tones and spectrogram have no flag that selects them, so they are described in words. For the
// others the flag is the mode's name with two dashes, which holds as long as kRows and modeName
// spell them alike.
std::string modeLabel(Mode m) {
  return m == Mode::tones ? "the tones (the default mode)"
         : m == Mode::spectrogram ? "--spectrogram alone"
                                  : std::string("--") + modeName(m);
}

// Every option given is one the mode uses, or the run would print a result
// as though it had been applied.
void refuseUnused(const Options& o) {
  // Reads o.mode, so it must run after parseOptions has settled the mode.
  for (const auto& g : o.given) {
    // The result is dereferenced without a check for the end: names enter o.given only after a row
    // with that name was found.
    const Row& row = *std::find_if(std::begin(kRows), std::end(kRows),
                                   [&](const Row& r) { return g.first == r.name; });
    const std::string condition = useIn(row, o.mode);
    // The mode never takes the option, and the message lists those that do, with or without a
    // condition. --floor with --psd is refused this way and said to be for the tones.
    if (condition.empty()) {
      std::string takers;
      for (Mode m : kModes)
        if (!useIn(row, m).empty()) takers += (takers.empty() ? "" : ", ") + modeLabel(m);
      fail(g.first + " is not used by " + modeLabel(o.mode) + "; it is for " + takers +
           " (--help lists the options of each mode)");
    }
    // The mode takes the option, but what it depends on is missing: --top with --psd and no --svg
    // is refused with "only with --svg FILE".
    if (!conditionHolds(condition, o))
      fail(g.first + " is used by " + modeLabel(o.mode) + " only " + conditionText(condition));
  }
}

// The option table of --help, from the rows themselves.
std::string optionTable() {
  std::string out =
      "Which options each mode takes (x: yes; s: with --svg; g: with --spectrogram;\n"
      "p: with --svg or --spectrogram; d: with --spectrogram drawn, not .csv;\n"
      "c: with --calibrate; spectrogram: --spectrogram alone; -: refused)\n";
  // Text that fills its column or overruns it still gets one blank behind it, so neighbouring
  // columns never run together.
  auto pad = [](std::string s, std::size_t w) { return s.size() < w ? s + std::string(w - s.size(), ' ') : s + ' '; };
  // 21 is the two blanks of indent plus the 19 columns for the option's name in the rows below;
  // the three numbers have to change together.
  out += pad("", 21);
  // Each column is as wide as its mode's name plus one blank, and the marks below are padded to
  // the same width: 9 for two-tone, 6 for tones.
  for (Mode m : kModes) out += pad(modeName(m), std::string(modeName(m)).size() + 1);
  out += '\n';
  for (const Row& r : kRows) {
    out += "  " + pad(r.name, 19);
    for (Mode m : kModes) {
      const std::string c = useIn(r, m);
      // p is the letter for whatever is left, which is "plot" at present. For --top the row shows
      // x under tones, s under psd and - elsewhere.
      const char mark = c.empty() ? '-' : c == "*" ? 'x' : c == "svg" ? 's' : c == "spectrogram" ? 'g'
                        : c == "picture" ? 'd' : c == "calibrate" ? 'c' : 'p';
      out += pad(std::string(1, mark), std::string(modeName(m)).size() + 1);
    }
    out += '\n';
  }
  return out;
}

// No output may be an input or another output: the run would destroy what
// it reads or one result would overwrite the other.
void refuseClashes(const Options& o) {
  // The option's name travels with the path so that a message can say which of the outputs is at
  // fault. An empty path means the option was not given.
  std::vector<std::pair<const char*, std::string>> outputs;
  if (!o.svg.empty()) outputs.emplace_back("--svg", o.svg);
  if (!o.spectrogram.empty()) outputs.emplace_back("--spectrogram", o.spectrogram);
  if (!o.levels.history.empty()) outputs.emplace_back("--levels-csv", o.levels.history);
  std::vector<std::string> inputs;
  // "-" stands for standard input and names no file, so it is kept out of the list and handled
  // through fromStdin.
  if (!o.input.path.empty() && o.input.path != "-") inputs.push_back(o.input.path);
  if (!o.transfer.output.empty() && o.transfer.output != "-") inputs.push_back(o.transfer.output);
  if (!o.levels.calibrate.empty()) inputs.push_back(o.levels.calibrate);
  // With --demo the input is built in, and a file on standard input is not read and needs no
  // protection.
  const bool fromStdin = (o.input.path.empty() || o.input.path == "-") && !o.input.demo;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // Catches a redirected input, as in --svg a.csv < a.csv, where the input has no name on the
    // command line to compare with.
    if (fromStdin && isStandardInput(outputs[i].second))
      fail(std::string(outputs[i].first) + " '" + shown(outputs[i].second, 200) +
           "' is the file on standard input: it would be overwritten");
    // sameFile is asked, not the text of the names, because two spellings can lead to one file.
    for (const std::string& in : inputs)
      if (sameFile(outputs[i].second, in))
        fail(std::string(outputs[i].first) + " '" + shown(outputs[i].second, 200) + "' is the input '" +
             shown(in, 200) + "': it would be overwritten");
    // Stopping below i looks at each pair once and names the two options in the order they were
    // added.
    for (std::size_t j = 0; j < i; ++j)
      if (sameFile(outputs[i].second, outputs[j].second))
        fail(std::string(outputs[j].first) + " and " + outputs[i].first + " name the same file '" +
             shown(outputs[i].second, 200) + "'");
  }
}

}  // namespace

// These strings are also the mode words in kRows' uses and the column heads of --help, and
// modeLabel makes flags of them. Changing one here without the rows cuts that mode off from its
// options.
const char* modeName(Mode m) {
  // There is no default branch, so a compiler that warns about unhandled enumerators can point out
  // a mode that was added without a name.
  switch (m) {
    case Mode::tones: return "tones";
    case Mode::csv: return "csv";
    case Mode::psd: return "psd";
    case Mode::sine: return "sine";
    case Mode::two_tone: return "two-tone";
    case Mode::transfer: return "transfer";
    case Mode::spectrogram: return "spectrogram";
    case Mode::levels: return "levels";
    case Mode::octave: return "octave";
  }
  return "";
}

// The loop collects options and file names in any order; whatever depends on more than one
// argument waits until it is done. Either a complete, consistent Options comes back or the run has
// ended.
Options parseOptions(int argc, char** argv) {
  Options o;
  std::vector<std::string> files;
  // The flag that chose the mode, or null while the default stands. It is needed beside o.mode to
  // tell whether a mode was asked for.
  const char* modeFlag = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Acts at once, so arguments after it are not looked at; a bad one before it still fails
    // first.
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage << '\n' << optionTable();
      std::exit(0);
    }
    const Row* row = std::find_if(std::begin(kRows), std::end(kRows), [&](const Row& r) { return arg == r.name; });
    if (row != std::end(kRows)) {
      std::string v;
      if (row->value) {
        // Whatever follows is taken as the argument, even if it starts with a dash, so that
        // --delay -0.01 and --magnitude-range -60,10 work. An empty argument counts as missing.
        if (i + 1 >= argc || !*argv[i + 1]) fail(arg + " needs " + row->value);
        // Steps over the argument, which would otherwise be read as an option or a file next time
        // round.
        v = argv[++i];
      }
      const Mode before = o.mode;
      row->apply(o, arg, v);
      // A mode flag is recognised by its effect, a changed o.mode, so the table needs no extra
      // mark for it. --psd --csv changes the mode twice and is refused at the second flag; --psd
      // --psd repeats one flag and passes.
      if (o.mode != before || (modeFlag && arg == modeFlag)) {
        if (modeFlag && arg != modeFlag)
          fail(std::string(modeFlag) + " and " + arg + " are two modes, each printing its own results: choose one");
        // Taken from the table and not from arg, whose characters are gone at the end of this
        // round.
        modeFlag = row->name;
      }
      // Repeated options are recorded each time, in the order given; a flag has an empty value.
      o.given.emplace_back(arg, v);
    } else if (arg.size() > 1 && arg[0] == '-') {
      fail("unknown option '" + shown(arg) + "' (try --help)");
    } else {
      files.push_back(arg);
    }
  }
  // --spectrogram alone makes the spectrogram the whole run; a mode flag, --svg or --top beside it
  // keeps the other results too. This has to wait for the end of the loop, since --top may come
  // after --spectrogram.
  if (!modeFlag && !o.spectrogram.empty() && o.svg.empty() && !o.topGiven) o.mode = Mode::spectrogram;
  // Two files are the input and output of --transfer; anything else reads one.
  const bool transfer = o.mode == Mode::transfer;
  // The message names the last file, which is one too many.
  if (files.size() > (transfer ? 2u : 1u))
    fail("only " + std::string(transfer ? "two input files (--transfer IN OUT)" : "one input file") + ", please: '" +
         shown(files.back()) + "'");
  if (!files.empty()) o.input.path = files[0];
  // Two files get this far only with --transfer; the count check above has refused them in other
  // modes.
  if (files.size() == 2) o.transfer.output = files[1];
  // Comes before the checks on pairs, so an option that the mode does not take is reported as such
  // and not as a conflict with another.
  refuseUnused(o);
  if (!o.input.timeUnit.empty() && o.input.time.empty())
    fail("--time-unit says the unit of --time's column: give --time N|NAME too");
  // Needs the input names, so it must follow the assignments from files above.
  refuseClashes(o);
  // parsePositive refuses 0, so a sensitivity above 0 means that the option was given.
  if (!o.levels.calibrate.empty() && o.levels.sensitivity > 0)
    fail("--calibrate and --sensitivity both say what a unit of the samples is: give one of them");
  if (o.levels.calibrate == "-")
    fail("--calibrate reads a file of its own, not standard input");
  return o;
}
