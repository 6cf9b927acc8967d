#include "transfer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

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
  }
  auto in = openInput(a);
  auto out = openInput(b);
  return {std::move(in), std::move(out)};
}

TransferResult measureTransfer(SampleReader& in, SampleReader& out, double rate, const TransferOptions& o,
                               const TransferSettings& s) {
  TransferResult r;
  std::unique_ptr<ondrel::CrossWelch> cross;
  std::vector<double> x(kChunk), y(kChunk), heldX, heldY;
  auto start = [&](std::size_t length) {
    ondrel::welch_options w;
    w.window = windowFor(s.window, length);
    w.overlap = std::min(length - 1, static_cast<std::size_t>(std::floor(double(length) * s.overlap / 100)));
    r.segment = length;
    r.overlap = w.overlap;
    cross = std::make_unique<ondrel::CrossWelch>(rate, w);
    cross->push(heldX, heldY);
    heldX = heldY = std::vector<double>();
  };
  if (s.segment) start(s.segment);
  for (;;) {
    const std::size_t n = in.read(x.data(), x.size());
    const std::size_t m = readFull(out, y.data(), n);
    if (m < n || (n == 0 && out.read(y.data(), 1) > 0))
      fail(shown(m < n ? out.name : in.name, 200) + " ends after " + std::to_string(r.samples + (m < n ? m : 0)) +
           " samples, and " + shown(m < n ? in.name : out.name, 200) +
           " goes on: the input and output of a system are as long");
    if (n == 0) break;
    r.samples += n;
    if (cross) {
      cross->push(x.data(), y.data(), n);
    } else {
      heldX.insert(heldX.end(), x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
      heldY.insert(heldY.end(), y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n));
      if (heldX.size() >= kDefaultSegment) start(kDefaultSegment);
    }
  }
  if (r.samples == 0) fail(in.name + ": no samples");
  if (!cross) start(heldX.size());
  if (r.samples < r.segment)
    fail("--segment " + std::to_string(r.segment) + " is longer than the input (" + std::to_string(r.samples) +
         " samples)");
  // Both inputs are whole and long enough: what the layer still refuses is a
  // result past the largest double.
  try {
    r.response = cross->transfer_function(o.h2 ? ondrel::estimator::h2 : ondrel::estimator::h1);
  } catch (const ondrel::error& e) {
    throw ResultError{std::string("the response is not finite: ") + e.what()};
  }
  // The layer reads a bin where a channel has no power as 0, with coherence
  // 0. Every bin so is a channel that is silent, or whose power is below
  // what double precision holds: no response at all, and not one of 0.
  const auto& c = r.response.coherence;
  if (std::all_of(c.begin(), c.end(), [](double v) { return v == 0; }))
    fail("no response to measure: " + shown(in.name, 200) + " or " + shown(out.name, 200) +
         " carries no power (silent, or too small for double precision)");
  return r;
}

void printTransfer(std::FILE* to, const TransferResult& r) {
  const double degrees = 180 / std::acos(-1.0);
  std::fprintf(to, "frequency_hz,magnitude,phase_deg,coherence\n");
  const ondrel::frequency_response& h = r.response;
  for (std::size_t k = 0; k < h.frequencies.size(); ++k)
    std::fprintf(to, "%.17g,%.17g,%.17g,%.17g\n", h.frequencies[k], std::abs(h.response[k]),
                 std::arg(h.response[k]) * degrees, h.coherence[k]);
}
