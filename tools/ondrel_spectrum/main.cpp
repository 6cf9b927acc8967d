// ondrel_spectrum: tones, spectra, PSDs and spectrograms of a recorded
// signal, on <ondrel/analysis.h>. Whole-signal results (tones, --csv, the
// spectrum plot) take one one-shot transform; --psd and --spectrogram stream
// the input through one plan in bounded memory, however long it is.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <ondrel/analysis.h>
#include <ondrel/spectrum.h>

#include "options.h"
#include "output_file.h"
#include "signal_input.h"
#include "spectrogram_merge.h"
#include "standout_peaks.h"
#include "svg_plots.h"
#include "transfer.h"
#include "tool_support.h"
#include "window_choice.h"
#include "wisdom_cache.h"

#ifdef _WIN32
#include <io.h>
#define ondrel_stderr_is_terminal() (_isatty(_fileno(stderr)) != 0)
#else
#include <unistd.h>
#define ondrel_stderr_is_terminal() (isatty(STDERR_FILENO) != 0)
#endif

namespace {

// Tones, --csv and the spectrum plot hold the whole signal and its
// transform: about 50 bytes a sample at the peak.
constexpr std::size_t kMaxWhole = std::size_t{1} << 24;
constexpr std::size_t kChunk = 65536;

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
std::vector<double> window(const Options& o, std::size_t n) { return windowFor(o.window, n); }

// A file given by a name ending in .csv (any case) holds numbers, not a picture.
bool csvName(const std::string& path) {
  std::string end = path.size() >= 4 ? path.substr(path.size() - 4) : "";
  std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return end == ".csv";
}

// As "%.17g" prints it, a quarter of the time: a long spectrogram in CSV is
// most of its run in this.
void appendNumber(std::string& out, double v) {
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17).ptr;
  out.append(buf, end);
}

std::string plural(std::size_t n, const std::string& one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

// 20 log10 of an amplitude, 10 log10 of a power, to 17 digits: "-inf" for 0.
std::string decibels(double v, double per) {
  char buf[40];
  std::snprintf(buf, sizeof buf, ",%.17g", per * std::log10(v));
  return buf;
}


// The input's rate, or --rate's; says so on stderr where --rate overrides
// it, and with the input's note.
double rateOf(const Options& o, const SampleReader& in) {
  // Plain numbers carry no rate, and one taken for granted would print
  // every frequency wrong with success.
  if (in.rate <= 0 && o.rate <= 0)
    fail(in.name + ": a text table holds no sampling rate: give it with --rate HZ, or name the column of "
                   "times it comes from with --time N|NAME");
  if (o.rate > 0 && in.rate > 0 && o.rate != in.rate)
    std::fprintf(stderr, "ondrel_spectrum: --rate %s overrides the %s Hz of %s\n", number(o.rate, 9).c_str(),
                 number(in.rate, 9).c_str(), shown(in.name, 200).c_str());
  if (!in.note.empty()) std::fprintf(stderr, "ondrel_spectrum: %s: %s\n", shown(in.name, 200).c_str(), in.note.c_str());
  return o.rate > 0 ? o.rate : in.rate;
}

// --transfer: both inputs read in step, the response printed whole once
// they have ended.
int runTransfer(const Options& o) {
  if (o.input.demo) fail("--transfer measures a system from its input and output, not the demo signal");
  auto io = openTransferInputs(o.input, o.transfer);
  const double rate = rateOf(o, *io.first), outRate = rateOf(o, *io.second);
  if (outRate != rate)
    fail(io.first->name + " is sampled at " + number(rate, 9) + " Hz and " + io.second->name + " at " +
         number(outRate, 9) + " Hz: a response needs both at one rate");
  TransferSettings s;
  s.segment = o.segment;
  s.overlap = o.overlap;
  s.window = o.window;
  const TransferResult r = measureTransfer(*io.first, *io.second, rate, o.transfer, s);
  std::fprintf(stderr, "ondrel_spectrum: %s %s: %zu segments of %zu samples, %s window, %zu overlap, %s\n",
               o.transfer.h2 ? "H2" : "H1", o.transfer.output.empty() ? "of two channels" : "of two files",
               r.response.segments, r.segment, o.window.c_str(), r.overlap, describe(r.samples, rate).c_str());
  printTransfer(stdout, r);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw ResultError{"cannot write the output"};
  if (!o.svg.empty()) {
    BodePlot p;
    const ondrel::frequency_response& h = r.response;
    p.title = o.transfer.output.empty()
                  ? "Frequency response of " + io.first->name + ", channels " +
                        (o.transfer.channels.empty() ? "1,2" : o.transfer.channels) + " (input,output)"
                  : "Frequency response of " + io.second->name + " to " + io.first->name;
    p.subtitle = std::string(o.transfer.h2 ? "H2" : "H1") + ", " + std::to_string(h.segments) + " segments of " +
                 std::to_string(r.segment) + ", " + o.window + " window, " + number(rate, 9) + " Hz";
    p.x = h.frequencies;
    p.logX = o.logX;
    for (std::size_t k = 0; k < h.frequencies.size(); ++k) {
      p.db.push_back(20 * std::log10(std::abs(h.response[k])));
      p.degrees.push_back(std::arg(h.response[k]) * 180 / std::acos(-1.0));
    }
    p.coherence = h.coherence;
    writeBodePlot(o.svg, p);
    std::fprintf(stderr, "ondrel_spectrum: wrote %s (Bode plot)\n", shown(o.svg, 300).c_str());
  }
  return 0;
}

int run(const Options& o) {
  if (o.transfer.on) return runTransfer(o);
  std::unique_ptr<SampleReader> in;
  if (o.input.demo && !o.input.path.empty())
    fail("--demo analyses the built-in signal, not '" + shown(o.input.path, 200) + "': give one of them");
  if (o.rate > 0 && !o.input.time.empty()) fail("--rate and --time both give the rate: give one of them");
  if (o.input.demo || (o.input.path.empty() && stdinIsTerminal())) {
    std::fprintf(stderr, "ondrel_spectrum: %s: analysing the built-in demo signal (--help for how to give it yours)\n",
                 o.input.demo ? "--demo" : "no FILE given and standard input is a terminal");
    in = std::make_unique<DemoSignal>(o.rate > 0 ? o.rate : 1000);
  } else {
    in = openInput(o.input);
  }
  const double rate = rateOf(o, *in);

  // A plot or a spectrogram on its own prints only a line saying what it
  // wrote: the tones come too when --top asks for them.
  const bool tonesOut = !o.csv && !o.psd && !o.sine.on && ((o.svg.empty() && o.spectrogram.empty()) || o.topGiven);
  const bool whole = tonesOut || o.csv || o.sine.on || (!o.svg.empty() && !o.psd);
  if (whole && in->expected > kMaxWhole)
    fail(in->name + ": " + std::to_string(in->expected) + " samples; tones, --sine, --csv and --svg take the whole signal "
         "in one transform, at most " + std::to_string(kMaxWhole) + " samples (--psd and --spectrogram stream any length)");
  // Whether --psd may shrink its segment to a short input is known only
  // once 4096 samples have come or the input has ended: they wait here.
  const std::size_t psdDefault = 4096;
  std::vector<double> signal, held;
  std::unique_ptr<ondrel::Welch> welch;
  std::unique_ptr<ondrel::Spectrogram> spectrogram;
  std::unique_ptr<MergedSpectrogram> merged;
  // A spectrogram in numbers goes out a row per segment as the segments
  // come, so that any length takes the same memory.
  std::unique_ptr<OutputFile> spectrogramCsv;
  std::size_t spectrogramRows = 0;
  std::string row;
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
    s.scaling = o.scaling;
    spectrogram = std::make_unique<ondrel::Spectrogram>(rate, s);
    if (csvName(o.spectrogram))
      spectrogramCsv = std::make_unique<OutputFile>(o.spectrogram);
    else
      merged = std::make_unique<MergedSpectrogram>(spectrogram->frequencies().size(), o.meanMerge);
  }
  auto spectrogramColumn = [&](double t, const std::vector<double>& p) {
    if (merged) return merged->add(t, p);
    row.clear();
    if (!spectrogramCsv->opened()) {
      row = "time_s";
      for (double f : spectrogram->frequencies()) {
        row += ',';
        appendNumber(row, f);
      }
      row += '\n';
    }
    appendNumber(row, t);
    for (double v : p) {
      if (!std::isfinite(v))
        throw ResultError{"the spectrogram is not finite: the samples are too large for double precision"};
      row += ',';
      appendNumber(row, v);
    }
    row += '\n';
    spectrogramCsv->write(row);
    ++spectrogramRows;
  };
  if (o.psd && o.segment) startWelch(o.segment);

  std::uint64_t total = 0;
  {
    Progress progress(in->expected);
    std::vector<double> chunk(kChunk);
    for (std::size_t n; (n = in->read(chunk.data(), chunk.size())) > 0;) {
      total += n;
      if (whole) {
        if (signal.size() + n > kMaxWhole)
          fail(in->name + ": more than " + std::to_string(kMaxWhole) + " samples; tones, --sine, --csv and --svg take the "
               "whole signal in one transform (--psd and --spectrogram stream any length)");
        signal.insert(signal.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
      }
      if (o.psd && !welch) {
        held.insert(held.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        if (held.size() >= psdDefault) startWelch(psdDefault);
      } else if (welch) {
        welch->push(chunk.data(), n);
      }
      if (spectrogram) {
        // The stream refuses a column past the largest double, as the
        // batch spectrogram does: a result that is not finite.
        try {
          spectrogram->push(chunk.data(), n, spectrogramColumn);
        } catch (const ondrel::error& e) {
          if (std::string(e.what()).find("past the largest double") == std::string::npos) throw;
          throw ResultError{"the spectrogram is not finite: the samples are too large for double precision"};
        }
      }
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
    // Every segment has been taken by now: what the layer still refuses is
    // a result past the largest double.
    try {
      psd = welch->result();
    } catch (const ondrel::error& e) {
      throw ResultError{std::string("the PSD is not finite: ") + e.what()};
    }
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
  if (o.sine.on) printSineTest(stdout, signal, rate, o.sine, describe(total, rate));
  if (o.csv) {
    std::printf(o.db ? "frequency_hz,amplitude,amplitude_db\n" : "frequency_hz,amplitude\n");
    for (std::size_t k = 0; k < amplitude.size(); ++k)
      std::printf("%.17g,%.17g%s\n", hzOf[k], amplitude[k], o.db ? decibels(amplitude[k], 20).c_str() : "");
  }
  if (o.psd) {
    std::fprintf(stderr, "ondrel_spectrum: Welch PSD: %zu segments of %zu samples, %s window, %zu overlap, %s\n",
                 psd.segments, psdSegment, o.window.c_str(), overlapOf(psdSegment),
                 o.scaling == ondrel::scaling::density ? "V^2/Hz" : "V^2");
    std::printf(o.db ? "frequency_hz,power,power_db\n" : "frequency_hz,power\n");
    for (std::size_t k = 0; k < psd.power.size(); ++k)
      std::printf("%.17g,%.17g%s\n", psd.frequencies[k], psd.power[k], o.db ? decibels(psd.power[k], 10).c_str() : "");
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw ResultError{"cannot write the output"};

  std::vector<std::string> wrote;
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
      // The strongest peaks that stand out from the noise stand in for
      // tones, which need the whole signal.
      std::vector<std::size_t> peaks =
          standoutPeaks(psd.power, window(o, psdSegment), psdSegment - overlapOf(psdSegment), psd.segments);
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
    wrote.push_back(o.svg + " (" + (o.psd ? "PSD plot, " + plural(p.markers.size(), "peak") + " labelled"
                                          : "spectrum plot, " + plural(p.markers.size(), "tone") + " marked") +
                    ")");
  }
  if (spectrogramCsv) {
    spectrogramCsv->commit();
    wrote.push_back(o.spectrogram + " (spectrogram, " + plural(spectrogramRows, "row") + " of " +
                    std::to_string(spectrogram->frequencies().size()) + " frequencies)");
  } else if (spectrogram) {
    const double hop = double(spectrogramSegment - overlapOf(spectrogramSegment)) / rate;
    HeatMap m = merged->map(hop, rate / double(spectrogramSegment));
    m.range = o.range;
    m.title = "Spectrogram of " + in->name;
    m.subtitle = std::to_string(merged->segments()) + " segments of " + std::to_string(spectrogramSegment) + ", " +
                 o.window + " window, " + number(o.overlap) + " % overlap; " + m.subtitle;
    m.scaleLabel = o.scaling == ondrel::scaling::density ? "PSD (dB re 1/Hz)" : "Power (dB re 1)";
    writeHeatMap(o.spectrogram, m);
    wrote.push_back(o.spectrogram + " (spectrogram, " + plural(merged->segments(), "segment") + " in " +
                    plural(m.columns, "column") + ")");
  }
  // One line: on stdout when it carries nothing else, else among the notes.
  if (!wrote.empty()) {
    std::string line = "wrote " + shown(wrote[0], 300);
    for (std::size_t i = 1; i < wrote.size(); ++i) line += "; " + shown(wrote[i], 300);
    if (tonesOut || o.csv || o.psd || o.sine.on)
      std::fprintf(stderr, "ondrel_spectrum: %s\n", line.c_str());
    else if (std::printf("%s\n", line.c_str()) < 0 || std::fflush(stdout) != 0)
      throw ResultError{"cannot write the output"};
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
