#include "transfer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "file_identity.h"
#include "held_start.h"
#include "tool_support.h"
#include "window_choice.h"

namespace {

constexpr std::size_t kChunk = 65536, kDefaultSegment = 4096;

// As many samples as asked for, unless the input ends first.
std::size_t readFull(SampleReader& r, double* to, std::size_t want) {
  std::size_t got = 0;
  for (std::size_t n; got < want && (n = r.read(to + got, want - got)) > 0;) got += n;
  return got;
}

std::pair<std::string, std::string> channelPair(const std::string& text) {
  const auto comma = text.find(',');
  if (text.empty()) return {"1", "2"};
  if (comma == std::string::npos || comma == 0 || comma + 1 == text.size() ||
      text.find(',', comma + 1) != std::string::npos)
    fail("--channels wants IN,OUT, two channels (or columns) of the input, not '" + shown(text) + "'");
  return {text.substr(0, comma), text.substr(comma + 1)};
}

}  // namespace

std::pair<std::unique_ptr<SampleReader>, std::unique_ptr<SampleReader>> openTransferInputs(
    const InputOptions& input, const TransferOptions& o) {
  InputOptions a = input, b = input;
  if (!o.output.empty()) {
    if (!o.channels.empty()) fail("--channels picks two channels of one input, not of --transfer IN OUT");
    const auto stdinPath = [](const std::string& p) { return p.empty() || p == "-"; };
    if (stdinPath(input.path) && stdinPath(o.output))
      fail("--transfer IN OUT: standard input can be one of them, not both");
    // Two readers of one pipe would take turns at it, each reading what
    // the other left: a response of noise.
    if (sameStream(input.path, o.output))
      fail("--transfer IN OUT: '" + shown(input.path, 200) + "' and '" + shown(o.output, 200) +
           "' are one pipe or device, which cannot be read twice: give files");
    b.path = o.output;
  } else {
    // A pipe, a FIFO or /dev/stdin would give the second reader what the
    // first left, not the same samples again.
    std::error_code ec;
    if (input.path.empty() || input.path == "-" ||
        (std::filesystem::exists(input.path, ec) && !std::filesystem::is_regular_file(input.path, ec)))
      fail("--transfer reads its input twice, once a channel: give a file, not standard input or a pipe "
           "(or two files: --transfer IN OUT)");
    if (input.channel || !input.column.empty())
      fail("--transfer takes the input's channels with --channels IN,OUT, not --channel or --column");
    const auto pair = channelPair(o.channels);
    a.column = pair.first;
    b.column = pair.second;
    a.columnIsChannel = b.columnIsChannel = true;
    a.columnOption = b.columnOption =
        o.channels.empty() ? "--transfer (channels 1,2 unless --channels IN,OUT)" : "--channels";
  }
  auto in = openInput(a);
  auto out = openInput(b);
  return {std::move(in), std::move(out)};
}

namespace {

// The opening samples --delay auto (and the check without it) look at:
// 5.5 s at 48 kHz, enough for any delay a segment's length could hide.
constexpr std::size_t kDelayLook = std::size_t{1} << 18;

// The delay in samples that --delay asks to take out, found from the
// opening samples held for auto. Without --delay, one over a twentieth of
// the segment, where H1 of a Hann-windowed segment starts to read a tenth
// of a dB low, is named in a note.
double delayOf(const TransferOptions& o, const HeldStart<2>::Held& held, double rate, std::size_t segment,
               TransferResult& r) {
  switch (o.delay.kind) {
    case DelayChoice::seconds: return o.delay.value * rate;
    case DelayChoice::samples: return o.delay.value;
    case DelayChoice::automatic: {
      const ondrel::delay_estimate e = ondrel::estimate_delay(held[0], held[1], rate);
      r.delayFound = true;
      r.correlation = e.correlation;
      return e.delay * rate;
    }
    case DelayChoice::none: break;
  }
  // Only a hint: inputs it cannot tell a delay of are measured as ever.
  try {
    const double d = ondrel::estimate_delay(held[0], held[1], rate).delay * rate;
    if (std::fabs(d) > double(segment) / 20)
      r.notes.push_back("the output " + std::string(d > 0 ? "lags" : "leads") + " the input by " + number(std::fabs(d), 6) +
                        " samples (" + number(std::fabs(d) / rate * 1000, 6) + " ms), more than a twentieth of the " +
                        std::to_string(segment) + "-sample segment: the response reads low and the coherence " +
                        "too; --delay auto takes it out");
  } catch (const ondrel::error&) {
  }
  return 0;
}

// Degrees, unwrapped over the bins whose coherence reaches `least`: the
// others carry no phase to follow, and a jump through their noise would
// shift all that comes after by turns.
std::vector<double> phaseOf(const ondrel::frequency_response& h, bool wrap, double least) {
  const double degrees = 180 / std::acos(-1.0);
  std::vector<double> phase(h.response.size());
  bool started = false;
  double last = 0;
  for (std::size_t k = 0; k < phase.size(); ++k) {
    const double raw = std::arg(h.response[k]) * degrees;
    const bool read = h.coherence[k] >= least;
    phase[k] = wrap || !started ? raw : raw + 360 * std::round((last - raw) / 360);
    if (read) {
      last = phase[k];
      started = true;
    }
  }
  return phase;
}

// -d(phase)/d(omega), seconds, by central differences of the unwrapped
// phase; NaN where a neighbour's coherence is below `least`.
std::vector<double> groupDelayOf(const ondrel::frequency_response& h, const std::vector<double>& unwrapped,
                                 double least) {
  const std::size_t n = unwrapped.size();
  std::vector<double> d(n, std::nan(""));
  for (std::size_t k = 0; k < n && n > 1; ++k) {
    const std::size_t lo = k ? k - 1 : 0, hi = std::min(n - 1, k + 1);
    if (h.coherence[lo] < least || h.coherence[k] < least || h.coherence[hi] < least) continue;
    d[k] = -(unwrapped[hi] - unwrapped[lo]) / 360 / (h.frequencies[hi] - h.frequencies[lo]);
  }
  return d;
}

}  // namespace

TransferResult measureTransfer(SampleReader& in, SampleReader& out, double rate, const TransferOptions& o,
                               const TransferSettings& s) {
  TransferResult r;
  std::unique_ptr<ondrel::CrossWelch> cross;
  std::vector<double> x(kChunk), y(kChunk);
  const bool look = o.delay.kind == DelayChoice::automatic || o.delay.kind == DelayChoice::none;
  HeldStart<2> held(look ? kDelayLook : s.segment ? 0 : kDefaultSegment);
  auto start = [&](const HeldStart<2>::Held& h) {
    const std::size_t length = s.segment ? s.segment : std::min(kDefaultSegment, h[0].size());
    if (length == 0) return;
    ondrel::welch_options w;
    w.window = windowFor(s.window, length);
    w.overlap = overlapOf(length, s.overlap);
    r.segment = length;
    r.overlap = w.overlap;
    r.delay = delayOf(o, h, rate, length, r);
    cross = std::make_unique<ondrel::CrossWelch>(rate, ondrel::cross_options(w, r.delay));
  };
  auto push = [&](const std::array<const double*, 2>& p, std::size_t n) { cross->push(p[0], p[1], n); };
  for (;;) {
    const std::size_t n = in.read(x.data(), x.size());
    const std::size_t m = readFull(out, y.data(), n);
    if (m < n || (n == 0 && out.read(y.data(), 1) > 0))
      fail(shown(m < n ? out.name : in.name, 200) + " ends after " + std::to_string(r.samples + (m < n ? m : 0)) +
           " samples, and " + shown(m < n ? in.name : out.name, 200) +
           " goes on: the input and output of a system are as long");
    if (n == 0) break;
    r.samples += n;
    held.push({{x.data(), y.data()}}, n, start, push);
  }
  if (r.samples == 0) fail(in.name + ": no samples");
  held.finish(start, push);
  if (r.samples < r.segment)
    fail("--segment " + std::to_string(r.segment) + " is longer than the input (" + std::to_string(r.samples) +
         " samples)");
  const double pairs = double(r.samples) - std::ceil(std::fabs(r.delay));
  if (pairs < double(r.segment))
    fail("a delay of " + number(r.delay, 9) + " samples leaves " + number(std::max(0.0, pairs), 9) +
         " pairs of samples, fewer than the segment of " + std::to_string(r.segment));
  r.response = cross->transfer_function(o.h2 ? ondrel::estimator::h2 : ondrel::estimator::h1);
  // The layer reads a bin where a channel has no power as 0, with coherence
  // 0. Every bin so is a channel that is silent, or whose power is below
  // what double precision holds: no response at all, and not one of 0.
  const auto& c = r.response.coherence;
  if (std::all_of(c.begin(), c.end(), [](double v) { return v == 0; }))
    fail("no response to measure: " + shown(in.name, 200) + " or " + shown(out.name, 200) +
         " carries no power (silent, or too small for double precision)");
  r.phase = phaseOf(r.response, o.wrap, o.minCoherence);
  if (o.groupDelay)
    r.groupDelay = groupDelayOf(r.response, o.wrap ? phaseOf(r.response, false, o.minCoherence) : r.phase,
                                o.minCoherence);
  return r;
}
