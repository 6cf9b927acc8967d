// The two plots ondrel_spectrum draws. Both are bounded in size whatever
// the input: the curve is one stem per pixel column, the spectrogram a
// fixed-size image, and every number in them is finite by the time they are
// drawn.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct Marker {
  double x, y;        // in the plot's units
  std::string label;
};

struct LinePlot {
  std::string title, subtitle, yLabel;
  std::vector<double> x, y;      // x ascending, in Hz; y in the plotted unit
  bool db = false;               // y in dB: the axis shows the top 200 dB at most
  std::vector<Marker> markers;   // most important first: labels that would
                                 // overlap an earlier one are moved or dropped
};

void writeLinePlot(const std::string& path, const LinePlot& plot);

struct HeatMap {
  std::string title, subtitle;
  std::size_t columns = 0, rows = 0;
  std::vector<double> db;         // rows x columns, row 0 the lowest frequency
  double x0 = 0, x1 = 1;          // time span of the columns, s
  double y0 = 0, y1 = 1;          // frequency span of the rows, Hz
  double top = 0, range = 100;    // colour scale: top - range .. top dB
  std::string scaleLabel;
};

void writeHeatMap(const std::string& path, const HeatMap& map);

// Bars over named categories (fractional-octave bands by their nominal
// mid-band frequencies), values in dB: the axis spans the top 100 dB at
// most; a value that is not finite draws no bar.
struct BarChart {
  std::string title, subtitle, yLabel;
  std::vector<std::string> labels;
  std::vector<double> values;
};

void writeBarChart(const std::string& path, const BarChart& chart);

// An axis the plot is told to show; given false: fitted to the data.
struct AxisRange {
  double lo = 0, hi = 0;
  bool given = false;
};

struct BodePlot {
  std::string title, subtitle;
  std::vector<double> x;                       // ascending, in Hz
  std::vector<double> db, degrees, coherence;  // one of each per x
  std::vector<double> groupDelay;              // seconds per x (NaN where not known); empty: no panel
  double minCoherence = 0.5;                   // below it magnitude and phase are drawn faint
  bool wrapped = false;                        // degrees within +-180: the phase axis is that
  bool logX = false;                           // a log frequency axis, from the first x above 0
  AxisRange magnitudeRange, phaseRange;
};

// Magnitude (dB), phase (degrees), group delay (when given) and coherence,
// stacked over one frequency axis. The magnitude and phase axes fit the
// bins where the coherence is enough, at 1, 2 or 5 times a power of ten.
void writeBodePlot(const std::string& path, const BodePlot& plot);
