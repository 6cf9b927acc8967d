// ondrel_spectrum: tones, spectra, PSDs and spectrograms of a recorded
// signal, on <ondrel/analysis.h>. Whole-signal results (tones, --csv, the
// spectrum plot) take one one-shot transform; --psd and --spectrogram stream
// the input through one plan in bounded memory, however long it is.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <ondrel/analysis.h>
#include <ondrel/spectrum.h>

#include "signal_input.h"
#include "svg_plots.h"
#include "tool_support.h"
#include "wisdom_cache.h"

#ifdef _WIN32
#include <io.h>
#define ondrel_stderr_is_terminal() (_isatty(_fileno(stderr)) != 0)
#else
#include <unistd.h>
#define ondrel_stderr_is_terminal() (isatty(STDERR_FILENO) != 0)
#endif

namespace {

constexpr double kMinRate = 1e-6, kMaxRate = 1e12;
constexpr std::size_t kMaxTop = 1000;
constexpr std::size_t kMaxSegment = 65536;
// Tones, --csv and the spectrum plot hold the whole signal and its
// transform: about 50 bytes a sample at the peak.
constexpr std::size_t kMaxWhole = std::size_t{1} << 24;
constexpr std::size_t kChunk = 65536;
// The spectrogram is drawn as an image at most this many columns and rows;
// longer inputs are merged down to between half of it and all of it.
constexpr std::size_t kMaxColumns = 1024, kMaxRows = 512;

const char* const kUsage =
    "usage: ondrel_spectrum [options] [FILE | -]\n"
    "\n"
    "Measures a sampled signal: its strongest tones (default), its amplitude\n"
    "spectrum (--csv), its power spectral density (--psd), plots of either\n"
    "(--svg) and a spectrogram (--spectrogram). FILE, or standard input for -\n"
    "or when no FILE is given, is one of:\n"
    "  text       numbers in columns separated by whitespace, ',' or ';'; lines\n"
    "             starting with # or ; are comments; a first line that is not\n"
    "             all numbers names the columns. Several columns need --column.\n"
    "  sox .dat   as 'sox in.wav out.dat' writes it: the rate from its header,\n"
    "             the time column skipped, --channel picks a channel\n"
    "  sound      WAV, FLAC, AIFF and whatever else libsndfile reads: the rate\n"
    "             from the file, integers scaled to -1..1, --channel picks one\n"
    "With no FILE and standard input a terminal, a built-in demo signal is\n"
    "analysed (2 s of 0.5 + 3 cos(2 pi 50 t) + sin(2 pi 120 t) at 1000 Hz).\n"
    "\n"
    "Input\n"
    "  --rate HZ         sampling rate, e.g. 48000, 44.1k, 2M (suffixes k, M, G;\n"
    "                    1e-06 to 1e+12). Default: the file's own rate, else 1\n"
    "                    (frequencies in cycles per sample); given for a file\n"
    "                    with a rate, it overrides that rate, with a note\n"
    "  --column N|NAME   the column of a text table, by number (from 1) or by\n"
    "                    the name in its header line (default: the only one)\n"
    "  --channel K       the channel of a sound file or sox .dat, from 1\n"
    "                    (default 1, and a note says which was used)\n"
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
    "  --svg FILE        plot the spectrum (with --psd the PSD) to FILE, the\n"
    "                    --top K tones or peaks marked and labelled\n"
    "  --db              the plot in dB (20 log10 amplitude, 10 log10 power)\n"
    "  --spectrogram FILE  an SVG of level (dB, colour) over time (s) and\n"
    "                    frequency (Hz), at most 1024 columns: longer inputs\n"
    "                    merge neighbouring segments (see --merge)\n"
    "\n"
    "Spectral options\n"
    "  --window NAME     boxcar, hann, hamming, blackman, blackmanharris,\n"
    "                    nuttall, flattop or bartlett, periodic (default hann);\n"
    "                    for --csv, --svg, --psd and --spectrogram. flattop\n"
    "                    reads a tone's amplitude within 0.01 dB anywhere;\n"
    "                    boxcar gives the plain 2/N spectrum\n"
    "  --segment L       segment length of --psd (default 4096, or the input's\n"
    "                    length if shorter) and --spectrogram (default 1024),\n"
    "                    2 to 65536\n"
    "  --overlap P       overlap of the segments in percent, 0 to below 100\n"
    "                    (default 50)\n"
    "  --scaling S       density (V^2/Hz, default) or spectrum (V^2), as scipy\n"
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
    "  ondrel_spectrum --column volts log.csv --csv       spectrum of one column\n"
    "  ondrel_spectrum --psd --segment 8192 noise.flac    Welch PSD, CSV\n"
    "  ondrel_spectrum --svg tones.svg --db --window flattop tones.wav\n"
    "  ondrel_spectrum --spectrogram sweep.svg sweep.wav\n"
    "\n"
    "Tones, --csv and --svg of the spectrum take the whole signal in one\n"
    "transform, up to 16777216 samples; --psd and --spectrogram stream any\n"
    "length in bounded memory. Notes go to standard error, or to stdout lines\n"
    "starting with #. Progress shows on standard error when it is a terminal.\n"
    "Exit status: 0 on success, 2 on bad options or input (nothing is printed\n"
    "or written then), 1 if a result is not finite or cannot be written.\n";

struct Options {
  InputOptions input;
  double rate = 0;  // 0: the input's own
  std::size_t top = 5;
  bool topGiven = false, csv = false, psd = false, db = false, meanMerge = false, wisdom = true;
  std::string svg, spectrogram, window = "hann";
  std::size_t segment = 0;  // 0: the mode's default
  double overlap = 50, range = 100, floor = 100;
  ondrel::scaling scaling = ondrel::scaling::density;
};

std::string quoted(const std::string& option, const std::string& want, const std::string& text) {
  return option + " wants " + want + ", not '" + shown(text) + "'";
}

double parseRate(const std::string& text) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  std::string suffix = end;
  const char* scales[][2] = {{"k", "1e3"}, {"M", "1e6"}, {"G", "1e9"}};
  for (auto& s : scales)
    if (suffix.compare(0, 1, s[0]) == 0) {
      v *= std::atof(s[1]);
      suffix.erase(0, 1);
      break;
    }
  if (suffix == "Hz") suffix.clear();
  if (!decimalText(text) || end == text.c_str() || !suffix.empty() || !(v >= kMinRate && v <= kMaxRate))
    fail(quoted("--rate", "a rate in Hz from 1e-06 to 1e+12 such as 48000, 44.1k or 2M", text));
  return v;
}

double parseNumber(const std::string& option, const std::string& text, double lo, double hi, bool hiOpen,
                   const std::string& want) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (!decimalText(text) || *end != '\0' || !(v >= lo && (hiOpen ? v < hi : v <= hi))) fail(quoted(option, want, text));
  return v;
}

// Digits only, so that no out-of-range double ever becomes an integer.
std::size_t parseCount(const std::string& option, const std::string& text, std::size_t lo, std::size_t hi) {
  const bool digits = !text.empty() && text.size() <= 9 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const std::size_t v = digits ? std::strtoul(text.c_str(), nullptr, 10) : 0;
  if (!digits || v < lo || v > hi)
    fail(quoted(option, "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi), text));
  return v;
}

std::string choice(const std::string& option, const std::string& text, std::initializer_list<const char*> known) {
  std::string list;
  for (const char* k : known) {
    if (text == k) return text;
    list += std::string(list.empty() ? "" : " or ") + k;
  }
  fail(quoted(option, list, text));
}

// Two names of one file ("a.svg", "./a.svg", a link), whether it exists yet
// or not.
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const auto ca = std::filesystem::weakly_canonical(a, ea), cb = std::filesystem::weakly_canonical(b, eb);
  return a == b || (!ea && !eb && ca == cb);
}

Options parseOptions(int argc, char** argv) {
  Options o;
  bool haveInput = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(arg + " needs a value");
      return argv[++i];
    };
    auto file = [&] {
      const std::string v = value();
      if (v.empty()) fail(arg + " needs a file name");
      return v;
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (arg == "--rate") {
      o.rate = parseRate(value());
    } else if (arg == "--top") {
      o.top = parseCount(arg, value(), 1, kMaxTop);
      o.topGiven = true;
    } else if (arg == "--column") {
      o.input.column = value();
      if (o.input.column.empty()) fail("--column needs a number or a name");
    } else if (arg == "--channel") {
      o.input.channel = parseCount(arg, value(), 1, 4096);
    } else if (arg == "--segment") {
      o.segment = parseCount(arg, value(), 2, kMaxSegment);
    } else if (arg == "--overlap") {
      o.overlap = parseNumber(arg, value(), 0, 100, true, "a percentage from 0 to below 100");
    } else if (arg == "--floor") {
      o.floor = parseNumber(arg, value(), 0, 400, false, "dB from 0 to 400");
    } else if (arg == "--range") {
      o.range = parseNumber(arg, value(), 10, 300, false, "dB from 10 to 300");
    } else if (arg == "--window") {
      o.window = value();
      try {
        ondrel::windows::by_name(o.window, 8);
      } catch (const ondrel::error& e) {
        fail(std::string("--window: ") + e.what());
      }
    } else if (arg == "--scaling") {
      o.scaling = choice(arg, value(), {"density", "spectrum"}) == "density" ? ondrel::scaling::density
                                                                            : ondrel::scaling::spectrum;
    } else if (arg == "--merge") {
      o.meanMerge = choice(arg, value(), {"max", "mean"}) == "mean";
    } else if (arg == "--csv") {
      o.csv = true;
    } else if (arg == "--psd") {
      o.psd = true;
    } else if (arg == "--db") {
      o.db = true;
    } else if (arg == "--no-wisdom") {
      o.wisdom = false;
    } else if (arg == "--svg") {
      o.svg = file();
    } else if (arg == "--spectrogram") {
      o.spectrogram = file();
    } else if (arg.size() > 1 && arg[0] == '-') {
      fail("unknown option '" + shown(arg) + "' (try --help)");
    } else if (haveInput) {
      fail("only one input file, please: '" + shown(arg) + "'");
    } else {
      o.input.path = arg;
      haveInput = true;
    }
  }
  if (o.csv && o.psd) fail("--csv and --psd both print to stdout: choose one");
  if (!o.svg.empty() && sameFile(o.svg, o.spectrogram)) fail("--svg and --spectrogram name the same file");
  for (const std::string* out : {&o.svg, &o.spectrogram})
    if (!out->empty() && !o.input.path.empty() && o.input.path != "-" && sameFile(*out, o.input.path))
      fail("'" + shown(*out, 200) + "' is the input: the plot would overwrite it");
  return o;
}

// Shown on stderr once a run has taken a second, and only on a terminal.
class Progress {
 public:
  explicit Progress(std::uint64_t expected) : expected_(expected), on_(ondrel_stderr_is_terminal()) {}
  void update(std::uint64_t done) {
    if (!on_) return;
    const auto now = Clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    if (expected_)
      std::fprintf(stderr, "\rondrel_spectrum: %3.0f%% of %.4g M samples ", 100.0 * double(done) / double(expected_),
                   double(expected_) / 1e6);
    else
      std::fprintf(stderr, "\rondrel_spectrum: %.4g M samples read ", double(done) / 1e6);
    shown_ = true;
  }
  ~Progress() {
    if (shown_) std::fprintf(stderr, "\r%50s\r", "");
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::uint64_t expected_;
  bool on_, shown_ = false;
  Clock::time_point start_ = Clock::now(), last_ = start_;
};

// A sample reader over the built-in demo signal.
class DemoSignal : public SampleReader {
 public:
  explicit DemoSignal(double rate) : count_(static_cast<std::size_t>(std::round(2 * rate))), rate_(rate) {
    if (count_ < 16 || count_ > kMaxWhole)
      fail("the built-in 2 s demo signal needs a --rate from 8 to " + std::to_string(kMaxWhole / 2) + " Hz, not " +
           number(rate));
    name = "the built-in demo signal";
    this->rate = rate;
    expected = count_;
  }
  std::size_t read(double* out, std::size_t max) override {
    const double pi = std::acos(-1.0);
    std::size_t n = 0;
    for (; n < max && at_ < count_; ++n, ++at_) {
      const double t = double(at_) / rate_;
      out[n] = 0.5 + 3 * std::cos(2 * pi * 50 * t) + std::sin(2 * pi * 120 * t);
    }
    return n;
  }

 private:
  std::size_t count_, at_ = 0;
  double rate_;
};

// Spectrogram columns merged, by max or mean power, into at most
// kMaxColumns columns of at most kMaxRows rows, whatever the input's length:
// when one more column would be too many, neighbours are merged in pairs.
class MergedSpectrogram {
 public:
  MergedSpectrogram(std::size_t bins, bool mean)
      : mean_(mean), rowBins_((bins + kMaxRows - 1) / kMaxRows), rows_((bins + rowBins_ - 1) / rowBins_) {}

  void add(double time, const std::vector<double>& power) {
    if (segments_++ == 0) firstTime_ = time;
    if (columns_.empty() || counts_.back() == span_) {
      if (columns_.size() == kMaxColumns) halve();
      if (columns_.empty() || counts_.back() == span_) {
        columns_.emplace_back(rows_, mean_ ? 0.0 : -HUGE_VAL);
        counts_.push_back(0);
      }
    }
    std::vector<double>& c = columns_.back();
    for (std::size_t k = 0; k < power.size(); ++k) {
      finite_ = finite_ && std::isfinite(power[k]);
      double& cell = c[k / rowBins_];
      cell = mean_ ? cell + power[k] : std::max(cell, power[k]);
    }
    ++counts_.back();
  }
  std::size_t segments() const { return segments_; }
  bool finite() const { return finite_; }

  HeatMap map(double hop, double binHz, std::size_t bins) const {
    HeatMap m;
    m.columns = columns_.size();
    m.rows = rows_;
    m.db.resize(m.columns * m.rows);
    double top = -HUGE_VAL;
    for (std::size_t c = 0; c < m.columns; ++c)
      for (std::size_t r = 0; r < m.rows; ++r) {
        const std::size_t inRow = std::min(bins, (r + 1) * rowBins_) - r * rowBins_;
        const double p = mean_ ? columns_[c][r] / double(counts_[c] * inRow) : columns_[c][r];
        const double db = p > 0 ? 10 * std::log10(p) : -HUGE_VAL;
        m.db[r * m.columns + c] = db;
        top = std::max(top, db);
      }
    m.top = std::isfinite(top) ? std::ceil(top) : 0;
    m.x0 = firstTime_ - hop / 2;
    m.x1 = firstTime_ + hop * (double(m.columns * span_) - 0.5);
    m.y0 = 0;
    m.y1 = binHz * double(bins - 1);
    m.subtitle = span_ == 1 ? "one column per segment"
                            : "each column the " + std::string(mean_ ? "mean" : "maximum") + " power of " +
                                  std::to_string(span_) + " segments";
    if (rowBins_ > 1)
      m.subtitle += ", each row the " + std::string(mean_ ? "mean" : "maximum") + " of " + std::to_string(rowBins_) +
                    " bins";
    return m;
  }

 private:
  void halve() {
    for (std::size_t c = 0; c < columns_.size() / 2; ++c) {
      const auto& a = columns_[2 * c];
      const auto& b = columns_[2 * c + 1];
      std::vector<double> m(rows_);
      for (std::size_t r = 0; r < rows_; ++r) m[r] = mean_ ? a[r] + b[r] : std::max(a[r], b[r]);
      counts_[c] = counts_[2 * c] + counts_[2 * c + 1];
      columns_[c] = std::move(m);
    }
    columns_.resize(columns_.size() / 2);
    counts_.resize(columns_.size());
    span_ *= 2;
  }

  bool mean_, finite_ = true;
  std::size_t rowBins_, rows_, span_ = 1, segments_ = 0;
  double firstTime_ = 0;
  std::vector<std::vector<double>> columns_;
  std::vector<std::size_t> counts_;
};

std::string describe(std::uint64_t samples, double rate) {
  return std::to_string(samples) + " samples at " + number(rate, 9) + " Hz (" + number(double(samples) / rate, 6) +
         " s)";
}

void requireFinite(const std::vector<double>& v, const char* what) {
  if (!std::all_of(v.begin(), v.end(), [](double a) { return std::isfinite(a); }))
    throw ResultError{std::string(what) + " is not finite: the samples are too large for double precision"};
}

// Tones find nothing in a spectrum that overflowed, and would report the
// signal as constant: a transform's sums reach n times the largest sample.
void requireTransformable(const std::vector<double>& x) {
  double peak = 0;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  if (!std::isfinite(peak * double(x.size()) * 4))
    throw ResultError{"the spectrum is not finite: the samples are too large for double precision"};
}

std::string hz(double f) { return number(f, 6) + " Hz"; }

// The window as the options name it, for a segment or the whole signal.
std::vector<double> window(const Options& o, std::size_t n) { return ondrel::windows::by_name(o.window, n); }

int run(const Options& o) {
  std::unique_ptr<SampleReader> in;
  if (o.input.path.empty() && stdinIsTerminal()) {
    std::fprintf(stderr,
                 "ondrel_spectrum: no FILE given and standard input is a terminal: analysing the built-in demo "
                 "signal (--help for how to give it yours)\n");
    in = std::make_unique<DemoSignal>(o.rate > 0 ? o.rate : 1000);
  } else {
    in = openInput(o.input);
  }
  double rate = in->rate > 0 ? in->rate : 1;
  if (o.rate > 0) {
    if (in->rate > 0 && o.rate != in->rate)
      std::fprintf(stderr, "ondrel_spectrum: --rate %s overrides the %s Hz of %s\n", number(o.rate, 9).c_str(),
                   number(in->rate, 9).c_str(), shown(in->name, 200).c_str());
    rate = o.rate;
  }
  if (!in->note.empty()) std::fprintf(stderr, "ondrel_spectrum: %s: %s\n", shown(in->name, 200).c_str(), in->note.c_str());

  const bool tonesOut = !o.csv && !o.psd && (o.spectrogram.empty() || o.topGiven);
  const bool whole = tonesOut || o.csv || (!o.svg.empty() && !o.psd);
  if (whole && in->expected > kMaxWhole)
    fail(in->name + ": " + std::to_string(in->expected) + " samples; tones, --csv and --svg take the whole signal "
         "in one transform, at most " + std::to_string(kMaxWhole) + " samples (--psd and --spectrogram stream any length)");
  // Whether --psd may shrink its segment to a short input is known only
  // once 4096 samples have come or the input has ended: they wait here.
  const std::size_t psdDefault = 4096;
  std::vector<double> signal, held;
  std::unique_ptr<ondrel::Welch> welch;
  std::unique_ptr<ondrel::Spectrogram> spectrogram;
  std::unique_ptr<MergedSpectrogram> merged;
  const std::size_t spectrogramSegment = o.segment ? o.segment : 1024;
  auto overlapOf = [&](std::size_t length) {
    return std::min(length - 1, static_cast<std::size_t>(std::floor(double(length) * o.overlap / 100)));
  };
  std::size_t psdSegment = 0;
  auto startWelch = [&](std::size_t length) {
    ondrel::welch_options w;
    w.window = window(o, length);
    w.overlap = overlapOf(length);
    w.scaling = o.scaling;
    psdSegment = length;
    welch = std::make_unique<ondrel::Welch>(rate, w);
    welch->push(held);
    held.clear();
    held.shrink_to_fit();
  };
  if (!o.spectrogram.empty()) {
    ondrel::spectrogram_options s;
    s.window = window(o, spectrogramSegment);
    s.overlap = overlapOf(spectrogramSegment);
    s.scaling = ondrel::scaling::density;
    spectrogram = std::make_unique<ondrel::Spectrogram>(rate, s);
    merged = std::make_unique<MergedSpectrogram>(spectrogram->frequencies().size(), o.meanMerge);
  }
  if (o.psd && o.segment) startWelch(o.segment);

  std::uint64_t total = 0;
  {
    Progress progress(in->expected);
    std::vector<double> chunk(kChunk);
    for (std::size_t n; (n = in->read(chunk.data(), chunk.size())) > 0;) {
      total += n;
      if (whole) {
        if (signal.size() + n > kMaxWhole)
          fail(in->name + ": more than " + std::to_string(kMaxWhole) + " samples; tones, --csv and --svg take the "
               "whole signal in one transform (--psd and --spectrogram stream any length)");
        signal.insert(signal.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
      }
      if (o.psd && !welch) {
        held.insert(held.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        if (held.size() >= psdDefault) startWelch(psdDefault);
      } else if (welch) {
        welch->push(chunk.data(), n);
      }
      if (spectrogram)
        spectrogram->push(chunk.data(), n, [&](double t, const std::vector<double>& p) { merged->add(t, p); });
      progress.update(total);
    }
  }
  if (total == 0) fail(in->name + ": no samples");
  if (o.psd && !welch) startWelch(held.size());
  if (welch && total < psdSegment)
    fail("--segment " + std::to_string(psdSegment) + " is longer than the input (" + std::to_string(total) +
         " samples)");
  if (spectrogram && total < spectrogramSegment)
    fail("--segment " + std::to_string(spectrogramSegment) + " for --spectrogram is longer than the input (" +
         std::to_string(total) + " samples)");
  std::fprintf(stderr, "ondrel_spectrum: %s: %s\n", shown(in->name, 200).c_str(), describe(total, rate).c_str());

  // Everything is read: now the results, printed and written only whole.
  std::vector<ondrel::tone> tones;
  std::size_t belowFloor = 0;
  if (tonesOut || (!o.svg.empty() && !o.psd)) {
    requireTransformable(signal);
    tones = ondrel::tones(signal, rate, o.top);
    const auto weak = std::find_if(tones.begin(), tones.end(), [&](const ondrel::tone& t) {
      return 20 * std::log10(t.amplitude / tones[0].amplitude) < -o.floor;
    });
    belowFloor = static_cast<std::size_t>(tones.end() - weak);
    tones.erase(weak, tones.end());
  }
  std::vector<double> amplitude, hzOf;
  if (o.csv || (!o.svg.empty() && !o.psd)) {
    amplitude = ondrel::amplitude_spectrum(signal, window(o, signal.size()));
    requireFinite(amplitude, "the spectrum");
    hzOf = ondrel::frequencies(signal.size(), rate);
  }
  ondrel::power_spectrum psd;
  if (welch) {
    psd = welch->result();
    requireFinite(psd.power, "the PSD");
  }
  if (merged && !merged->finite())
    throw ResultError{"the spectrogram is not finite: the samples are too large for double precision"};

  if (tonesOut) {
    std::printf("# the %zu strongest tones of %s, periodic Hann, interpolated\n", o.top,
                describe(total, rate).c_str());
    std::printf("# frequency_hz amplitude level_db\n");
    for (const ondrel::tone& t : tones) {
      if (!std::isfinite(t.amplitude) || !std::isfinite(t.frequency))
        throw ResultError{"a tone is not finite: the samples are too large for double precision"};
      const double level = 20 * std::log10(t.amplitude / tones[0].amplitude);
      std::printf("%.10g %.10g %.2f\n", t.frequency, t.amplitude, level > -0.005 ? 0.0 : level);
    }
    if (tones.empty()) std::printf("# no tones: the signal is constant or shorter than 4 samples\n");
    if (belowFloor)
      std::printf("# %zu more below the floor, %s dB under the strongest (--floor)\n", belowFloor,
                  number(o.floor).c_str());
  }
  if (o.csv) {
    std::printf("frequency_hz,amplitude\n");
    for (std::size_t k = 0; k < amplitude.size(); ++k) std::printf("%.17g,%.17g\n", hzOf[k], amplitude[k]);
  }
  if (o.psd) {
    std::fprintf(stderr, "ondrel_spectrum: Welch PSD: %zu segments of %zu samples, %s window, %zu overlap, %s\n",
                 psd.segments, psdSegment, o.window.c_str(), overlapOf(psdSegment),
                 o.scaling == ondrel::scaling::density ? "V^2/Hz" : "V^2");
    std::printf("frequency_hz,power\n");
    for (std::size_t k = 0; k < psd.power.size(); ++k)
      std::printf("%.17g,%.17g\n", psd.frequencies[k], psd.power[k]);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw ResultError{"cannot write the output"};

  if (!o.svg.empty()) {
    LinePlot p;
    const std::string level = o.psd ? (o.scaling == ondrel::scaling::density ? "PSD" : "Power spectrum")
                                    : "Amplitude spectrum";
    p.title = level + " of " + in->name;
    p.db = o.db;
    if (o.psd) {
      p.x = psd.frequencies;
      p.y = psd.power;
      p.subtitle = "Welch, " + std::to_string(psd.segments) + " segments of " + std::to_string(psdSegment) +
                   ", " + o.window + " window, " + number(rate, 9) + " Hz";
      p.yLabel = o.scaling == ondrel::scaling::density ? (o.db ? "PSD (dB re 1/Hz)" : "PSD (1/Hz)")
                                                       : (o.db ? "Power (dB re 1)" : "Power");
      // The strongest peaks stand in for tones, which need the whole signal.
      std::vector<std::size_t> peaks = ondrel::find_peaks(psd.power, 0, 3);
      std::sort(peaks.begin(), peaks.end(), [&](std::size_t a, std::size_t b) { return psd.power[a] > psd.power[b]; });
      if (peaks.size() > o.top) peaks.resize(o.top);
      for (std::size_t k : peaks) p.markers.push_back({psd.frequencies[k], psd.power[k], hz(psd.frequencies[k])});
    } else {
      p.x = hzOf;
      p.y = amplitude;
      p.subtitle = std::to_string(signal.size()) + " samples at " + number(rate, 9) + " Hz, " + o.window + " window";
      p.yLabel = o.db ? "Amplitude (dB re 1)" : "Amplitude";
      const double binHz = rate / double(signal.size());
      for (const ondrel::tone& t : tones) {
        // On the curve's top near the tone, where the eye looks for it.
        const auto k = static_cast<std::size_t>(std::lround(t.frequency / binHz));
        double y = 0;
        for (std::size_t j = k ? k - 1 : 0; j <= k + 1 && j < amplitude.size(); ++j) y = std::max(y, amplitude[j]);
        p.markers.push_back({t.frequency, y, hz(t.frequency)});
      }
    }
    if (o.db) {
      const double per = o.psd ? 10 : 20;
      for (double& y : p.y) y = per * std::log10(y);
      for (Marker& m : p.markers) m.y = per * std::log10(m.y);
    }
    writeLinePlot(o.svg, p);
  }
  if (spectrogram) {
    const double hop = double(spectrogramSegment - overlapOf(spectrogramSegment)) / rate;
    HeatMap m = merged->map(hop, rate / double(spectrogramSegment), spectrogram->frequencies().size());
    m.range = o.range;
    m.title = "Spectrogram of " + in->name;
    m.subtitle = std::to_string(merged->segments()) + " segments of " + std::to_string(spectrogramSegment) + ", " +
                 o.window + " window, " + number(o.overlap) + " % overlap; " + m.subtitle;
    m.scaleLabel = "PSD (dB re 1/Hz)";
    writeHeatMap(o.spectrogram, m);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options o = parseOptions(argc, argv);
    WisdomCache wisdom(o.wisdom);
    const int status = run(o);
    wisdom.save();
    return status;
  } catch (const InputError& e) {
    std::fprintf(stderr, "ondrel_spectrum: %s\n", e.message.c_str());
    return 2;
  } catch (const ondrel::error& e) {
    // Parameters the layer refuses, such as a window longer than the input.
    std::fprintf(stderr, "ondrel_spectrum: %s\n", e.what());
    return 2;
  } catch (const ResultError& e) {
    std::fprintf(stderr, "ondrel_spectrum: %s\n", e.message.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ondrel_spectrum: %s\n", e.what());
    return 1;
  }
}
