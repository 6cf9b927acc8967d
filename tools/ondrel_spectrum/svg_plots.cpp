/*
 * Draws line, bar, Bode and heat-map plots as SVG text, built in a string stream and handed to
 * writeWholeFile only once complete. Within a plot or panel the grid is emitted before the data,
 * because later SVG elements paint over earlier ones. Values reach the page through small px and
 * py lambdas or a FrequencyAxis, with y flipped since SVG's y grows downward. Line and Bode curves
 * are reduced to one entry per pixel column. Heat-map cells become a PNG that is encoded here and
 * embedded as base64, so the SVG refers to no other file.
 */
#include "svg_plots.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "output_file.h"
#include "tool_support.h"

namespace {

// The page width and the margins round the plot area. The left margin has to hold both the tick
// numbers and the rotated axis name, which sits at x = 18.
constexpr double kWidth = 820, kLeft = 84, kRight = 24, kTop = 48, kBottom = 56;
// Labels are drawn at this size and stretched (textLength) to the width
// given here, so the box each one covers is known exactly and two can be
// kept apart without knowing the viewer's font.
constexpr double kFont = 12, kCharWidth = 7, kAscent = 10, kDescent = 3;

// Six to a dozen ticks from lo to hi, at 1, 2 or 5 times a power of ten;
// just the two ends where no such step exists in double precision.
std::vector<double> ticks(double lo, double hi) {
  const double raw = (hi - lo) / 6;
  std::vector<double> out;
  if (raw > 0 && std::isfinite(raw)) {
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * p;
    // Going downward, the last multiple that still reaches raw wins. For 0 to 70, raw is 11.7 and
    // p is 10, so 50 and then 20 qualify but 10 does not: the ticks are 0, 20, 40 and 60.
    for (double m : {5.0, 2.0, 1.0})
      if (m * p >= raw) step = m * p;
    const double first = std::ceil(lo / step) * step;
    // The count test and the cap on i keep the loop short when step is tiny beside lo and hi. The
    // 1e-9 slack keeps a last tick that rounding pushed just past hi, and a value that should be
    // zero is snapped to it so that its label is not a stray 1e-17.
    if (step > 0 && std::isfinite(first) && (hi - first) / step < 12)
      for (int i = 0; i < 14 && first + i * step <= hi + step * 1e-9; ++i)
        out.push_back(std::fabs(first + i * step) < step * 1e-9 ? 0.0 : first + i * step);
  }
  if (out.empty()) out = {lo, hi};
  return out;
}

// shown() gets the raw text, and the entities are added to its result, so they are not altered
// afterwards. Apostrophes pass unchanged: use the result as element text or inside double quotes,
// not single ones.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : shown(text, 120)) {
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

// A label's rectangle in page coordinates, so y0 is the upper edge and y1 the lower.
struct Box {
  double x0, y0, x1, y1;
  // Boxes count as meeting when they are less than 2 units apart sideways and less than 1
  // vertically, which leaves a little air between labels.
  bool meets(const Box& o) const { return x0 < o.x1 + 2 && o.x0 < x1 + 2 && y0 < o.y1 + 1 && o.y0 < y1 + 1; }
  bool inside(const Box& o) const { return x0 >= o.x0 && x1 <= o.x1 && y0 >= o.y0 && y1 <= o.y1; }
};

// The document's start: a white page, the title and the subtitle.
void heading(std::ostringstream& out, double h, const std::string& title, const std::string& subtitle) {
  // The svg element is left open; the plot writer closes it after its last output.
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << h
      << "\" font-family=\"sans-serif\" font-size=\"" << kFont << "\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << kWidth / 2 << "\" y=\"20\" text-anchor=\"middle\" font-size=\"14\">" << escaped(title)
      << "</text>\n<text x=\"" << kWidth / 2 << "\" y=\"37\" text-anchor=\"middle\">" << escaped(subtitle)
      << "</text>\n";
}

// The y axis's ticks and grid, at py(t) for each tick t from lo to hi.
template <class Py>
void yTicks(std::ostringstream& out, double plotW, double lo, double hi, Py py) {
  // The text's y is its baseline, so the extra 4 units centre the number on its grid line.
  for (double t : ticks(lo, hi))
    out << "<line x1=\"" << kLeft << "\" y1=\"" << py(t) << "\" x2=\"" << kLeft + plotW << "\" y2=\"" << py(t)
        << "\" stroke=\"#ddd\"/><text x=\"" << kLeft - 6 << "\" y=\"" << py(t) + 4 << "\" text-anchor=\"end\">"
        << number(t) << "</text>\n";
}

// The frame, title, subtitle and both axes' ticks and names.
void frame(std::ostringstream& out, double h, const std::string& title, const std::string& subtitle,
           double plotW, double plotH, double x0, double x1, double y0, double y1, const std::string& xLabel,
           const std::string& yLabel) {
  // Both mappings divide by the axis span, so x0 and x1 must differ, and so must y0 and y1.
  auto px = [&](double v) { return kLeft + plotW * (v - x0) / (x1 - x0); };
  heading(out, h, title, subtitle);
  for (double t : ticks(x0, x1))
    out << "<line x1=\"" << px(t) << "\" y1=\"" << kTop << "\" x2=\"" << px(t) << "\" y2=\"" << kTop + plotH
        << "\" stroke=\"#ddd\"/><text x=\"" << px(t) << "\" y=\"" << kTop + plotH + 16
        << "\" text-anchor=\"middle\">" << number(t) << "</text>\n";
  yTicks(out, plotW, y0, y1, [&](double v) { return kTop + plotH * (y1 - v) / (y1 - y0); });
  out << "<text x=\"" << kLeft + plotW / 2 << "\" y=\"" << h - 14 << "\" text-anchor=\"middle\">" << escaped(xLabel)
      << "</text>\n<text transform=\"translate(18," << kTop + plotH / 2
      << ") rotate(-90)\" text-anchor=\"middle\">" << escaped(yLabel) << "</text>\n";
}

}  // namespace

// Needs p.x in ascending order, as its last entry is taken as the axis end, and a value in p.y for
// each entry of p.x.
void writeLinePlot(const std::string& path, const LinePlot& p) {
  const double h = 440, plotW = kWidth - kLeft - kRight, plotH = h - kTop - kBottom;
  // Without a positive last frequency the axis runs to 1, because px divides by xMax. The negated
  // test catches NaN as well.
  const double xMax = p.x.empty() || !(p.x.back() > 0) ? 1.0 : p.x.back();
  double yMax = -HUGE_VAL, yMin = HUGE_VAL;
  for (double v : p.y) {
    yMax = std::max(yMax, v);
    yMin = std::min(yMin, v);
  }
  double lo = 0, hi = yMax > 0 ? yMax * 1.05 : 1.0;
  if (p.db) {
    // Silence is -inf dB everywhere: the axis then ends at 0 dB.
    hi = std::ceil((std::isfinite(yMax) ? yMax : 0) / 10) * 10 + 10;
    // The floor goes down to the ten below the smallest value, but at most 200 dB under the top.
    // With values from -87 to -23.4, hi is -10 and lo is -90.
    lo = std::max(hi - 200, std::floor(yMin / 10) * 10);
    // An empty p.y leaves yMin at +inf and so lo too; the negated comparison turns that, or too
    // narrow a range, into a 20 dB axis.
    if (!(hi - lo >= 20)) lo = hi - 20;
  }
  auto px = [&](double f) { return kLeft + plotW * (f / xMax); };
  // Values are clamped to the axis, so markers and stems stay within the frame even where the
  // value is -inf.
  auto py = [&](double v) { return kTop + plotH * (hi - std::max(lo, std::min(hi, v))) / (hi - lo); };

  std::ostringstream out;
  out.precision(6);
  frame(out, h, p.title, p.subtitle, plotW, plotH, 0, xMax, lo, hi, "Frequency (Hz)", p.yLabel);

  // The largest value of each pixel column, as a stem from the floor.
  const auto columns = static_cast<std::size_t>(plotW) + 1;
  // -inf stands for a column without a stem. A bin at -inf leaves it so, and the drawing loop
  // passes over it.
  std::vector<double> column(columns, -HUGE_VAL);
  for (std::size_t k = 0; k < p.x.size(); ++k) {
    const auto c = std::min(columns - 1, static_cast<std::size_t>(std::lround(p.x[k] / xMax * double(columns - 1))));
    column[c] = std::max(column[c], p.y[k]);
  }
  out << "<path fill=\"none\" stroke=\"#1f77b4\" stroke-width=\"1.2\" d=\"";
  // Each stem starts with its own move, so neighbouring columns are not joined and empty ones stay
  // blank.
  for (std::size_t c = 0; c < columns; ++c)
    if (column[c] > -HUGE_VAL) out << 'M' << kLeft + double(c) << ' ' << py(lo) << 'V' << py(column[c]);
  out << "\"/>\n<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << plotW << "\" height=\"" << plotH
      << "\" fill=\"none\" stroke=\"black\"/>\n";

  // Each label tries a few places around its marker, and goes where it
  // overlaps no label placed before it; where there is none it is left out.
  const Box area{kLeft, kTop, kLeft + plotW, kTop + plotH};
  std::vector<Box> placed;
  // Marker order is priority: earlier labels claim their spot first. The circle is drawn even when
  // no spot is left for the label.
  for (const Marker& m : p.markers) {
    // Width is counted at kCharWidth per byte of the label: 5 characters take 35 units.
    const double x = px(m.x), y = py(m.y), w = kCharWidth * double(m.label.size());
    out << "<circle cx=\"" << x << "\" cy=\"" << y << "\" r=\"3.5\" fill=\"none\" stroke=\"#d62728\"/>\n";
    // Offsets from the marker to the start of the text's baseline, tried in this order: right then
    // left of it, first just above, then level, below, and finally two steps higher up. The
    // left-hand ones subtract w so that the text ends beside the marker.
    const std::array<std::array<double, 2>, 10> spots{{{6, -7}, {-6 - w, -7}, {8, 4}, {-8 - w, 4},
                                                        {6, 16}, {-6 - w, 16}, {6, -21}, {-6 - w, -21},
                                                        {6, -35}, {-6 - w, -35}}};
    for (const auto& s : spots) {
      const Box b{x + s[0], y + s[1] - kAscent, x + s[0] + w, y + s[1] + kDescent};
      if (!b.inside(area) ||
          std::any_of(placed.begin(), placed.end(), [&](const Box& o) { return o.meets(b); }))
        continue;
      placed.push_back(b);
      out << "<text class=\"label\" x=\"" << b.x0 << "\" y=\"" << y + s[1] << "\" textLength=\"" << w
          << "\" lengthAdjust=\"spacingAndGlyphs\" fill=\"#d62728\">" << escaped(m.label) << "</text>\n";
      break;
    }
  }
  out << "</svg>\n";
  writeWholeFile(path, out.str());
}

// Draws one bar per value in equal slots, whatever the frequencies are. The plot is 24 units
// shorter than the line plot's to leave room for the rotated labels below.
void writeBarChart(const std::string& path, const BarChart& c) {
  const double h = 440, plotW = kWidth - kLeft - kRight, plotH = h - kTop - kBottom - 24;
  double top = -HUGE_VAL, low = HUGE_VAL;
  for (double v : c.values)
    if (std::isfinite(v)) {
      top = std::max(top, v);
      low = std::min(low, v);
    }
  // Non-finite values took no part in top and low. Values from 41 to 63.2 give an axis from 30 to
  // 80, so the smallest bar still has some height; with no finite value it runs from -90 to 10.
  double hi = std::isfinite(top) ? std::ceil(top / 10) * 10 + 10 : 10;
  double lo = std::isfinite(low) ? std::max(hi - 100, std::floor(low / 10) * 10 - 10) : hi - 100;
  if (!(hi - lo >= 20)) lo = hi - 20;
  auto py = [&](double v) { return kTop + plotH * (hi - std::max(lo, std::min(hi, v))) / (hi - lo); };
  std::ostringstream out;
  out.precision(6);
  heading(out, h, c.title, c.subtitle);
  yTicks(out, plotW, lo, hi, py);
  // At least one slot, so that an empty chart does not divide by zero.
  const std::size_t n = std::max<std::size_t>(1, c.values.size());
  const double slot = plotW / double(n);
  // One label in every `every` bars, so that labels of 7 characters at most
  // never touch.
  const std::size_t every = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(kAscent * 1.6 / slot)));
  for (std::size_t i = 0; i < c.values.size(); ++i) {
    const double x = kLeft + slot * double(i);
    // A non-finite value leaves its slot empty but keeps its place, so later bars still line up
    // with their labels.
    if (std::isfinite(c.values[i]))
      out << "<rect x=\"" << x + slot * 0.1 << "\" y=\"" << py(c.values[i]) << "\" width=\"" << slot * 0.8
          << "\" height=\"" << py(lo) - py(c.values[i]) << "\" fill=\"#1f77b4\"/>\n";
    // With 61 bars a slot is 712 / 61 = 11.7 units, less than the 16 allowed for a rotated label,
    // so every is 2 and bars 0, 2, 4 and so on are labelled.
    if (i % every == 0 && i < c.labels.size())
      out << "<text class=\"label\" transform=\"translate(" << x + slot / 2 + 4 << "," << kTop + plotH + 8
          << ") rotate(-90)\" text-anchor=\"end\">" << escaped(c.labels[i]) << "</text>\n";
  }
  out << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << plotW << "\" height=\"" << plotH
      << "\" fill=\"none\" stroke=\"black\"/>\n"
      << "<text x=\"" << kLeft + plotW / 2 << "\" y=\"" << h - 10 << "\" text-anchor=\"middle\">"
      << "Mid-band frequency (Hz, nominal)</text>\n<text transform=\"translate(18," << kTop + plotH / 2
      << ") rotate(-90)\" text-anchor=\"middle\">" << escaped(c.yLabel) << "</text>\n</svg>\n";
  writeWholeFile(path, out.str());
}

namespace {

// A frequency axis, linear from 0 or logarithmic from the first frequency
// above 0, mapped onto the plot's width.
struct FrequencyAxis {
  // x must be ascending. On a log axis lo falls back to hi / 10 when no positive frequency lies
  // below hi, which keeps log(hi / lo) from being zero.
  FrequencyAxis(const std::vector<double>& x, bool logarithmic, double width) : log(logarithmic), w(width) {
    hi = x.empty() || !(x.back() > 0) ? 1.0 : x.back();
    lo = 0;
    if (log) {
      const auto first = std::find_if(x.begin(), x.end(), [](double f) { return f > 0; });
      lo = first != x.end() && *first < hi ? *first : hi / 10;
    }
  }
  // Ask this before at(): on a log axis the bin at 0 Hz would give the logarithm of zero.
  bool shows(double f) const { return f >= lo && f <= hi && (!log || f > 0); }
  double at(double f) const {
    return kLeft + w * (log ? std::log(f / lo) / std::log(hi / lo) : (f - lo) / (hi - lo));
  }
  std::vector<double> ticks() const {
    // The qualified name reaches the free function; a bare ticks would mean this member.
    if (!log) return ::ticks(lo, hi);
    std::vector<double> out;
    // Starts at the decade at or below lo and drops what falls outside. From 30 to 4000 Hz the
    // ticks are 50, 100, 200, 500, 1000 and 2000. The small tolerances keep ticks that rounding
    // moved just past an end.
    for (double d = std::pow(10.0, std::floor(std::log10(lo))); d <= hi * (1 + 1e-9); d *= 10)
      for (double m : {1.0, 2.0, 5.0})
        if (m * d >= lo * (1 - 1e-9) && m * d <= hi * (1 + 1e-9)) out.push_back(m * d);
    return out.size() >= 2 ? out : std::vector<double>{lo, hi};
  }
  bool log;
  double w, lo, hi;
};

// One panel's curve, drawn as each pixel column's first, lowest, highest
// and last value so that the file stays the same size however many bins
// there are. Bins not taken are left out, and the curve broken there.
void curve(std::ostringstream& out, const FrequencyAxis& fx, const std::vector<double>& x, const std::vector<double>& y,
           const std::function<bool(std::size_t)>& take, const std::function<double(double)>& py, const char* style) {
  const auto columns = static_cast<std::size_t>(fx.w) + 1;
  // Each entry is first, lowest, highest, last. Lowest above highest marks a column that has
  // received no value yet, and both the filling and the drawing loop test for that.
  std::vector<std::array<double, 4>> column(columns, {{0, HUGE_VAL, -HUGE_VAL, 0}});
  std::vector<bool> skipped(columns, false);
  for (std::size_t k = 0; k < x.size(); ++k) {
    if (!fx.shows(x[k])) continue;
    const auto c = std::min(columns - 1, static_cast<std::size_t>(std::lround(fx.at(x[k]) - kLeft)));
    if (!take(k) || std::isnan(y[k])) {
      // Noted apart from columns that no bin falls into, as only a skipped bin may break the
      // curve.
      skipped[c] = true;
      continue;
    }
    auto& v = column[c];
    if (v[1] > v[2]) v[0] = y[k];
    v[1] = std::min(v[1], y[k]);
    v[2] = std::max(v[2], y[k]);
    v[3] = y[k];
  }
  out << "<path fill=\"none\" " << style << " d=\"";
  char move = 'M';
  for (std::size_t c = 0; c < columns; ++c) {
    const auto& v = column[c];
    if (v[1] > v[2]) {
      // A column with no bin at all, common at the low end of a log axis, is bridged by the next
      // line; one whose bins were all skipped makes the curve start afresh.
      if (skipped[c]) move = 'M';
      continue;
    }
    const double px = kLeft + double(c);
    // Runs from the first value through the extremes to the last, all at one x, so the line to the
    // next column leaves from where the data left off.
    out << move << px << ' ' << py(v[0]) << 'L' << px << ' ' << py(v[1]) << 'L' << px << ' ' << py(v[2]) << 'L'
        << px << ' ' << py(v[3]);
    move = 'L';
  }
  out << "\"/>\n";
}

// One panel: its frame, ticks, y name and the curve; where faint(k), bin k
// is drawn faint and breaks the curve, which is not to be read there.
void panel(std::ostringstream& out, const FrequencyAxis& fx, double top, double h, double y0, double y1,
           const std::vector<double>& x, const std::vector<double>& y, const std::string& yLabel, bool xLabels,
           const std::function<bool(std::size_t)>& faint = [](std::size_t) { return false; }) {
  // Values beyond the axis are drawn along the panel's edge, which matters when the caller gives a
  // range narrower than the data.
  auto py = [&](double v) { return top + h * (y1 - std::max(y0, std::min(y1, v))) / (y1 - y0); };
  for (double t : fx.ticks())
    out << "<line x1=\"" << fx.at(t) << "\" y1=\"" << top << "\" x2=\"" << fx.at(t) << "\" y2=\"" << top + h
        << "\" stroke=\"#ddd\"/>\n";
  if (xLabels)
    for (double t : fx.ticks())
      out << "<text x=\"" << fx.at(t) << "\" y=\"" << top + h + 16 << "\" text-anchor=\"middle\">" << number(t)
          << "</text>\n";
  for (double t : ticks(y0, y1))
    out << "<line x1=\"" << kLeft << "\" y1=\"" << py(t) << "\" x2=\"" << kLeft + fx.w << "\" y2=\"" << py(t)
        << "\" stroke=\"#ddd\"/><text x=\"" << kLeft - 6 << "\" y=\"" << py(t) + 4 << "\" text-anchor=\"end\">"
        << number(t) << "</text>\n";
  out << "<text transform=\"translate(18," << top + h / 2 << ") rotate(-90)\" text-anchor=\"middle\">"
      << escaped(yLabel) << "</text>\n";
  // Two passes with opposite tests, so a bin is drawn in one or the other. The faint one goes
  // first and lies underneath. With the default faint, which takes no bin, its path is simply
  // empty.
  curve(out, fx, x, y, faint, py, "class=\"faint\" stroke=\"#1f77b4\" stroke-opacity=\"0.25\" stroke-width=\"1\"");
  curve(out, fx, x, y, [&](std::size_t k) { return !faint(k); }, py,
        "class=\"curve\" stroke=\"#1f77b4\" stroke-width=\"1.2\"");
  out << "<rect x=\"" << kLeft << "\" y=\"" << top << "\" width=\"" << fx.w << "\" height=\"" << h
      << "\" fill=\"none\" stroke=\"black\"/>\n";
}

// An axis fitted to the values of the bins to be read: their span and a
// twentieth of it either side (at least `least` in all), at most `most`
// down from the top; `fallback` where there is nothing to fit.
AxisRange fitted(const std::vector<double>& x, const std::vector<double>& y, const FrequencyAxis& fx,
                 const std::function<bool(std::size_t)>& read, double least, double most, AxisRange fallback) {
  double top = -HUGE_VAL, bottom = HUGE_VAL;
  for (std::size_t k = 0; k < y.size(); ++k)
    if (fx.shows(x[k]) && read(k) && std::isfinite(y[k])) {
      top = std::max(top, y[k]);
      bottom = std::min(bottom, y[k]);
    }
  // top is still -inf when no bin was both shown, read and finite.
  if (!std::isfinite(top)) return fallback;
  // With most at HUGE_VAL the limit becomes -inf and has no effect.
  bottom = std::max(bottom, top - most);
  // Values from -40 to 10 give a middle of -15 and a half of 27.5, so the axis runs from -42.5 to
  // 12.5. For a flat curve least decides: a constant 3 with least 1 gives 2.5 to 3.5, not an axis
  // of zero height.
  const double middle = (top + bottom) / 2, half = std::max((top - bottom) * 0.55, least / 2);
  return {middle - half, middle + half, true};
}

}  // namespace

// Stacks panels over a shared frequency axis: magnitude, phase, group delay if given, and
// coherence. The db, degrees and coherence vectors, and groupDelay unless empty, must run parallel
// to x.
void writeBodePlot(const std::string& path, const BodePlot& p) {
  const bool delayPanel = !p.groupDelay.empty();
  const double panelH = 180, gap = 24, panels = delayPanel ? 4 : 3;
  // Three panels make a page 692 units high, four make 896.
  const double h = kTop + panels * panelH + (panels - 1) * gap + kBottom;
  const FrequencyAxis fx(p.x, p.logX, kWidth - kLeft - kRight);
  // Written as a negated comparison so that a NaN coherence counts as faint.
  const auto faint = [&](std::size_t k) { return !(p.coherence[k] >= p.minCoherence); };
  const auto read = [&](std::size_t k) { return !faint(k); };
  // Fitted to the bins worth reading, or to all where none is.
  const auto anyRead = [&]() {
    for (std::size_t k = 0; k < p.x.size(); ++k)
      if (fx.shows(p.x[k]) && read(k)) return true;
    return false;
  }();
  // The two lambdas have different types, so one branch is named as std::function to give the
  // conditional a common type.
  const std::function<bool(std::size_t)> fitTo = anyRead ? std::function<bool(std::size_t)>(read)
                                                         : [](std::size_t) { return true; };
  const AxisRange db = p.magnitudeRange.given ? p.magnitudeRange
                                              : fitted(p.x, p.db, fx, fitTo, 0.1, 120, {-20, 10, true});
  // A given range comes first, then the fixed half turn either way for wrapped phase, and only
  // then a fit to the data.
  const AxisRange phase = p.phaseRange.given ? p.phaseRange
                          : p.wrapped        ? AxisRange{-180, 180, true}
                                             : fitted(p.x, p.degrees, fx, fitTo, 1, HUGE_VAL, {-180, 180, true});

  std::ostringstream out;
  out.precision(6);
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << h
      << "\" font-family=\"sans-serif\" font-size=\"" << kFont << "\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << kWidth / 2 << "\" y=\"20\" text-anchor=\"middle\" font-size=\"14\">" << escaped(p.title)
      << "</text>\n<text x=\"" << kWidth / 2 << "\" y=\"37\" text-anchor=\"middle\">" << escaped(p.subtitle)
      << "</text>\n";
  double top = kTop;
  panel(out, fx, top, panelH, db.lo, db.hi, p.x, p.db, "Magnitude (dB)", false, faint);
  top += panelH + gap;
  panel(out, fx, top, panelH, phase.lo, phase.hi, p.x, p.degrees, "Phase (degrees)", false, faint);
  if (delayPanel) {
    top += panelH + gap;
    // The least height of 1e-9 s keeps a constant delay from collapsing the axis.
    const AxisRange d = fitted(p.x, p.groupDelay, fx, fitTo, 1e-9, HUGE_VAL, {-1, 1, true});
    panel(out, fx, top, panelH, d.lo, d.hi, p.x, p.groupDelay, "Group delay (s)", false, faint);
  }
  top += panelH + gap;
  // Drawn on a fixed 0 to 1 scale and without fading, so it shows where and why the panels above
  // turn faint. As the lowest panel it alone carries the frequency numbers.
  panel(out, fx, top, panelH, 0, 1, p.x, p.coherence, "Coherence", true);
  out << "<text x=\"" << kLeft + fx.w / 2 << "\" y=\"" << h - 14 << "\" text-anchor=\"middle\">Frequency (Hz)"
      << (p.logX ? ", log scale" : "") << "</text>\n</svg>\n";
  writeWholeFile(path, out.str());
}

namespace {

// PNG, written here rather than through a library: 8-bit RGB rows with no
// filter, in stored (uncompressed) deflate blocks, which is all a viewer
// needs and keeps the example's dependencies to libsndfile.
std::uint32_t crc32(const std::string& data, std::uint32_t crc = 0) {
  // The inversion here undoes the one on return, so passing an earlier result as crc continues
  // that checksum.
  crc = ~crc;
  for (unsigned char c : data) {
    crc ^= c;
    // 0u - 1u is all ones and 0u - 0u is zero, so the polynomial is applied only when the lowest
    // bit is set, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Most significant byte first, as PNG's fields and zlib's closing checksum require.
void put32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  // The length written above counts the data alone, while the checksum covers the type as well.
  const std::string body = type + data;
  png += body;
  put32(png, crc32(body));
}

// rgb holds width * height * 3 bytes, top row first.
std::string png(std::size_t width, std::size_t height, const std::string& rgb) {
  std::string raw;
  // Each row is preceded by its filter type, 0 for none; these bytes also count towards the
  // checksum below.
  for (std::size_t r = 0; r < height; ++r) raw += '\0' + rgb.substr(r * width * 3, width * 3);
  std::string z = "\x78\x01";
  // Adler-32, which zlib takes over the uncompressed bytes, so it runs over raw and not over the
  // blocks.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block's length field has 16 bits, hence pieces of 65535. The 1 by 256 colour bar has
  // 256 rows of 4 bytes, 1024 in all, and fits in one block, flagged 1 as the last.
  for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    z += static_cast<char>(at + n == raw.size() ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    // The length is followed by its complement, low byte first, which decoders compare with it.
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z += raw.substr(at, n);
    if (raw.empty()) break;
  }
  put32(z, (b << 16) | a);
  std::string header;
  put32(header, static_cast<std::uint32_t>(width));
  put32(header, static_cast<std::uint32_t>(height));
  // 8 bits per sample, RGB, then standard compression, standard filtering and no interlacing. The
  // explicit 5 is needed because the string would otherwise end at its first zero byte.
  header += std::string("\x08\x02\x00\x00\x00", 5);
  std::string out = "\x89PNG\r\n\x1a\n";
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", "");
  return out;
}

std::string base64(const std::string& in) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    // Bytes are widened as unsigned; a negative char would otherwise spread its sign over the
    // higher digits.
    std::uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    // A last group of one byte ends in two padding signs, and one of two bytes in a single sign.
    out += i + 1 < in.size() ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? digits[v & 63] : '=';
  }
  return out;
}

// Perceptually even from dark blue (quiet) to yellow (loud), the viridis
// colour map at nine points.
void colour(double t, std::string& rgb) {
  static const unsigned char stops[9][3] = {{68, 1, 84},    {71, 44, 122},  {59, 81, 139},
                                            {44, 113, 142}, {33, 144, 141}, {39, 173, 129},
                                            {92, 200, 99},  {170, 220, 50}, {253, 231, 37}};
  // Clamped first, so -inf dB gets the darkest colour. Scaled by 8, 0.5 becomes 4 and lands
  // exactly on the middle stop.
  t = std::max(0.0, std::min(1.0, t)) * 8;
  // At t = 1 the scaled value is 8; capping i at 7 makes f equal 1, which yields the last stop
  // without reading past it.
  const auto i = std::min<std::size_t>(7, static_cast<std::size_t>(t));
  const double f = t - double(i);
  for (int c = 0; c < 3; ++c)
    rgb += static_cast<char>(std::lround(stops[i][c] + f * (stops[i + 1][c] - stops[i][c])));
}

// The picture has one pixel per cell and is stretched to w by h without keeping its proportions;
// the pixelated style asks the viewer not to blur the cells.
std::string image(double x, double y, double w, double h, std::size_t columns, std::size_t rows,
                  const std::string& rgb) {
  std::ostringstream out;
  out << "<image x=\"" << x << "\" y=\"" << y << "\" width=\"" << w << "\" height=\"" << h
      << "\" preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\" href=\"data:image/png;base64,"
      << base64(png(columns, rows, rgb)) << "\"/>\n";
  return out.str();
}

}  // namespace

void writeHeatMap(const std::string& path, const HeatMap& m) {
  const double h = 520, barW = 16, barGap = 70;
  // barGap covers the 24 units between plot and bar as well as the scale numbers to the bar's
  // right.
  const double plotW = kWidth - kLeft - kRight - barW - barGap, plotH = h - kTop - kBottom;
  std::ostringstream out;
  out.precision(7);
  frame(out, h, m.title, m.subtitle, plotW, plotH, m.x0, m.x1, m.y0, m.y1, "Time (s)", "Frequency (Hz)");
  // Image rows run top down, so the highest frequency comes first.
  std::string rgb;
  rgb.reserve(m.columns * m.rows * 3);
  // r is tested before it is decremented, so the unsigned index runs from rows - 1 to 0 without
  // wrapping. With top 0 and range 80, a cell at -20 dB gets 0.75; m.range must not be zero.
  for (std::size_t r = m.rows; r-- > 0;)
    for (std::size_t c = 0; c < m.columns; ++c) colour((m.db[r * m.columns + c] - (m.top - m.range)) / m.range, rgb);
  out << image(kLeft, kTop, plotW, plotH, m.columns, m.rows, rgb);
  out << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << plotW << "\" height=\"" << plotH
      << "\" fill=\"none\" stroke=\"black\"/>\n";

  // The colour bar, with its scale in dB.
  const double barX = kLeft + plotW + 24;
  std::string bar;
  // One column of 256 pixels, loudest at the top, coloured by the same function as the cells so
  // that the two match.
  for (int r = 255; r >= 0; --r) colour(r / 255.0, bar);
  out << image(barX, kTop, barW, plotH, 1, 256, bar) << "<rect x=\"" << barX << "\" y=\"" << kTop
      << "\" width=\"" << barW << "\" height=\"" << plotH << "\" fill=\"none\" stroke=\"black\"/>\n";
  for (double t : ticks(m.top - m.range, m.top)) {
    const double y = kTop + plotH * (m.top - t) / m.range;
    out << "<line x1=\"" << barX + barW << "\" y1=\"" << y << "\" x2=\"" << barX + barW + 4 << "\" y2=\"" << y
        << "\" stroke=\"black\"/><text x=\"" << barX + barW + 6 << "\" y=\"" << y + 4 << "\">" << number(t)
        << "</text>\n";
  }
  out << "<text transform=\"translate(" << kWidth - 6 << "," << kTop + plotH / 2
      << ") rotate(-90)\" text-anchor=\"middle\">" << escaped(m.scaleLabel) << "</text>\n</svg>\n";
  writeWholeFile(path, out.str());
}

