// ondrel_spectrum: the strongest frequencies of a sampled signal, their
// amplitudes and phases, a plot of the spectrum, and how exactly the samples
// come back from it. Written on <ondrel/spectrum.h>, the way a user would:
// one-shots for one transform, a ForwardPlan for many of one size.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <ondrel/spectrum.h>

namespace {

constexpr double kMinRate = 1e-6, kMaxRate = 1e12;
constexpr std::size_t kMaxTop = 1000;
constexpr std::size_t kMaxSamples = std::size_t{1} << 26;
constexpr std::size_t kMaxSegment = 65536;
// Longer than any number written out in full (a subnormal has 767 digits).
constexpr std::size_t kMaxToken = 1024;
constexpr std::size_t kMaxBuiltIn = std::size_t{1} << 23;
// Bins this far under the strongest one are rounding noise of the transform.
constexpr double kNoise = 1e-9;
// Lowest level the dB plot shows.
constexpr double kFloorDb = -200;

const char* const kUsage =
    "usage: ondrel_spectrum [options] [FILE | -]\n"
    "\n"
    "Prints the strongest bins of the single-sided spectrum of a real signal\n"
    "(frequency, amplitude, phase) and the worst error of a round trip back to\n"
    "the samples. Input is FILE, or standard input for '-' or when no FILE is\n"
    "given and standard input is a pipe or a file. Otherwise (a terminal,\n"
    "/dev/null) it analyses a built-in signal: 2 s of\n"
    "0.5 + 3 cos(2 pi 50 t) + sin(2 pi 120 t) at the sampling rate.\n"
    "\n"
    "  FILE         whitespace-separated samples, at most 67108864\n"
    "  --rate HZ    sampling rate in Hz, 1e-06 to 1e+12 (default 1000); the\n"
    "               built-in signal needs 1 to 4194304\n"
    "  --top K      how many of the strongest bins to list, 1 to 1000 (default 5).\n"
    "               Bins weaker than 1e-09 of the strongest are rounding noise,\n"
    "               with meaningless phases: they are never listed, and a line\n"
    "               says how many were left out for that reason\n"
    "  --segment L  average the amplitude spectra of the consecutive L-sample\n"
    "               segments (2 to 65536; leftover samples are dropped), through\n"
    "               one reusable forward plan: less noise, bins rate/L apart,\n"
    "               no phase and no round trip\n"
    "  --db         amplitudes as dB relative to the strongest bin, in the list\n"
    "               and the plot (which goes down to -200 dB)\n"
    "  --csv        print every bin as CSV instead: bin, frequency, real,\n"
    "               imaginary, amplitude, phase in degrees (bin, frequency and\n"
    "               amplitude with --segment); --db does not change it\n"
    "  --svg FILE   also write an SVG plot of the spectrum: each bin a stem (the\n"
    "               strongest one per pixel column), the listed bins marked\n"
    "  --help       show this text\n"
    "\n"
    "Amplitudes follow the library's 2/N convention: a cosine of amplitude A\n"
    "shows as A, and the 0 Hz bin shows twice the signal's mean.\n"
    "Exit status: 0 on success, 1 if the spectrum is not finite (samples too\n"
    "large for double precision), 2 on bad options or input.\n";

struct Options {
  std::string input;  // empty: standard input if it has data, else the built-in signal
  double rate = 1000.0;
  std::size_t top = 5;
  std::size_t segment = 0;  // 0: the whole signal in one transform
  bool db = false;
  bool csv = false;
  std::string svg;
};

// Bad options or input: exit status 2.
struct UsageError {
  std::string message;
};
// A result that cannot be shown: exit status 1.
struct ResultError {
  std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw UsageError{message}; }

// Text from the input, made safe for a one-line message.
std::string shown(const std::string& text, std::size_t limit = 32) {
  std::string out;
  for (char c : text.substr(0, limit)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  return text.size() > limit ? out + "..." : out;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

double parseRate(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(v >= kMinRate && v <= kMaxRate))
    fail("--rate wants a number from " + number(kMinRate) + " to " + number(kMaxRate) +
         ", not '" + shown(text) + "'");
  return v;
}

// Digits only, so that no out-of-range double ever becomes an integer.
std::size_t parseCount(const std::string& option, const std::string& text, std::size_t lo,
                       std::size_t hi) {
  const bool digits = !text.empty() && text.size() <= 9 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const std::size_t v = digits ? std::stoul(text) : 0;
  if (!digits || v < lo || v > hi)
    fail(option + " wants a whole number from " + std::to_string(lo) + " to " +
         std::to_string(hi) + ", not '" + shown(text) + "'");
  return v;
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
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (arg == "--rate") {
      o.rate = parseRate(value());
    } else if (arg == "--top") {
      o.top = parseCount(arg, value(), 1, kMaxTop);
    } else if (arg == "--segment") {
      o.segment = parseCount(arg, value(), 2, kMaxSegment);
    } else if (arg == "--db") {
      o.db = true;
    } else if (arg == "--csv") {
      o.csv = true;
    } else if (arg == "--svg") {
      o.svg = value();
      if (o.svg.empty()) fail("--svg needs a file name");
    } else if (arg.size() > 1 && arg[0] == '-') {
      fail("unknown option '" + shown(arg) + "' (try --help)");
    } else if (haveInput) {
      fail("only one input file, please: '" + shown(arg) + "'");
    } else {
      o.input = arg;
      haveInput = true;
    }
  }
  return o;
}

// A pipe or a redirected file carries samples; a terminal or /dev/null does not.
bool stdinHasData() {
#ifdef _WIN32
  struct _stat st;
  if (_fstat(_fileno(stdin), &st) != 0) return false;
  const int type = st.st_mode & _S_IFMT;
  return type == _S_IFIFO || type == _S_IFREG;
#else
  struct stat st;
  if (fstat(STDIN_FILENO, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode);
#endif
}

// Token by token rather than line by line, with a cap on a token's length:
// input without whitespace (binary, or an endless pipe of one character)
// must fail early, not grow one line until memory runs out.
std::vector<double> readSamples(std::istream& in, const std::string& name) {
  std::vector<double> samples;
  std::string token;
  std::size_t lineNo = 1;
  auto notANumber = [&] {
    fail(name + ":" + std::to_string(lineNo) + ": not a finite number: '" + shown(token) + "'");
  };
  auto take = [&] {
    char* end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    // The whole token, so that a NUL inside binary input ends no number early.
    if (end != token.c_str() + token.size() || !std::isfinite(v)) notANumber();
    if (samples.size() == kMaxSamples)
      fail(name + ": more than " + std::to_string(kMaxSamples) + " samples");
    samples.push_back(v);
    token.clear();
  };
  std::streambuf& buffer = *in.rdbuf();
  for (int c = buffer.sbumpc(); c != std::char_traits<char>::eof(); c = buffer.sbumpc()) {
    if (std::isspace(c)) {
      if (!token.empty()) take();
      if (c == '\n') ++lineNo;
    } else if (token.size() == kMaxToken) {
      notANumber();
    } else {
      token += static_cast<char>(c);
    }
  }
  if (!token.empty()) take();
  if (samples.empty())
    fail(name + ":" + std::to_string(lineNo) + ": no samples before the end of input");
  return samples;
}

std::vector<double> builtInSignal(double rate) {
  const double count = std::round(2 * rate);
  if (!(count >= 2 && count <= static_cast<double>(kMaxBuiltIn)))
    fail("--rate: the built-in 2 s signal needs a rate from 1 to " +
         std::to_string(kMaxBuiltIn / 2) + " Hz, not " + number(rate));
  const double pi = std::acos(-1.0);
  std::vector<double> x(static_cast<std::size_t>(count));
  for (std::size_t j = 0; j < x.size(); ++j) {
    const double t = static_cast<double>(j) / rate;
    x[j] = 0.5 + 3 * std::cos(2 * pi * 50 * t) + std::sin(2 * pi * 120 * t);
  }
  return x;
}

struct Signal {
  std::vector<double> samples;
  std::string name;
};

Signal readInput(const Options& o) {
  if (o.input == "-" || (o.input.empty() && stdinHasData()))
    return {readSamples(std::cin, "<stdin>"), "<stdin>"};
  if (o.input.empty()) return {builtInSignal(o.rate), "the built-in signal"};
  std::ifstream file(o.input, std::ios::binary);
  if (!file) fail("cannot open '" + shown(o.input) + "'");
  return {readSamples(file, o.input), o.input};
}

struct Analysis {
  std::size_t length = 0;    // samples per transform
  std::size_t segments = 0;  // 0: the whole signal, with phases and a round trip
  std::vector<double> frequency, amplitude;
  std::vector<std::complex<double>> bins;  // only for the whole signal
  double worstRoundTrip = 0;
};

double largest(const std::vector<double>& v) {
  double m = 0;
  for (double a : v) m = std::max(m, std::fabs(a));
  return m;
}

void requireFinite(const std::vector<double>& v, const std::vector<double>& samples,
                   const char* what) {
  if (!std::all_of(v.begin(), v.end(), [](double a) { return std::isfinite(a); }))
    throw ResultError{std::string(what) + " is not finite: samples up to " +
                      number(largest(samples)) + " are too large for double precision"};
}

Analysis analyse(const std::vector<double>& x, const Options& o) {
  Analysis a;
  if (o.segment == 0) {
    // One transform: the one-shots, which plan with FFTW_ESTIMATE, are the
    // quick way. A plan's FFTW_MEASURE would take far longer than the
    // transform itself on a long signal.
    a.length = x.size();
    a.bins = ondrel::spectrum(x);
    for (const auto& b : a.bins) a.amplitude.push_back(std::abs(b));
    requireFinite(a.amplitude, x, "the spectrum");
    const std::vector<double> back = ondrel::samples(a.bins, x.size());
    for (std::size_t j = 0; j < x.size(); ++j)
      a.worstRoundTrip = std::max(a.worstRoundTrip, std::fabs(back[j] - x[j]));
    requireFinite({a.worstRoundTrip}, x, "the round trip");
  } else {
    // Many transforms of one size: one plan, run on every segment.
    if (x.size() < o.segment)
      fail("--segment " + std::to_string(o.segment) + " is longer than the " +
           std::to_string(x.size()) + " samples");
    a.length = o.segment;
    a.segments = x.size() / o.segment;
    ondrel::ForwardPlan plan(o.segment);
    std::vector<double> block(o.segment);
    std::vector<std::complex<double>> s;
    a.amplitude.assign(ondrel::bins(o.segment), 0.0);
    for (std::size_t i = 0; i < a.segments; ++i) {
      std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(i * o.segment), o.segment,
                  block.begin());
      plan.execute(block, s);
      // A running mean, which cannot overflow where a sum could.
      for (std::size_t k = 0; k < s.size(); ++k)
        a.amplitude[k] += (std::abs(s[k]) - a.amplitude[k]) / static_cast<double>(i + 1);
    }
    requireFinite(a.amplitude, x, "the spectrum");
  }
  a.frequency = ondrel::frequencies(a.length, o.rate);
  return a;
}

// In (-180, 180]; rounding noise around 0 shows as 0.
double degrees(std::complex<double> b) {
  const double d = std::arg(b) * 180.0 / std::acos(-1.0);
  return std::abs(d) < 5e-3 ? 0.0 : d <= -180.0 ? 180.0 : d;
}

double peakOf(const Analysis& a) { return largest(a.amplitude); }

// dB relative to the strongest bin; -inf for a silent bin.
double level(double amplitude, double peak) {
  return peak > 0 ? 20 * std::log10(amplitude / peak) : -INFINITY;
}

// The strongest bins, strongest first, at most `top`, none at rounding level.
std::vector<std::size_t> strongest(const Analysis& a, std::size_t top, std::size_t& noisy) {
  std::vector<std::size_t> order(a.amplitude.size());
  std::iota(order.begin(), order.end(), 0);
  const std::size_t k = std::min(top, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                    [&](std::size_t i, std::size_t j) { return a.amplitude[i] > a.amplitude[j]; });
  order.resize(k);
  const double floor = kNoise * peakOf(a);
  const auto quiet = std::find_if(order.begin(), order.end(),
                                  [&](std::size_t b) { return !(a.amplitude[b] > floor); });
  noisy = static_cast<std::size_t>(order.end() - quiet);
  order.erase(quiet, order.end());
  return order;
}

void printTable(const Analysis& a, const std::vector<std::size_t>& peaks, std::size_t noisy,
                const Options& o) {
  const double binHz = o.rate / static_cast<double>(a.length);
  if (a.segments == 0)
    std::printf("%zu samples at %g Hz: %zu bins, %g Hz apart\n", a.length, o.rate,
                a.amplitude.size(), binHz);
  else
    std::printf("%zu segments of %zu samples at %g Hz, amplitudes averaged: %zu bins, %g Hz apart\n",
                a.segments, a.length, o.rate, a.amplitude.size(), binHz);
  const char* value = o.db ? "level (dB)" : "amplitude";
  if (a.segments == 0)
    std::printf("%12s %12s %12s\n", "freq (Hz)", value, "phase (deg)");
  else
    std::printf("%12s %12s\n", "freq (Hz)", value);
  const double peak = peakOf(a);
  for (std::size_t b : peaks) {
    const double shownValue = o.db ? level(a.amplitude[b], peak) : a.amplitude[b];
    if (a.segments == 0)
      std::printf("%12.6g %12.6g %12.4g\n", a.frequency[b], shownValue, degrees(a.bins[b]));
    else
      std::printf("%12.6g %12.6g\n", a.frequency[b], shownValue);
  }
  if (peak == 0)
    std::printf("(every bin is 0)\n");
  else if (noisy > 0)
    std::printf("(%zu more not listed: weaker than %g of the strongest, rounding noise)\n", noisy,
                kNoise);
  if (a.segments == 0)
    std::printf("worst round-trip error: %.3g\n", a.worstRoundTrip);
}

void printCsv(const Analysis& a) {
  if (a.segments == 0) {
    std::printf("bin,frequency_hz,real,imag,amplitude,phase_deg\n");
    for (std::size_t k = 0; k < a.bins.size(); ++k)
      std::printf("%zu,%.9g,%.9g,%.9g,%.9g,%.6g\n", k, a.frequency[k], a.bins[k].real(),
                  a.bins[k].imag(), a.amplitude[k], degrees(a.bins[k]));
  } else {
    std::printf("bin,frequency_hz,amplitude\n");
    for (std::size_t k = 0; k < a.amplitude.size(); ++k)
      std::printf("%zu,%.9g,%.9g\n", k, a.frequency[k], a.amplitude[k]);
  }
}

// At most a dozen ticks from lo to hi, at 1, 2 or 5 times a power of ten;
// just the two ends where no such step exists in double precision.
std::vector<double> ticks(double lo, double hi) {
  const double raw = (hi - lo) / 5;
  std::vector<double> out;
  if (raw > 0 && std::isfinite(raw)) {
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * p;
    for (double m : {5.0, 2.0, 1.0})
      if (m * p >= raw) step = m * p;
    const double first = std::ceil(lo / step) * step;
    if (step > 0 && std::isfinite(first) && (hi - first) / step < 12)
      for (int i = 0; i < 14 && first + i * step <= hi + step * 1e-9; ++i)
        out.push_back(first + i * step);
  }
  if (out.empty()) out = {lo, hi};
  return out;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : shown(text, 80)) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Bounded in size and time whatever the numbers: every value is finite by
// now, amplitudes are drawn as fractions of the strongest, at most one stem
// per pixel column and a dozen ticks per axis.
void writeSvg(const std::string& path, const Analysis& a, const std::vector<std::size_t>& peaks,
              const std::string& inputName, const Options& o) {
  const double w = 800, h = 420, left = 80, right = 24, top = 44, bottom = 56, pad = 8;
  const double plotW = w - left - right, plotH = h - top - bottom;
  const double fMax = a.frequency.back() > 0 ? a.frequency.back() : 1.0;
  const double peak = peakOf(a);
  // The value axis: a fraction of the strongest bin, or dB from 0 down.
  double lo = 0, hi = 1.05;
  if (o.db) {
    double quietest = 0;
    for (double v : a.amplitude)
      if (v > 0) quietest = std::min(quietest, level(v, peak));
    hi = 0;
    lo = std::max(kFloorDb, std::min(-20.0, 20 * std::floor(quietest / 20)));
  }
  auto value = [&](double amplitude) {
    if (o.db) return std::max(lo, level(amplitude, peak));
    return peak > 0 ? amplitude / peak : 0.0;
  };
  auto px = [&](double f) { return left + pad + (plotW - 2 * pad) * (f / fMax); };
  auto py = [&](double v) { return top + plotH * (hi - v) / (hi - lo); };

  std::ostringstream out;
  out.precision(6);
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << w << "\" height=\"" << h
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << w / 2 << "\" y=\"20\" text-anchor=\"middle\" font-size=\"14\">"
      << (o.db ? "Level" : "Amplitude") << " spectrum of " << escaped(inputName) << "</text>\n"
      << "<text x=\"" << w / 2 << "\" y=\"36\" text-anchor=\"middle\">";
  if (a.segments == 0)
    out << "N = " << a.length << " samples at " << number(o.rate) << " Hz";
  else
    out << a.segments << " segments of N = " << a.length << " samples at " << number(o.rate)
        << " Hz, amplitudes averaged";
  out << "</text>\n";
  for (double f : ticks(0, a.frequency.back()))
    out << "<line x1=\"" << px(f) << "\" y1=\"" << top << "\" x2=\"" << px(f) << "\" y2=\""
        << top + plotH << "\" stroke=\"#ddd\"/><text x=\"" << px(f) << "\" y=\""
        << top + plotH + 16 << "\" text-anchor=\"middle\">" << number(f) << "</text>\n";
  // Linear ticks are placed in the signal's own units, then scaled.
  const double unit = o.db || peak <= 0 ? 1.0 : peak;
  for (double t : ticks(lo * unit, o.db ? hi : unit)) {
    const double y = py(o.db || peak <= 0 ? t : t / peak);
    out << "<line x1=\"" << left << "\" y1=\"" << y << "\" x2=\"" << left + plotW << "\" y2=\""
        << y << "\" stroke=\"#ddd\"/><text x=\"" << left - 6 << "\" y=\"" << y + 4
        << "\" text-anchor=\"end\">" << number(t) << "</text>\n";
  }
  out << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << plotW << "\" height=\""
      << plotH << "\" fill=\"none\" stroke=\"black\"/>\n"
      << "<text x=\"" << left + plotW / 2 << "\" y=\"" << h - 14
      << "\" text-anchor=\"middle\">Frequency (Hz)</text>\n"
      << "<text transform=\"translate(18," << top + plotH / 2 << ") rotate(-90)\" text-anchor=\"middle\">"
      << (o.db ? "Level (dB re strongest bin)" : "Amplitude") << "</text>\n";

  // The strongest bin of each pixel column, as a stem from the axis floor.
  const std::size_t columns = static_cast<std::size_t>(plotW - 2 * pad) + 1;
  std::vector<double> column(columns, -INFINITY);
  for (std::size_t k = 0; k < a.amplitude.size(); ++k) {
    const auto c = static_cast<std::size_t>(
        std::lround((a.frequency[k] / fMax) * static_cast<double>(columns - 1)));
    column[std::min(c, columns - 1)] = std::max(column[std::min(c, columns - 1)], value(a.amplitude[k]));
  }
  out << "<path fill=\"none\" stroke=\"#1f77b4\" stroke-width=\"1.2\" d=\"";
  for (std::size_t c = 0; c < columns; ++c)
    if (column[c] > -INFINITY)
      out << 'M' << left + pad + static_cast<double>(c) << ' ' << py(lo) << 'V' << py(column[c]);
  out << "\"/>\n";
  for (std::size_t b : peaks) {
    const double x = px(a.frequency[b]), y = py(value(a.amplitude[b]));
    out << "<circle cx=\"" << x << "\" cy=\"" << y << "\" r=\"3.5\" fill=\"none\" stroke=\"#d62728\"/>"
        << "<text x=\"" << x + 5 << "\" y=\"" << y - 5 << "\" fill=\"#d62728\">"
        << number(a.frequency[b]) << " Hz</text>\n";
  }
  out << "</svg>\n";

  std::ofstream file(path, std::ios::binary);
  if (!file || !(file << out.str()) || !file.flush()) fail("cannot write '" + shown(path) + "'");
}

int run(const Options& o) {
  const Signal in = readInput(o);
  const Analysis a = analyse(in.samples, o);
  std::size_t noisy = 0;
  const std::vector<std::size_t> peaks = strongest(a, o.top, noisy);
  if (o.csv)
    printCsv(a);
  else
    printTable(a, peaks, noisy, o);
  if (!o.svg.empty()) writeSvg(o.svg, a, peaks, in.name, o);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw ResultError{"cannot write the output"};
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parseOptions(argc, argv));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "ondrel_spectrum: %s\n", e.message.c_str());
    return 2;
  } catch (const ResultError& e) {
    std::fprintf(stderr, "ondrel_spectrum: %s\n", e.message.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ondrel_spectrum: %s\n", e.what());
    return 1;
  }
}
