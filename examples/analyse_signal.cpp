// ondrel_spectrum: the strongest frequencies of a sampled signal, their
// amplitudes and phases, and how exactly a reusable plan brings it back.
#include <algorithm>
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

#include <ondrel/fft.h>

namespace {

const char* const kUsage =
    "usage: ondrel_spectrum [options] [FILE | -]\n"
    "\n"
    "Prints the strongest bins of the single-sided spectrum of a real signal\n"
    "(frequency, amplitude, phase) and the worst error of a round trip back\n"
    "through a reusable inverse plan. Without FILE it analyses a built-in\n"
    "signal: 2 s at 1000 Hz of 0.5 + 3 cos(2 pi 50 t) + sin(2 pi 120 t).\n"
    "\n"
    "  FILE        whitespace-separated samples; '-' reads standard input\n"
    "  --rate HZ   sampling rate in Hz (default 1000)\n"
    "  --top K     how many of the strongest bins to print (default 5)\n"
    "  --csv       print every bin as CSV: bin, frequency, real, imaginary,\n"
    "              amplitude, phase in degrees\n"
    "  --svg FILE  also write a plot of the amplitude spectrum to FILE\n"
    "  --help      show this text\n"
    "\n"
    "Amplitudes follow the library's 2/N convention: a cosine of amplitude A\n"
    "shows as A, and the 0 Hz bin shows twice the signal's mean.\n"
    "Exit status: 0 on success, 2 on bad options or input.\n";

struct Options {
  std::string input;  // empty: the built-in signal
  double rate = 1000.0;
  std::size_t top = 5;
  bool csv = false;
  std::string svg;
};

struct UsageError {
  std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw UsageError{message}; }

double parsePositive(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(v) || v <= 0)
    fail(option + " wants a positive number, not '" + text + "'");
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
      o.rate = parsePositive(arg, value());
    } else if (arg == "--top") {
      const std::string text = value();
      const double k = parsePositive(arg, text);
      if (k != std::floor(k)) fail("--top wants a whole number, not '" + text + "'");
      o.top = static_cast<std::size_t>(k);
    } else if (arg == "--csv") {
      o.csv = true;
    } else if (arg == "--svg") {
      o.svg = value();
    } else if (arg.size() > 1 && arg[0] == '-') {
      fail("unknown option '" + arg + "' (try --help)");
    } else if (haveInput) {
      fail("only one input file, please: '" + arg + "'");
    } else {
      o.input = arg;
      haveInput = true;
    }
  }
  return o;
}

std::vector<double> readSamples(std::istream& in, const std::string& name) {
  std::vector<double> samples;
  std::string line;
  std::size_t lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    std::istringstream tokens(line);
    std::string token;
    while (tokens >> token) {
      char* end = nullptr;
      const double v = std::strtod(token.c_str(), &end);
      if (*end != '\0' || !std::isfinite(v))
        fail(name + ":" + std::to_string(lineNo) + ": not a finite number: '" + token + "'");
      samples.push_back(v);
    }
  }
  if (samples.empty())
    fail(name + ":" + std::to_string(lineNo + 1) + ": no samples before the end of input");
  return samples;
}

std::vector<double> builtInSignal(double rate) {
  const double pi = std::acos(-1.0);
  std::vector<double> x(static_cast<std::size_t>(2 * rate));
  for (std::size_t j = 0; j < x.size(); ++j) {
    const double t = static_cast<double>(j) / rate;
    x[j] = 0.5 + 3 * std::cos(2 * pi * 50 * t) + std::sin(2 * pi * 120 * t);
  }
  return x;
}

// In (-180, 180], with -0 shown as 0.
double degrees(std::complex<double> b) {
  const double d = std::arg(b) * 180.0 / std::acos(-1.0);
  return std::abs(d) < 5e-3 || d <= -180.0 ? std::abs(d) : d;
}

void printCsv(const std::vector<std::complex<double>>& s, double binHz) {
  std::printf("bin,frequency_hz,real,imag,amplitude,phase_deg\n");
  for (std::size_t k = 0; k < s.size(); ++k)
    std::printf("%zu,%.6g,%.9g,%.9g,%.9g,%.6g\n", k, k * binHz, s[k].real(), s[k].imag(),
                std::abs(s[k]), degrees(s[k]));
}

// A step of 1, 2 or 5 times a power of ten giving about five ticks.
double tickStep(double span) {
  const double raw = span / 5;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * p >= raw) return m * p;
  return 10 * p;
}

void writeSvg(const std::string& path, const std::vector<std::complex<double>>& s,
              double binHz) {
  const double w = 800, h = 400, left = 70, right = 20, top = 30, bottom = 55;
  const double plotW = w - left - right, plotH = h - top - bottom;
  const double fMax = std::max(binHz * static_cast<double>(s.size() - 1), binHz);
  double aMax = 0;
  for (const auto& b : s) aMax = std::max(aMax, std::abs(b));
  if (aMax <= 0) aMax = 1;
  aMax *= 1.05;
  auto px = [&](double f) { return left + plotW * f / fMax; };
  auto py = [&](double a) { return top + plotH * (1 - a / aMax); };

  std::ofstream out(path);
  if (!out) fail("cannot write '" + path + "'");
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << w << "\" height=\"" << h
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << w / 2 << "\" y=\"18\" text-anchor=\"middle\" font-size=\"14\">"
      << "Amplitude spectrum</text>\n";
  const double fStep = tickStep(fMax), aStep = tickStep(aMax);
  for (double f = 0; f <= fMax + 1e-9; f += fStep)
    out << "<line x1=\"" << px(f) << "\" y1=\"" << top << "\" x2=\"" << px(f) << "\" y2=\""
        << top + plotH << "\" stroke=\"#ddd\"/>\n<text x=\"" << px(f) << "\" y=\""
        << top + plotH + 16 << "\" text-anchor=\"middle\">" << f << "</text>\n";
  for (double a = 0; a <= aMax + 1e-12; a += aStep)
    out << "<line x1=\"" << left << "\" y1=\"" << py(a) << "\" x2=\"" << left + plotW
        << "\" y2=\"" << py(a) << "\" stroke=\"#ddd\"/>\n<text x=\"" << left - 6 << "\" y=\""
        << py(a) + 4 << "\" text-anchor=\"end\">" << a << "</text>\n";
  out << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << plotW << "\" height=\""
      << plotH << "\" fill=\"none\" stroke=\"black\"/>\n"
      << "<text x=\"" << left + plotW / 2 << "\" y=\"" << h - 12
      << "\" text-anchor=\"middle\">Frequency (Hz)</text>\n"
      << "<text transform=\"translate(18," << top + plotH / 2
      << ") rotate(-90)\" text-anchor=\"middle\">Amplitude</text>\n"
      << "<polyline fill=\"none\" stroke=\"#1f77b4\" stroke-width=\"1.2\" points=\"";
  for (std::size_t k = 0; k < s.size(); ++k)
    out << px(binHz * static_cast<double>(k)) << ',' << py(std::abs(s[k])) << ' ';
  out << "\"/>\n</svg>\n";
  if (!out) fail("cannot write '" + path + "'");
}

int run(const Options& o) {
  std::vector<double> x;
  if (o.input.empty()) {
    x = builtInSignal(o.rate);
  } else if (o.input == "-") {
    x = readSamples(std::cin, "<stdin>");
  } else {
    std::ifstream file(o.input);
    if (!file) fail("cannot open '" + o.input + "'");
    x = readSamples(file, o.input);
  }
  if (x.size() > 2147483647u) fail("too many samples");

  const std::size_t n = x.size(), m = n / 2 + 1;
  const double binHz = o.rate / static_cast<double>(n);
  std::vector<std::complex<double>> s(m);
  ONDREL_time_to_freq(&x, &s);

  Base::FFT_Plan plan(static_cast<unsigned>(m), static_cast<unsigned>(n),
                      Base::FFT_Plan::Inverse);
  std::vector<double> back(n);
  plan.execute(&s, &back);
  plan.freeFFTBuffers();
  double worst = 0;
  for (std::size_t j = 0; j < n; ++j) worst = std::max(worst, std::abs(back[j] - x[j]));

  if (o.csv) {
    printCsv(s, binHz);
  } else {
    std::vector<std::size_t> order(m);
    std::iota(order.begin(), order.end(), 0);
    const std::size_t k = std::min(o.top, m);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                      [&](std::size_t a, std::size_t b) { return std::abs(s[a]) > std::abs(s[b]); });
    std::printf("%zu samples at %g Hz: %zu bins, %g Hz apart\n", n, o.rate, m, binHz);
    std::printf("%12s %12s %10s\n", "freq (Hz)", "amplitude", "phase (deg)");
    // Bins at rounding level carry no information; their phase is noise.
    const double floor = 1e-9 * std::abs(s[order[0]]);
    for (std::size_t i = 0; i < k && std::abs(s[order[i]]) > floor; ++i) {
      const std::size_t b = order[i];
      std::printf("%12.4f %12.6f %10.2f\n", b * binHz, std::abs(s[b]), degrees(s[b]));
    }
    std::printf("worst round-trip error through a reusable plan: %.3g\n", worst);
  }
  if (!o.svg.empty()) writeSvg(o.svg, s, binHz);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parseOptions(argc, argv));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "ondrel_spectrum: %s\n", e.message.c_str());
    return 2;
  } catch (const std::string& message) {
    std::fprintf(stderr, "ondrel_spectrum: %s\n", message.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ondrel_spectrum: %s\n", e.what());
    return 1;
  }
}
