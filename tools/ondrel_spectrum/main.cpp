// ondrel_spectrum: tones, spectra, PSDs, spectrograms, sine tests and
// frequency responses of a recorded signal, on <ondrel/analysis.h>. One
// function per mode, over shared steps: the input opened and read, the
// results printed as text or JSON, the files written. Whole-signal results
// (tones, --csv, --sine, the spectrum plot) take one one-shot transform;
// --psd, --spectrogram and --transfer stream the input in bounded memory,
// however long it is.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <ondrel/analysis.h>
#include <ondrel/spectrum.h>

#include "held_start.h"
#include "options.h"
#include "output_file.h"
#include "run_report.h"
#include "signal_input.h"
#include "spectrogram_merge.h"
#include "standout_peaks.h"
#include "svg_plots.h"
#include "tool_support.h"
#include "transfer.h"
#include "window_choice.h"
#include "wisdom_cache.h"

#ifdef _WIN32
#include <io.h>
// Progress is written to stderr, so stderr is what gets tested: the counter still shows when the
// results on standard output go to a pipe.
#define ondrel_stderr_is_terminal() (_isatty(_fileno(stderr)) != 0)
#else
#include <unistd.h>
#define ondrel_stderr_is_terminal() (isatty(STDERR_FILENO) != 0)
#endif

namespace {

// Tones, --csv and the spectrum plot hold the whole signal and its
// transform: about 50 bytes a sample at the peak.
constexpr std::size_t kMaxWhole = std::size_t{1} << 24;
// The most samples one read hands to the sinks. runOctave() sizes its filter buffer by it, so the
// two must stay equal.
constexpr std::size_t kChunk = 65536;
// Used when --segment is not given. The PSD's length may shrink to a short input (see PsdStream);
// the spectrogram's does not, so without --segment an input under 1024 samples is refused there.
constexpr std::size_t kPsdSegment = 4096, kSpectrogramSegment = 1024;

// Shown on stderr once a run has taken a second, and only on a terminal.
class Progress {
 public:
  // An expected count of 0 stands for a length not known beforehand: update() then prints the
  // samples read instead of a percentage.
  explicit Progress(std::uint64_t expected) : expected_(expected), on_(ondrel_stderr_is_terminal()) {}
  void update(std::uint64_t done) {
    if (!on_) return;
    const auto now = Clock::now();
    // Two limits: nothing in the first second, then at most one line every 200 ms.
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    if (expected_)
      std::fprintf(stderr, "\rondrel_spectrum: %3.0f%% of %.4g M samples ", 100.0 * double(done) / double(expected_),
                   double(expected_) / 1e6);
    else
      std::fprintf(stderr, "\rondrel_spectrum: %.4g M samples read ", double(done) / 1e6);
    shown_ = true;
  }
  // Writes 50 spaces over the line. The object is local to readAll(), so the line is already
  // cleared when an exception from the reading reaches failed() and its message is printed.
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
  // Two seconds of signal, so the count is twice the rate: 1000 Hz gives 2000 samples. The bounds
  // are tested on the count: 16 samples mean 8 Hz, and kMaxWhole, 2^24, means 8388608 Hz.
  explicit DemoSignal(double rate) : count_(static_cast<std::size_t>(std::round(2 * rate))), rate_(rate) {
    if (count_ < 16 || count_ > kMaxWhole)
      fail("the built-in 2 s demo signal needs a --rate from 8 to " + std::to_string(kMaxWhole / 2) + " Hz, not " +
           number(rate));
    name = "the built-in demo signal";
    this->rate = rate;
    expected = count_;
  }
  // at_ keeps the position between calls, so chunks join without a jump in phase. Once count_
  // samples are out the return is 0, which ends the loop in readAll().
  std::size_t read(double* out, std::size_t max) override {
    const double pi = std::acos(-1.0);
    std::size_t n = 0;
    for (; n < max && at_ < count_; ++n, ++at_) {
      const double t = double(at_) / rate_;
      // A mean of 0.5, an amplitude of 3 at 50 Hz and of 1 at 120 Hz. In two seconds the tones
      // complete 100 and 240 whole cycles.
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
  // The factor 4 is headroom over n times the peak: with 1000 samples, a peak above about 4.5e304
  // is refused although the samples themselves are finite.
  double peak = 0;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  if (!std::isfinite(peak * double(x.size()) * 4))
    throw ResultError{"the spectrum is not finite: the samples are too large for double precision"};
}

// As "%.17g" prints it (or to --digits), a quarter of the time: a long
// spectrogram in CSV is most of its run in this.
void appendNumber(std::string& out, double v, int digits = 17) {
  // Room enough for 17 digits: -1.2345678901234567e-308 takes 24 characters. to_chars ignores the
  // locale, so the decimal mark stays a point and cannot be mistaken for the comma between
  // columns.
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits).ptr;
  out.append(buf, end);
}

// Only adds an s, so it suits nouns that take one: 1 row, 3 rows.
std::string plural(std::size_t n, const std::string& one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

// 20 log10 of an amplitude, 10 log10 of a power.
std::vector<double> decibels(const std::vector<double>& v, double per) {
  std::vector<double> out(v.size());
  // per is 20 for amplitudes and 10 for powers: an amplitude of 0.1 and its square, 0.01, both
  // give -20. A zero gives minus infinity, which the JSON writer turns into null.
  for (std::size_t k = 0; k < v.size(); ++k) out[k] = per * std::log10(v[k]);
  return out;
}

// A CSV table: the header, then a row per index, each column to `digits`.
std::string table(const std::vector<std::string>& names, const std::vector<const std::vector<double>*>& columns,
                  int digits) {
  std::string out;
  for (std::size_t c = 0; c < names.size(); ++c) out += (c ? "," : "") + names[c];
  out += '\n';
  // The first column sets the number of rows, so there must be one, and the others must be at
  // least as long. Names and columns are matched by position.
  for (std::size_t k = 0; k < columns[0]->size(); ++k) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c) out += ',';
      appendNumber(out, (*columns[c])[k], digits);
    }
    out += '\n';
  }
  return out;
}

// --- Shared steps: the input, its reading, the streamed outputs -----------

struct Signal {
  std::unique_ptr<SampleReader> in;
  // The rate to analyse with. It is --rate's where that was given and may differ from in->rate, so
  // the modes use this one.
  double rate = 0;
};

// The input's rate, or --rate's; says so on stderr where --rate overrides
// it, and with the input's note.
double rateOf(const Options& o, const SampleReader& in, Report& report) {
  // Plain numbers carry no rate, and one taken for granted would print
  // every frequency wrong with success.
  if (in.rate <= 0 && o.rate <= 0)
    fail(in.name + ": a text table holds no sampling rate: give it with --rate HZ, or name the column of "
                   "times it comes from with --time N|NAME");
  // Only a real conflict is reported: a --rate equal to the input's own, or given for an input
  // without one, passes quietly.
  if (o.rate > 0 && in.rate > 0 && o.rate != in.rate)
    report.info("--rate " + number(o.rate, 9) + " overrides the " + number(in.rate, 9) + " Hz of " +
                shown(in.name, 200));
  if (!in.note.empty()) report.info(shown(in.name, 200) + ": " + in.note);
  return o.rate > 0 ? o.rate : in.rate;
}

Signal openSignal(const Options& o, Report& report) {
  if (o.input.demo && !o.input.path.empty())
    fail("--demo analyses the built-in signal, not '" + shown(o.input.path, 200) + "': give one of them");
  if (o.rate > 0 && !o.input.time.empty()) fail("--rate and --time both give the rate: give one of them");
  Signal s;
  // The demo also runs when no path is given at a terminal, where reading would wait for someone
  // to type. With a pipe or a redirected file the same empty path goes to openInput().
  if (o.input.demo || (o.input.path.empty() && stdinIsTerminal())) {
    report.info(std::string(o.input.demo ? "--demo" : "no FILE given and standard input is a terminal") +
                ": analysing the built-in demo signal (--help for how to give it yours)");
    // The demo is generated at --rate itself, so rateOf() finds no other rate to override.
    s.in = std::make_unique<DemoSignal>(o.rate > 0 ? o.rate : 1000);
  } else {
    s.in = openInput(o.input);
  }
  s.rate = rateOf(o, *s.in, report);
  return s;
}

using Sink = std::function<void(const double*, std::size_t)>;

// Reads the input to its end, each chunk to every sink, and the whole of
// it into *whole when asked; refuses no samples at all.
std::uint64_t readAll(SampleReader& in, std::vector<double>* whole, const std::vector<Sink>& sinks) {
  // An early refusal where the reader already knows its length. The loop tests again against the
  // samples that really come, which is what holds the limit when the expected count is 0.
  if (whole && in.expected > kMaxWhole)
    fail(in.name + ": " + std::to_string(in.expected) + " samples; tones, --sine, --two-tone, --csv and --svg take the whole signal "
         "in one transform, at most " + std::to_string(kMaxWhole) + " samples (--psd and --spectrogram stream any length)");
  std::uint64_t total = 0;
  Progress progress(in.expected);
  // One buffer serves every read, so a sink must use or copy its samples before it returns: the
  // next read writes over them.
  std::vector<double> chunk(kChunk);
  for (std::size_t n; (n = in.read(chunk.data(), chunk.size())) > 0;) {
    total += n;
    if (whole) {
      // Tested before the insert, so the vector does not grow past kMaxWhole.
      if (whole->size() + n > kMaxWhole)
        fail(in.name + ": more than " + std::to_string(kMaxWhole) + " samples; tones, --sine, --two-tone, --csv and --svg take the "
             "whole signal in one transform (--psd and --spectrogram stream any length)");
      whole->insert(whole->end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    for (const Sink& s : sinks) s(chunk.data(), n);
    progress.update(total);
  }
  // An empty input ends here, before any sink was called. The finish steps of the streams can
  // therefore count on at least one push.
  if (total == 0) fail(in.name + ": no samples");
  return total;
}

// --spectrogram FILE: streamed as the segments come, into a merged picture
// or a CSV file written a row at a time, so that any length takes the same
// memory.
class SpectrogramOutput {
 public:
  // Keeps a reference to the options, which must outlive the object. The window is made to the
  // length of the segment, and the overlap is a percentage turned into samples: 50 % of 1024 gives
  // 512.
  SpectrogramOutput(const Options& o, double rate)
      : o_(o), segment_(o.segment ? o.segment : kSpectrogramSegment), rate_(rate) {
    ondrel::spectrogram_options s;
    s.window = windowFor(o.window, segment_);
    s.overlap = overlapOf(segment_, o.overlap);
    s.scaling = o.scaling;
    s.average = o.average.mode;
    s.time_constant = o.average.timeConstant;
    spectrogram_ = std::make_unique<ondrel::Spectrogram>(rate, s);
    // Exactly one of csv_ and merged_ is made. The other methods tell the two kinds of output
    // apart by which pointer is set.
    if (csvName(o.spectrogram))
      csv_ = std::make_unique<OutputFile>(o.spectrogram);
    else
      merged_ = std::make_unique<MergedSpectrogram>(spectrogram_->frequencies().size(), o.meanMerge);
  }

  // The sink holds this, so the object must stay at its address while the input is read.
  // readWhole() and runPsd() keep it behind a unique_ptr, and moving that pointer leaves the
  // object in place.
  Sink sink() {
    return [this](const double* x, std::size_t n) {
      spectrogram_->push(x, n, [this](double t, const std::vector<double>& p) { column(t, p); });
    };
  }

  // Everything is read: refuses an input shorter than one segment.
  void check(std::uint64_t total) const {
    // An input of exactly one segment passes. finish() repeats the test, but modes that also write
    // a plot need it earlier, or a short input would be refused with the plot already written.
    if (total < segment_)
      fail("--segment " + std::to_string(segment_) + " for --spectrogram is longer than the input (" +
           std::to_string(total) + " samples)");
  }
  // The file put at its path, and what it holds said.
  void finish(std::uint64_t total, const std::string& inputName, Report& report) {
    check(total);
    // Each CSV value was tested in column() before its row was written, so only the merged picture
    // needs the finite() test below.
    if (csv_) {
      csv_->commit();
      report.wrote(o_.spectrogram + " (spectrogram, " + plural(rows_, "row") + " of " +
                   std::to_string(spectrogram_->frequencies().size()) + " frequencies)");
      return;
    }
    if (!merged_->finite())
      throw ResultError{"the spectrogram is not finite: the samples are too large for double precision"};
    // Seconds from one segment's start to the next: 1024 samples with 50 % overlap at 1000 Hz step
    // by 512 samples, 0.512 s. The other argument to map() is the spacing of the bins, rate over
    // segment, 0.977 Hz in this case.
    const double hop = double(segment_ - overlapOf(segment_, o_.overlap)) / rate_;
    HeatMap m = merged_->map(hop, rate_ / double(segment_));
    m.range = o_.range;
    m.title = "Spectrogram of " + inputName;
    m.subtitle = std::to_string(merged_->segments()) + " segments of " + std::to_string(segment_) + ", " + o_.window +
                 " window, " + number(o_.overlap) + " % overlap; " + m.subtitle;
    m.scaleLabel = o_.scaling == ondrel::scaling::density ? "PSD (dB re 1/Hz)" : "Power (dB re 1)";
    writeHeatMap(o_.spectrogram, m);
    report.wrote(o_.spectrogram + " (spectrogram, " + plural(merged_->segments(), "segment") + " in " +
                 plural(m.columns, "column") + ")");
  }

 private:
  void column(double t, const std::vector<double>& p) {
    if (merged_) return merged_->add(t, p);
    // The string is a member because clearing it keeps its memory, which the next row then reuses.
    row_.clear();
    // Until the file is opened no row has gone out, so the header is put in front of this row and
    // both go in one write.
    if (!csv_->opened()) {
      row_ = "time_s";
      for (double f : spectrogram_->frequencies()) {
        row_ += ',';
        appendNumber(row_, f, digits());
      }
      row_ += '\n';
    }
    appendNumber(row_, t, digits());
    for (double v : p) {
      // Stops at the first bad value, before this row is handed to the file. The picture is tested
      // as a whole in finish() instead.
      if (!std::isfinite(v))
        throw ResultError{"the spectrogram is not finite: the samples are too large for double precision"};
      row_ += ',';
      appendNumber(row_, v, digits());
    }
    row_ += '\n';
    csv_->write(row_);
    ++rows_;
  }
  int digits() const { return o_.digits ? o_.digits : 17; }

  const Options& o_;
  std::size_t segment_;
  double rate_;
  std::unique_ptr<ondrel::Spectrogram> spectrogram_;
  std::unique_ptr<MergedSpectrogram> merged_;
  std::unique_ptr<OutputFile> csv_;
  std::size_t rows_ = 0;
  std::string row_;
};

// The input read whole (tones, --csv, --sine), the spectrogram streamed
// beside it when asked for.
struct WholeSignal {
  std::vector<double> x;
  double rate = 0;
  std::string name;
  std::uint64_t total = 0;
  std::unique_ptr<SpectrogramOutput> spectrogram;  // written by finishSpectrogram()
};

// After the plot, so that the files are listed in the order of the options' help.
void finishSpectrogram(WholeSignal& w, Report& report) {
  if (w.spectrogram) w.spectrogram->finish(w.total, w.name, report);
}

WholeSignal readWhole(const Options& o, Report& report) {
  Signal s = openSignal(o, report);
  std::unique_ptr<SpectrogramOutput> spectrogram;
  std::vector<Sink> sinks;
  // The spectrogram is fed in the same pass that stores the signal, since an input from a pipe
  // cannot be read a second time.
  if (!o.spectrogram.empty()) {
    spectrogram = std::make_unique<SpectrogramOutput>(o, s.rate);
    sinks.push_back(spectrogram->sink());
  }
  WholeSignal w;
  w.total = readAll(*s.in, &w.x, sinks);
  w.rate = s.rate;
  w.name = s.in->name;
  // Done as soon as the input has ended, before the caller makes a plot or a result from the
  // samples.
  if (spectrogram) spectrogram->check(w.total);
  w.spectrogram = std::move(spectrogram);
  report.info(shown(w.name, 200) + ": " + describe(w.total, s.rate));
  report.input(w.name, s.rate, w.total);
  return w;
}

// --- Tones and the spectrum plot --------------------------------------------

struct Tones {
  std::vector<ondrel::tone> listed;
  // Tones dropped by --floor. They are counted among the o.top that were asked for, not among all
  // tones the signal may hold.
  std::size_t belowFloor = 0;
};

Tones strongestTones(const Options& o, const WholeSignal& w) {
  // Overflow is refused first, so an empty list afterwards does mean that no tone was found.
  requireTransformable(w.x);
  Tones t;
  t.listed = ondrel::tones(w.x, w.rate, o.top);
  for (const ondrel::tone& k : t.listed)
    if (!std::isfinite(k.amplitude) || !std::isfinite(k.frequency))
      throw ResultError{"a tone is not finite: the samples are too large for double precision"};
  // Relies on the list coming strongest first: listed[0] is the reference, and everything from the
  // first tone under the floor onwards goes. With a floor of 60 and a strongest amplitude of 3,
  // the cut lies at 0.003. On an empty list the test does not run, so listed[0] is not touched.
  const auto weak = std::find_if(t.listed.begin(), t.listed.end(), [&](const ondrel::tone& k) {
    return 20 * std::log10(k.amplitude / t.listed[0].amplitude) < -o.floor;
  });
  t.belowFloor = static_cast<std::size_t>(t.listed.end() - weak);
  t.listed.erase(weak, t.listed.end());
  return t;
}

// Why a signal has no tone: it says what the samples are, not a guess.
std::string noTones(const std::vector<double>& x) {
  // The order of the tests matters: three equal samples are reported as too short, not as
  // constant, and x[0] is read only once the signal is known to have samples.
  if (x.size() < 4) return "no tones: the signal is shorter than 4 samples";
  if (std::all_of(x.begin(), x.end(), [&](double v) { return v == x[0]; })) return "no tones: the signal is constant";
  return "no tones: no component of the spectrum stands out from its neighbours as a tone";
}

struct Spectrum {
  std::vector<double> frequencies, amplitude;
};

// A spectrum as --csv and --psd print it: frequency_hz and the values, and
// with --db their decibels beside them (20 log10 of an amplitude, 10 log10
// of a power).
struct SpectrumOut {
  // Keeps references to f and v, so both must outlive the object, up to the last call of json().
  // The initialiser list has filled db by the time the body takes its address for the table.
  SpectrumOut(const Options& o, const std::vector<double>& f, const std::vector<double>& v, const std::string& name,
              double per)
      : frequencies(f), values(v), name(name), db(o.db ? decibels(v, per) : std::vector<double>()) {
    std::vector<std::string> names{"frequency_hz", name};
    std::vector<const std::vector<double>*> columns{&f, &v};
    if (o.db) {
      names.push_back(name + "_db");
      columns.push_back(&db);
    }
    text = table(names, columns, o.digits ? o.digits : 17);
  }
  void json(JsonWriter& j) const {
    j.numbers("frequencies", frequencies);
    j.numbers(name, values);
    // Without --db the vector is empty, and the JSON has no decibel array at all.
    if (!db.empty()) j.numbers(name + "_db", db);
  }

  const std::vector<double>& frequencies;
  const std::vector<double>& values;
  std::string name;
  std::vector<double> db;
  std::string text;
};

Spectrum amplitudeSpectrum(const Options& o, const WholeSignal& w) {
  Spectrum s;
  // One transform takes the whole signal, so the window has to be as long as the signal, whatever
  // --segment says.
  s.amplitude = ondrel::amplitude_spectrum(w.x, windowFor(o.window, w.x.size()));
  requireFinite(s.amplitude, "the spectrum");
  s.frequencies = ondrel::frequencies(w.x.size(), w.rate);
  return s;
}

// A frequency to the digits a resolution of `resolution` Hz supports: a
// tenth of it.
std::string labelHz(double f, double resolution) {
  // Decimals enough for a tenth of the resolution, held between 0 and 9. For 0.05 Hz the step is
  // 0.005 and its -log10 is 2.3, so 3 decimals; for 100 Hz the result is -1 and is held at 0.
  const int decimals = std::max(0, std::min(9, static_cast<int>(std::ceil(-std::log10(resolution / 10)))));
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f Hz", decimals, f);
  return buf;
}

// --svg of the whole signal: its amplitude spectrum, the tones marked.
void spectrumPlot(const Options& o, const WholeSignal& w, const Spectrum& s, const Tones& t, Report& report) {
  LinePlot p;
  p.title = "Amplitude spectrum of " + w.name;
  p.db = o.db;
  p.x = s.frequencies;
  p.y = s.amplitude;
  p.subtitle = std::to_string(w.x.size()) + " samples at " + number(w.rate, 9) + " Hz, " + o.window + " window";
  p.yLabel = o.db ? "Amplitude (dB re 1)" : "Amplitude";
  const double binHz = w.rate / double(w.x.size());
  for (const ondrel::tone& k : t.listed) {
    // On the curve's top near the tone, where the eye looks for it.
    const auto b = static_cast<std::size_t>(std::lround(k.frequency / binHz));
    double y = 0;
    // The highest of the nearest bin and its two neighbours. The bounds matter at both ends: bin 0
    // has nothing below it, and near Nyquist b + 1 may lie past the array.
    for (std::size_t j = b ? b - 1 : 0; j <= b + 1 && j < s.amplitude.size(); ++j) y = std::max(y, s.amplitude[j]);
    // A tone's frequency is interpolated, so its label is finer than the bins. 2000 samples at
    // 1000 Hz have bins of 0.5 Hz; a resolution of 0.005 Hz is passed, which gives 4 decimals.
    p.markers.push_back({k.frequency, y, labelHz(k.frequency, binHz / 100)});
  }
  // Converted after the markers are placed, as their heights are read from linear amplitudes. p.y
  // is a copy, so the caller's spectrum stays linear for printing.
  if (o.db) {
    p.y = decibels(p.y, 20);
    for (Marker& m : p.markers) m.y = 20 * std::log10(m.y);
  }
  writeLinePlot(o.svg, p);
  report.wrote(o.svg + " (spectrum plot, " + plural(p.markers.size(), "tone") + " marked)");
}

int runTones(const Options& o, Report& report) {
  WholeSignal w = readWhole(o, report);
  // Found before anything is written: a signal refused here for overflow leaves neither a plot nor
  // a finished spectrogram.
  const Tones t = strongestTones(o, w);
  if (!o.svg.empty()) spectrumPlot(o, w, amplitudeSpectrum(o, w), t, report);
  finishSpectrogram(w, report);
  // With --svg the plot is the result and the table is left out, unless --top asks for it. The
  // JSON callback below is passed either way.
  const bool listed = o.svg.empty() || o.topGiven;
  std::string text;
  if (listed) {
    text = "# the " + std::to_string(o.top) + " strongest tones of " + describe(w.x.size(), w.rate) +
           ", periodic Hann, interpolated\n# frequency_hz amplitude level_db\n";
    for (const ondrel::tone& k : t.listed) {
      const double level = 20 * std::log10(k.amplitude / t.listed[0].amplitude);
      char db[32];
      // A level a hair under zero would print as -0.00; those above -0.005 are printed as 0.00.
      std::snprintf(db, sizeof db, "%.2f", level > -0.005 ? 0.0 : level);
      text += report.number(k.frequency, 10) + " " + report.number(k.amplitude, 10) + " " + db + "\n";
    }
    if (t.listed.empty()) text += "# " + noTones(w.x) + "\n";
    if (t.belowFloor)
      text += "# " + std::to_string(t.belowFloor) + " more below the floor, " + number(o.floor) +
              " dB under the strongest (--floor)\n";
  }
  report.print(text, [&](JsonWriter& j) {
    std::vector<double> f, a, level;
    for (const ondrel::tone& k : t.listed) {
      f.push_back(k.frequency);
      a.push_back(k.amplitude);
      // The same level as in the text, but without its rounding to two decimals.
      level.push_back(20 * std::log10(k.amplitude / t.listed[0].amplitude));
    }
    j.beginObject("tones");
    j.numbers("frequency", f);
    j.numbers("amplitude", a);
    j.numbers("level_db", level);
    j.endObject();
    j.count("below_floor", t.belowFloor);
  });
  return 0;
}

int runCsv(const Options& o, Report& report) {
  WholeSignal w = readWhole(o, report);
  const Spectrum s = amplitudeSpectrum(o, w);
  // Tones are needed here for the plot's markers alone. Without --svg they are not looked for, and
  // the checks in strongestTones() do not run.
  if (!o.svg.empty()) spectrumPlot(o, w, s, strongestTones(o, w), report);
  finishSpectrogram(w, report);
  // The object refers into s, which must stay unchanged until the print below is done.
  const SpectrumOut out(o, s.frequencies, s.amplitude, "amplitude", 20);
  report.print(out.text, [&](JsonWriter& j) {
    j.beginObject("amplitude_spectrum");
    out.json(j);
    j.text("window", o.window);
    j.endObject();
  });
  return 0;
}

// The columns a sine test's harmonics and a two-tone test's products
// share, one array per field.
template <class Component>
void componentColumns(JsonWriter& j, const std::vector<Component>& list) {
  // Works for any type with order, frequency, amplitude, dbc and counted. Index i is the same
  // component in every array, and the arrays land in whichever object the caller has begun.
  std::vector<double> order, f, a, dbc;
  std::vector<bool> counted;
  for (const Component& c : list) {
    order.push_back(double(c.order));
    f.push_back(c.frequency);
    a.push_back(c.amplitude);
    dbc.push_back(c.dbc);
    counted.push_back(c.counted);
  }
  j.numbers("order", order);
  j.numbers("frequency", f);
  j.numbers("amplitude", a);
  j.numbers("dbc", dbc);
  j.flags("counted", counted);
}

int runSine(const Options& o, Report& report) {
  WholeSignal w = readWhole(o, report);
  if (!o.svg.empty()) spectrumPlot(o, w, amplitudeSpectrum(o, w), strongestTones(o, w), report);
  SineOptions sine = o.sine;
  // Only a window that was asked for replaces the one in the test's options. Otherwise the test
  // runs with what o.sine carries, while o.window is still passed on by name.
  if (o.windowGiven) sine.test.window = windowFor(o.window, w.x.size());
  const SineReport r = sineTest(w.x, w.rate, sine, o.window);
  for (const std::string& n : r.result.notes) report.note(n);
  finishSpectrogram(w, report);
  std::string text = "# sine test of " + describe(w.x.size(), w.rate) + ": " + r.method + "\n";
  // A figure has two names: textName labels it here and layerName in the JSON, so a new figure
  // needs both.
  for (const SineFigure& f : r.figures) text += std::string(f.textName) + " " + report.number(f.value) + "\n";
  for (const ondrel::harmonic& h : r.result.harmonics)
    text += "harmonic " + std::to_string(h.order) + " " + report.number(h.frequency) + " " +
            report.number(h.amplitude) + " " + report.number(h.dbc) + "\n";
  report.print(text, [&](JsonWriter& j) {
    j.beginObject("sine_test");
    for (const SineFigure& f : r.figures) j.number(f.layerName, f.value);
    // An object of arrays nested in sine_test. Each beginObject() needs its endObject(), since the
    // indent and the commas follow the stack of open objects.
    j.beginObject("harmonics");
    componentColumns(j, r.result.harmonics);
    j.endObject();
    j.text("method", r.method);
    j.endObject();
  });
  return 0;
}

int runTwoTone(const Options& o, Report& report) {
  WholeSignal w = readWhole(o, report);
  if (!o.svg.empty()) spectrumPlot(o, w, amplitudeSpectrum(o, w), strongestTones(o, w), report);
  const TwoToneReport r = twoToneTest(w.x, w.rate, o.twoTone);
  for (const std::string& n : r.result.notes) report.note(n);
  finishSpectrogram(w, report);
  std::string text = "# two-tone test of " + describe(w.x.size(), w.rate) + ": " + r.method + "\n";
  for (const SineFigure& f : r.figures) text += std::string(f.textName) + " " + report.number(f.value) + "\n";
  for (const ondrel::imd_product& p : r.result.products)
    text += "product " + std::to_string(p.m) + " " + std::to_string(p.n) + " " + std::to_string(p.order) + " " +
            report.number(p.frequency) + " " + report.number(p.amplitude) + " " + report.number(p.dbc) + " " +
            (p.counted ? "counted" : "uncounted") + "\n";
  report.print(text, [&](JsonWriter& j) {
    j.beginObject("two_tone_test");
    // One loop writes both tones, which gives the two objects the same keys in the same order.
    const ondrel::tone* tones[] = {&r.result.tone1, &r.result.tone2};
    const char* names[] = {"tone1", "tone2"};
    for (int i = 0; i < 2; ++i) {
      j.beginObject(names[i]);
      j.number("frequency", tones[i]->frequency);
      j.number("amplitude", tones[i]->amplitude);
      j.number("phase", tones[i]->phase);
      j.endObject();
    }
    j.number("imd_db", r.result.imd_db);
    j.number("imd2_db", r.result.imd2_db);
    j.number("imd3_db", r.result.imd3_db);
    j.number("smpte_percent", r.result.smpte_percent);
    j.beginObject("products");
    // Gathered as doubles, the only element type numbers() takes. componentColumns() walks the
    // same list in the same order, so index i means one product across all the arrays.
    std::vector<double> m, n;
    for (const ondrel::imd_product& p : r.result.products) {
      m.push_back(p.m);
      n.push_back(p.n);
    }
    j.numbers("m", m);
    j.numbers("n", n);
    componentColumns(j, r.result.products);
    j.endObject();
    j.text("method", r.method);
    j.endObject();
  });
  return 0;
}

// --- PSD ----------------------------------------------------------------------

// Welch's PSD streamed: its segment may shrink to a short input, which is
// known once kPsdSegment samples have come or the input has ended.
class PsdStream {
 public:
  // A given segment needs no waiting: the hold is 0 and the first push starts the estimate.
  // Otherwise the samples are held until 4096 have come, because the segment's length depends on
  // whether that many exist.
  PsdStream(const Options& o, double rate) : o_(o), rate_(rate), start_(o.segment ? 0 : kPsdSegment) {}

  Sink sink() {
    return [this](const double* x, std::size_t n) { start_.push({{x}}, n, starter(), pusher()); };
  }

  ondrel::power_spectrum finish(std::uint64_t total) {
    // An input that ended under 4096 samples has not started yet and starts here, with its own
    // length as the segment: 3000 samples give a segment of 3000. The length test has to come
    // after this, as segment_ is 0 until the start, and it can fail only for a segment given by
    // --segment.
    start_.finish(starter(), pusher());
    if (total < segment_)
      fail("--segment " + std::to_string(segment_) + " is longer than the input (" + std::to_string(total) +
           " samples)");
    ondrel::power_spectrum psd = welch_->result();
    requireFinite(psd.power, "the PSD");
    return psd;
  }
  // 0 until the estimate has started, so this and overlap() are to be asked after finish().
  std::size_t segment() const { return segment_; }
  std::size_t overlap() const { return overlapOf(segment_, o_.overlap); }

 private:
  std::function<void(const HeldStart<1>::Held&)> starter() {
    return [this](const HeldStart<1>::Held& held) {
      // min() takes the held count only when the input ended early. While more is coming, at least
      // kPsdSegment samples are held at the start, and 4096 is chosen.
      segment_ = o_.segment ? o_.segment : std::min(kPsdSegment, held[0].size());
      ondrel::welch_options w;
      w.window = windowFor(o_.window, segment_);
      w.overlap = overlapOf(segment_, o_.overlap);
      w.scaling = o_.scaling;
      w.average = o_.average.mode;
      w.time_constant = o_.average.timeConstant;
      welch_ = std::make_unique<ondrel::Welch>(rate_, w);
    };
  }
  std::function<void(const std::array<const double*, 1>&, std::size_t)> pusher() {
    // HeldStart calls the starter before the first push, so welch_ is set by the time this runs.
    return [this](const std::array<const double*, 1>& x, std::size_t n) { welch_->push(x[0], n); };
  }

  const Options& o_;
  double rate_;
  HeldStart<1> start_;
  std::size_t segment_ = 0;
  std::unique_ptr<ondrel::Welch> welch_;
};

// The frequency of a PSD peak between bins, from the logarithms of the
// three powers around it (a Gaussian's peak, which the main lobes of the
// tapered windows come close to).
double peakFrequency(const ondrel::power_spectrum& psd, std::size_t k) {
  // The first and the last bin lack a neighbour on one side, so their own frequency stands.
  if (k == 0 || k + 1 >= psd.power.size()) return psd.frequencies[k];
  const double a = std::log(psd.power[k - 1]), b = std::log(psd.power[k]), c = std::log(psd.power[k + 1]);
  const double d = a - 2 * b + c;
  // The top of the parabola through the three logarithms. Powers of 1, 4 and 2 give d = -2.08 and
  // a shift of 0.17 bin towards the stronger neighbour. A power of zero makes d infinite or NaN,
  // and a d of 0 or more is no peak; both leave the shift at 0. The clamp keeps the result within
  // half a bin.
  const double shift = std::isfinite(d) && d < 0 ? std::max(-0.5, std::min(0.5, 0.5 * (a - c) / d)) : 0;
  return psd.frequencies[k] + shift * (psd.frequencies[1] - psd.frequencies[0]);
}

int runPsd(const Options& o, Report& report) {
  Signal s = openSignal(o, report);
  PsdStream psdStream(o, s.rate);
  std::vector<Sink> sinks{psdStream.sink()};
  std::unique_ptr<SpectrogramOutput> spectrogram;
  if (!o.spectrogram.empty()) {
    spectrogram = std::make_unique<SpectrogramOutput>(o, s.rate);
    sinks.push_back(spectrogram->sink());
  }
  // With nullptr nothing keeps the whole signal, so the limit of kMaxWhole samples does not apply
  // to this mode.
  const std::uint64_t total = readAll(*s.in, nullptr, sinks);
  ondrel::power_spectrum psd = psdStream.finish(total);
  // Done before the band RMS, the plot and the output, so all three describe the integrated
  // spectrum.
  if (o.integrate) psd = ondrel::integrate(psd, o.integrate);
  if (o.bandRms && o.scaling != ondrel::scaling::density)
    fail("--band-rms integrates a density: not with --scaling spectrum");
  const double bandRms = o.bandRms ? ondrel::band_rms(psd, o.bandLo, o.bandHi) : 0;
  report.info(shown(s.in->name, 200) + ": " + describe(total, s.rate));
  report.input(s.in->name, s.rate, total);
  const std::size_t segment = psdStream.segment();
  report.info("Welch PSD: " + std::to_string(psd.segments) + " segments of " + std::to_string(segment) + " samples, " +
              o.window + " window, " + std::to_string(psdStream.overlap()) + " overlap, " +
              (o.scaling == ondrel::scaling::density ? "V^2/Hz" : "V^2") +
              (o.average.text.empty() ? "" : ", average " + o.average.text) +
              (o.integrate ? ", integrated " + plural(o.integrate, "time") : ""));
  // Tested before the plot is written. The PSD may have shrunk its segment to a short input and
  // succeeded, while the spectrogram's segment does not shrink and may still be too long.
  if (spectrogram) spectrogram->check(total);
  if (!o.svg.empty()) {
    LinePlot p;
    p.title = (o.scaling == ondrel::scaling::density ? "PSD" : "Power spectrum") + std::string(" of ") + s.in->name;
    p.db = o.db;
    p.x = psd.frequencies;
    p.y = psd.power;
    p.subtitle = "Welch, " + std::to_string(psd.segments) + " segments of " + std::to_string(segment) + ", " +
                 o.window + " window, " + number(s.rate, 9) + " Hz";
    p.yLabel = o.scaling == ondrel::scaling::density ? (o.db ? "PSD (dB re 1/Hz)" : "PSD (1/Hz)")
                                                     : (o.db ? "Power (dB re 1)" : "Power");
    // The strongest peaks that stand out from the noise stand in for
    // tones, which need the whole signal.
    std::vector<std::size_t> peaks = standoutPeaks(psd.power, windowFor(o.window, segment),
                                                   segment - psdStream.overlap(), psd.segments);
    // Cutting the end keeps the strongest peaks only as long as standoutPeaks() lists them
    // strongest first.
    if (peaks.size() > o.top) peaks.resize(o.top);
    const double binHz = s.rate / double(segment);
    // The marker sits on the bin, where the curve has its point, while the label gives the
    // interpolated frequency to a tenth of a bin: 1000 Hz over 4096 samples is 0.244 Hz a bin, so
    // 2 decimals.
    for (std::size_t k : peaks) p.markers.push_back({psd.frequencies[k], psd.power[k],
                                                     labelHz(peakFrequency(psd, k), binHz)});
    if (o.db) {
      p.y = decibels(p.y, 10);
      for (Marker& m : p.markers) m.y = 10 * std::log10(m.y);
    }
    writeLinePlot(o.svg, p);
    report.wrote(o.svg + " (PSD plot, " + plural(p.markers.size(), "peak") + " labelled)");
  }
  if (spectrogram) spectrogram->finish(total, s.in->name, report);
  // 10 and not 20, since these are powers. The object refers into psd, which must not change from
  // here on.
  const SpectrumOut out(o, psd.frequencies, psd.power, "power", 10);
  std::string text = out.text;
  // The figure goes in front as a # line, leaving the table's header and columns as they are
  // without --band-rms.
  if (o.bandRms)
    text = "# band_rms " + report.number(o.bandLo, 9) + " " + report.number(o.bandHi, 9) + " " +
           report.number(bandRms) + "\n" + text;
  report.print(text, [&](JsonWriter& j) {
    j.beginObject("psd");
    out.json(j);
    if (o.integrate) j.count("integrated", o.integrate);
    if (o.bandRms) {
      j.beginObject("band_rms");
      j.number("low", o.bandLo);
      j.number("high", o.bandHi);
      j.number("rms", bandRms);
      j.endObject();
    }
    if (!o.average.text.empty()) j.text("average", o.average.text);
    j.count("segments", psd.segments);
    j.count("segment", segment);
    j.count("overlap", psdStream.overlap());
    j.text("window", o.window);
    j.text("scaling", o.scaling == ondrel::scaling::density ? "density" : "spectrum");
    j.endObject();
  });
  return 0;
}

// --spectrogram FILE alone: the file, and one line saying what it holds.
int runSpectrogram(const Options& o, Report& report) {
  Signal s = openSignal(o, report);
  SpectrogramOutput spectrogram(o, s.rate);
  const std::uint64_t total = readAll(*s.in, nullptr, {spectrogram.sink()});
  report.info(shown(s.in->name, 200) + ": " + describe(total, s.rate));
  report.input(s.in->name, s.rate, total);
  spectrogram.finish(total, s.in->name, report);
  // The file is the whole result here, so there is no text to print and no callback to add JSON
  // members.
  report.print("", nullptr);
  return 0;
}

// --- Sound levels and band levels ------------------------------------------

constexpr double kReferencePressure = 20e-6;  // pascal

// What a unit of the samples is: pascal per unit from --sensitivity or
// --calibrate, or, without either, 20 uPa, so that the levels read dB re
// 1 unit (and a note says so).
struct Units {
  // Pascal per unit of the samples. By default the reference cancels out: a value of 1 counts as
  // 20 uPa, whose level is 0 dB.
  double scale = kReferencePressure;
  bool spl = false;
  std::string text = "dB re 1 unit";
};

Units unitsOf(const Options& o, Report& report) {
  Units u;
  if (o.levels.sensitivity > 0) {
    // Volts per pascal turned over: 0.05 V/Pa makes one unit 20 Pa. Where a calibration file is
    // set as well, the sensitivity is used and the file is not opened.
    u.scale = 1 / o.levels.sensitivity;
  } else if (!o.levels.calibrate.empty()) {
    // A copy of the input's own options with the path and demo replaced, so that settings such as
    // the column of times apply to the calibration recording too.
    InputOptions in = o.input;
    in.path = o.levels.calibrate;
    in.demo = false;
    std::unique_ptr<SampleReader> cal = openInput(in);
    const double rate = rateOf(o, *cal, report);
    std::vector<double> x;
    // Read whole and without sinks, so the limit of kMaxWhole samples holds for the calibration
    // recording even when the input itself is streamed.
    readAll(*cal, &x, {});
    u.scale = ondrel::calibration_factor(x, rate, o.levels.calLevel);
    report.info("calibration: " + shown(cal->name, 200) + " is " + number(o.levels.calLevel) + " dB: " +
                number(u.scale, 9) + " Pa per unit");
  } else {
    report.note("the levels are in dB re 1 unit of the samples: give --calibrate FILE or --sensitivity V_PER_PA "
                "for dB SPL");
    return u;
  }
  u.spl = true;
  u.text = "dB SPL (re 20 uPa)";
  return u;
}

const char* weightingLetter(ondrel::weighting w) {
  return w == ondrel::weighting::a ? "A" : w == ondrel::weighting::c ? "C" : "Z";
}

// --levels: the meters of every figure asked for, over one pass of the
// input: the weighting's with F and with S, C (or Z) for the peak, Z for
// LZeq.
int runLevels(const Options& o, Report& report) {
  Signal s = openSignal(o, report);
  const Units units = unitsOf(o, report);
  const std::string w = weightingLetter(o.levels.weighting);
  const std::string main = o.levels.slow ? "S" : "F", other = o.levels.slow ? "F" : "S";
  // One options object is altered from meter to meter. The second differs from the first only in
  // its time constant, and the third also in its weighting. F is 0.125 s and S is 1 s.
  ondrel::level_meter_options m;
  m.frequency = o.levels.weighting;
  m.scale = units.scale;
  m.interval = o.levels.interval;
  m.time_constant = o.levels.slow ? 1.0 : 0.125;
  ondrel::SoundLevelMeter meter(s.rate, m);
  m.time_constant = o.levels.slow ? 0.125 : 1.0;
  ondrel::SoundLevelMeter otherMeter(s.rate, m);
  m.frequency = ondrel::weighting::z;
  // Only leq is read from this meter, and an energy average does not depend on the time constant
  // left over in m.
  ondrel::SoundLevelMeter flat(s.rate, m);
  std::unique_ptr<OutputFile> history;
  std::string row;
  std::size_t rows = 0;
  if (!o.levels.history.empty()) history = std::make_unique<OutputFile>(o.levels.history);
  const int digits = o.digits ? o.digits : 17;
  // Passed to the first meter alone, so the history is of the chosen weighting and time constant.
  // The header goes out with the first row and names both, as in LAF_db.
  const auto each = [&](double t, double l) {
    if (!history) return;
    row.clear();
    if (rows == 0) row = "time_s,L" + w + main + "_db\n";
    appendNumber(row, t, digits);
    row += ',';
    appendNumber(row, l, digits);
    row += '\n';
    history->write(row);
    ++rows;
  };
  // All three meters take each chunk in turn: the input may be a pipe, which allows a single pass.
  const std::uint64_t total = readAll(*s.in, nullptr, {[&](const double* x, std::size_t n) {
                                        meter.push(x, n, each);
                                        otherMeter.push(x, n);
                                        flat.push(x, n);
                                      }});
  report.info(shown(s.in->name, 200) + ": " + describe(total, s.rate));
  report.input(s.in->name, s.rate, total);
  const ondrel::sound_levels l = meter.levels(), lo = otherMeter.levels(), lz = flat.levels();
  if (history) {
    history->commit();
    report.wrote(o.levels.history + " (time history, " + plural(rows, "level") + " every " +
                 number(o.levels.interval) + " s)");
  }
  struct Figure {
    std::string name;
    double value;
  };
  // The names are put together from the letters: A with F gives LAeq, LAE, LAFmax and LAFmin from
  // the first meter, LASmax from the second and LZeq from the third. Text and JSON both walk this
  // list, so they hold the same figures in the same order.
  const std::vector<Figure> figures = {
      {"L" + w + "eq", l.leq},        {"L" + w + "E", l.le},          {"L" + w + main + "max", l.lmax},
      {"L" + w + main + "min", l.lmin}, {"L" + w + other + "max", lo.lmax}, {"LCpeak", l.lpeak},
      {"LZeq", lz.leq}};
  // The minimum is NaN when the input was too short for it: 8 time constants are 1 s with F and 8
  // s with S. The run still succeeds, and the JSON shows the figure as null.
  if (std::isnan(l.lmin))
    report.note("L" + w + main + "min needs " + number(8 * (o.levels.slow ? 1.0 : 0.125)) +
                " s of input (8 time constants), after which the meter's start from silence no longer shows");
  std::string text = "# sound levels of " + describe(total, s.rate) + ", " + units.text + "\n";
  for (const Figure& f : figures) text += f.name + " " + report.number(f.value, o.digits ? o.digits : 6) + "\n";
  text += "duration_s " + report.number(l.duration, o.digits ? o.digits : 9) + "\n";
  report.print(text, [&](JsonWriter& j) {
    j.beginObject("levels");
    for (const Figure& f : figures) j.number(f.name, f.value);
    j.number("duration_s", l.duration);
    j.text("unit", units.spl ? "dB SPL" : "dB re 1 unit");
    j.text("weighting", w);
    j.text("time_weighting", main);
    if (units.spl) j.number("pa_per_unit", units.scale);
    j.endObject();
  });
  return 0;
}

// The bands of --octave from 20 Hz to 20 kHz, those reaching Nyquist left
// out.
std::vector<ondrel::band> octaveBandsBelow(std::size_t fraction, double rate) {
  // Dropping bands from the back relies on their rising in frequency. At 1000 Hz a band whose
  // upper edge is 500 Hz or more goes, and one that ends just under 500 Hz stays.
  std::vector<ondrel::band> bands = ondrel::octave_bands(fraction, 20, 20000);
  while (!bands.empty() && bands.back().upper >= rate / 2) bands.pop_back();
  if (bands.empty())
    fail("--octave: at " + number(rate, 9) + " Hz no band from 20 Hz lies below Nyquist");
  return bands;
}

// Welch's PSD for --octave: segments long enough that the lowest band
// holds 10 bins, at most 2^20 samples; a shorter input takes shorter
// segments, and the bands they cannot resolve are left out.
class OctavePsd {
 public:
  // start_ must stay declared after rate_ and bands_, because segmentFor() reads both while start_
  // is being initialised. The hold is the full segment wanted for the lowest band, so a long input
  // starts with that length and only a short one with less.
  OctavePsd(const Options& o, double rate, std::vector<ondrel::band> bands)
      : o_(o), rate_(rate), bands_(std::move(bands)), start_(segmentFor(bands_.front())) {}

  Sink sink() {
    return [this](const double* x, std::size_t n) { start_.push({{x}}, n, starter(), pusher()); };
  }
  // The bands kept, and their powers.
  std::vector<double> finish(Report& report) {
    // Starting here can shorten the segment and drop bands, so bands() and lowestKept() are to be
    // asked after this call.
    start_.finish(starter(), pusher());
    if (welch_->segments() == 0) fail("--octave: the input is shorter than 256 samples");
    ondrel::power_spectrum psd = welch_->result();
    requireFinite(psd.power, "the PSD");
    // This path weights the spectrum, where the filter bank's path weights the samples before they
    // are filtered. Z needs no step.
    if (o_.levels.weighting != ondrel::weighting::z) psd = ondrel::weight_spectrum(psd, o_.levels.weighting);
    report.info("band levels from Welch's PSD: " + plural(psd.segments, "segment") + " of " +
                std::to_string(segment_) + " samples, Hann window, 50 % overlap");
    return ondrel::band_power(psd, bands_);
  }
  const std::vector<ondrel::band>& bands() const { return bands_; }
  // The lowest band kept where lower ones were left out, else 0.
  double lowestKept() const { return lowestKept_; }

 private:
  std::size_t segmentFor(const ondrel::band& b) const {
    // Doubles from 256 until 10.5 bins fit across the band, half a bin more than the starter asks
    // for. A band 4.6 Hz wide at 48000 Hz needs 109566 samples and gets 131072, which is 2^17.
    std::size_t n = 256;
    while (n < (std::size_t{1} << 20) && double(n) < 10.5 * rate_ / (b.upper - b.lower)) n *= 2;
    return n;
  }
  std::function<void(const HeldStart<1>::Held&)> starter() {
    return [this](const HeldStart<1>::Held& held) {
      // The wanted length is halved until the held samples fill it, but not below 256. One second
      // at 48000 Hz brings 131072 down to 32768; the bins are then 1.46 Hz wide, and bands
      // narrower than about 14.6 Hz are left out.
      segment_ = segmentFor(bands_.front());
      while (segment_ > 256 && segment_ > held[0].size()) segment_ /= 2;
      const double df = rate_ / double(segment_);
      // Octave bands widen as they rise, so once one holds 10 bins all those above it do too, and
      // a single cut at the front is enough.
      const auto first = std::find_if(bands_.begin(), bands_.end(),
                                      [&](const ondrel::band& b) { return b.upper - b.lower >= 10 * df; });
      if (first == bands_.end())
        fail("--octave: segments of " + std::to_string(segment_) + " samples resolve no band (bins of " +
             number(df) + " Hz); a longer input resolves them");
      // Read before erase(), which invalidates the iterator.
      if (first != bands_.begin()) lowestKept_ = first->nominal;
      bands_.erase(bands_.begin(), first);
      ondrel::welch_options w;
      w.window = ondrel::windows::hann(segment_);
      welch_ = std::make_unique<ondrel::Welch>(rate_, w);
    };
  }
  std::function<void(const std::array<const double*, 1>&, std::size_t)> pusher() {
    return [this](const std::array<const double*, 1>& x, std::size_t n) { welch_->push(x[0], n); };
  }

  const Options& o_;
  double rate_;
  std::vector<ondrel::band> bands_;
  HeldStart<1> start_;
  std::size_t segment_ = 0;
  double lowestKept_ = 0;
  std::unique_ptr<ondrel::Welch> welch_;
};

std::string fractionName(std::size_t b) {
  return b == 1 ? "octave" : b == 3 ? "third-octave" : "1/" + std::to_string(b) + "-octave";
}

int runOctave(const Options& o, Report& report) {
  Signal s = openSignal(o, report);
  const Units units = unitsOf(o, report);
  // This mode weights only when a weighting was given; otherwise Z is used, whatever
  // o.levels.weighting holds.
  const ondrel::weighting weighting = o.levels.weightingGiven ? o.levels.weighting : ondrel::weighting::z;
  // Carries that choice to OctavePsd, which keeps a reference to its options. The copy therefore
  // has to live until psd.finish() has returned.
  Options weighted = o;
  weighted.levels.weighting = weighting;
  // Both methods begin from this list. The filter bank keeps it as it is, while the PSD may
  // shorten it from below.
  std::vector<ondrel::band> bands = octaveBandsBelow(o.levels.fraction, s.rate);
  std::vector<double> power;
  std::uint64_t total = 0;
  std::string method;
  if (o.levels.filterBank) {
    ondrel::OctaveFilterBank bank(s.rate, o.levels.fraction, bands.front().exact, bands.back().exact);
    ondrel::WeightingFilter filter(weighting, s.rate);
    // Room for the largest chunk readAll() passes on, kChunk samples; the filter writes one output
    // for each input sample.
    std::vector<double> y(kChunk);
    total = readAll(*s.in, nullptr, {[&](const double* x, std::size_t n) {
                      // Weighted first, then split into bands, so the powers come out weighted and
                      // need no correction afterwards.
                      filter.push(x, n, y.data());
                      bank.push(y.data(), n);
                    }});
    power = bank.powers();
    method = "class 1 band-pass filters (IEC 61260-1)";
    report.info("band levels from class 1 band-pass filters over the whole input, started from silence");
  } else {
    OctavePsd psd(weighted, s.rate, bands);
    total = readAll(*s.in, nullptr, {psd.sink()});
    power = psd.finish(report);
    // Low bands may have been dropped, so the list is replaced to match: the loop below reads
    // bands[i] and power[i] as one band.
    bands = psd.bands();
    if (psd.lowestKept() > 0)
      report.note("bands below " + number(psd.lowestKept()) + " Hz need longer segments than this input holds: "
                  "left out (--filter-bank reads them)");
    method = "Welch's PSD over each band's exact edges";
  }
  report.info(shown(s.in->name, 200) + ": " + describe(total, s.rate));
  report.input(s.in->name, s.rate, total);
  requireFinite(power, "a band's power");
  std::vector<double> nominal, exact, lower, upper, level;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    nominal.push_back(bands[i].nominal);
    exact.push_back(bands[i].exact);
    lower.push_back(bands[i].lower);
    upper.push_back(bands[i].upper);
    // Turns a power in units squared into pascal squared and divides by the reference squared.
    // With the default scale the two cancel, and a power of 0.5 reads -3.01 dB. A band with no
    // power gives minus infinity, null in the JSON.
    level.push_back(10 * std::log10(power[i] * units.scale * units.scale /
                                    (kReferencePressure * kReferencePressure)));
  }
  if (!o.svg.empty()) {
    BarChart c;
    c.title = "Band levels of " + s.in->name;
    c.subtitle = fractionName(o.levels.fraction) + " bands, " + weightingLetter(weighting) + "-weighted, from " +
                 method + ", " + number(s.rate, 9) + " Hz";
    c.yLabel = std::string("Level (") + (units.spl ? "dB SPL" : "dB re 1 unit") + ")";
    for (double f : nominal) c.labels.push_back(number(f));
    c.values = level;
    writeBarChart(o.svg, c);
    report.wrote(o.svg + " (bar chart, " + plural(bands.size(), "band") + ")");
  }
  const int digits = o.digits ? o.digits : 17;
  std::string text = table({"nominal_hz", "exact_hz", "lower_hz", "upper_hz", "level_db"},
                           {&nominal, &exact, &lower, &upper, &level}, digits);
  report.print(text, [&](JsonWriter& j) {
    j.beginObject("bands");
    j.count("fraction", o.levels.fraction);
    j.numbers("nominal", nominal);
    j.numbers("exact", exact);
    j.numbers("lower", lower);
    j.numbers("upper", upper);
    j.numbers("level_db", level);
    j.text("weighting", weightingLetter(weighting));
    j.text("unit", units.spl ? "dB SPL" : "dB re 1 unit");
    j.text("method", o.levels.filterBank ? "filter-bank" : "psd");
    j.endObject();
  });
  return 0;
}

// --- Transfer ---------------------------------------------------------------

int runTransfer(const Options& o, Report& report) {
  if (o.input.demo) fail("--transfer measures a system from its input and output, not the demo signal");
  auto io = openTransferInputs(o.input, o.transfer);
  // Each input's rate is settled on its own, so a --rate overrides both and they then agree. The
  // comparison below is exact, with no tolerance for rates that nearly match.
  const double rate = rateOf(o, *io.first, report), outRate = rateOf(o, *io.second, report);
  if (outRate != rate)
    fail(io.first->name + " is sampled at " + number(rate, 9) + " Hz and " + io.second->name + " at " +
         number(outRate, 9) + " Hz: a response needs both at one rate");
  TransferSettings s;
  s.segment = o.segment;
  s.overlap = o.overlap;
  s.window = o.window;
  const TransferResult r = measureTransfer(*io.first, *io.second, rate, o.transfer, s);
  // Refers into r, as do the table's columns further down, so r has to stay unchanged until the
  // output is done.
  const ondrel::frequency_response& h = r.response;
  report.input(io.first->name, rate, r.samples);
  if (!o.transfer.output.empty()) report.output(io.second->name);
  report.info(std::string(o.transfer.h2 ? "H2" : "H1") + " " +
              (o.transfer.output.empty() ? "of two channels" : "of two files") + ": " +
              std::to_string(h.segments) + " segments of " + std::to_string(r.segment) + " samples, " + o.window +
              " window, " + std::to_string(r.overlap) + " overlap, " + describe(r.samples, rate));
  for (const std::string& n : r.notes) report.note(n);
  std::vector<double> magnitude(h.response.size());
  // Kept linear for the table and the JSON; only the plot is given decibels.
  for (std::size_t k = 0; k < magnitude.size(); ++k) magnitude[k] = std::abs(h.response[k]);
  if (!o.svg.empty()) {
    BodePlot p;
    p.title = o.transfer.output.empty()
                  ? "Frequency response of " + io.first->name + ", channels " +
                        (o.transfer.channels.empty() ? "1,2" : o.transfer.channels) + " (input,output)"
                  : "Frequency response of " + io.second->name + " to " + io.first->name;
    p.subtitle = std::string(o.transfer.h2 ? "H2" : "H1") + ", " + std::to_string(h.segments) + " segments of " +
                 std::to_string(r.segment) + ", " + o.window + " window, " + number(rate, 9) + " Hz" +
                 (r.delay != 0 ? ", delay of " + number(r.delay, 6) + " samples taken out" : "");
    p.x = h.frequencies;
    p.logX = o.logX;
    p.db = decibels(magnitude, 20);
    p.degrees = r.phase;
    p.coherence = h.coherence;
    p.groupDelay = r.groupDelay;
    p.minCoherence = o.transfer.minCoherence;
    p.wrapped = o.transfer.wrap;
    p.magnitudeRange = o.transfer.magnitudeRange;
    p.phaseRange = o.transfer.phaseRange;
    writeBodePlot(o.svg, p);
    report.wrote(o.svg + " (Bode plot)");
  }
  std::string text;
  // A # line ahead of the table, left out when the delay is 0. 48 samples at 48000 Hz are reported
  // as 1 ms.
  if (r.delay != 0)
    text = "# delay " + report.number(r.delay, 6) + " samples (" + report.number(r.delay / rate * 1000, 6) + " ms)\n";
  std::vector<std::string> names{"frequency_hz", "magnitude", "phase_deg", "coherence"};
  std::vector<const std::vector<double>*> columns{&h.frequencies, &magnitude, &r.phase, &h.coherence};
  // The name and the column are added together, since table() pairs them by position.
  if (o.transfer.groupDelay) {
    names.push_back("group_delay_s");
    columns.push_back(&r.groupDelay);
  }
  text += table(names, columns, o.digits ? o.digits : 17);
  report.print(text, [&](JsonWriter& j) {
    j.beginObject("frequency_response");
    j.text("estimator", o.transfer.h2 ? "h2" : "h1");
    j.numbers("frequencies", h.frequencies);
    j.numbers("magnitude", magnitude);
    j.numbers("phase_deg", r.phase);
    j.numbers("coherence", h.coherence);
    if (o.transfer.groupDelay) j.numbers("group_delay_s", r.groupDelay);
    j.count("segments", h.segments);
    j.count("segment", r.segment);
    j.count("overlap", r.overlap);
    j.text("window", o.window);
    // The delay is written even when it is 0, but the correlation only where a delay was found.
    j.number("delay_samples", r.delay);
    j.number("delay_s", r.delay / rate);
    j.flag("delay_found", r.delayFound);
    if (r.delayFound) j.number("correlation", r.correlation);
    j.endObject();
  });
  return 0;
}

int run(const Options& o) {
  Report report(o);
  // Without a default case, a compiler that checks switches over an enum can point out a mode that
  // was added and not handled here. The return below serves only a value outside the listed ones.
  switch (o.mode) {
    case Mode::tones: return runTones(o, report);
    case Mode::csv: return runCsv(o, report);
    case Mode::psd: return runPsd(o, report);
    case Mode::sine: return runSine(o, report);
    case Mode::two_tone: return runTwoTone(o, report);
    case Mode::transfer: return runTransfer(o, report);
    case Mode::spectrogram: return runSpectrogram(o, report);
    case Mode::levels: return runLevels(o, report);
    case Mode::octave: return runOctave(o, report);
  }
  return 1;
}

// The one place that says what each failure exits with: 2 for options or
// input the tool cannot take (nothing printed or written), 1 for a result
// that is not finite or cannot be written. The layer words a result past
// the largest double so; everything else it refuses is its options or its
// input.
int failed(std::exception_ptr e) {
  auto say = [](const std::string& m) { std::fprintf(stderr, "ondrel_spectrum: %s\n", m.c_str()); };
  try {
    // Rethrown so that one list of handlers sorts every failure. Their order matters:
    // std::bad_alloc derives from std::exception and would end up in the last handler if that came
    // first.
    std::rethrow_exception(e);
  } catch (const InputError& x) {
    say(x.message);
    return 2;
  } catch (const ResultError& x) {
    say(x.message);
    return 1;
  } catch (const ondrel::error& x) {
    // The exit status hangs on this phrase in the message: with it the status is 1, without it 2.
    // Rewording it in the library would make an overflow exit as a refused input.
    const bool overflow = std::strstr(x.what(), "past the largest double") != nullptr;
    say(overflow ? std::string("a result is not finite: ") + x.what() : std::string(x.what()));
    return overflow ? 1 : 2;
  } catch (const std::bad_alloc&) {
    say("out of memory");
    return 1;
  } catch (const std::exception& x) {
    say(x.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Lives until the run is over, as the streams keep references to it. Parsing inside the try
    // sends a bad option through failed() like any other failure.
    const Options o = parseOptions(argc, argv);
    // Made before the run plans anything, and saved once the run has returned. An exception from
    // the run skips the save, and one from the save itself goes to failed(), whose status then
    // replaces the run's.
    WisdomCache wisdom(o.wisdom);
    const int status = run(o);
    wisdom.save();
    return status;
  } catch (...) {
    return failed(std::current_exception());
  }
}
