// The sine test ondrel_spectrum prints: the layer's figures, each with the
// name the text output gives it and the layer's own name for --json.
#pragma once

#include <string>
#include <vector>

#include <ondrel/analysis.h>

struct SineOptions {
  ondrel::sine_test_options test;
};

struct SineFigure {
  const char* textName;   // as the text output names it: frequency_hz
  const char* layerName;  // as sine_test_result names it: frequency
  double value;
};

struct SineReport {
  ondrel::sine_test_result result;
  std::vector<SineFigure> figures;  // in the order they are printed
  std::string method;               // the window and the harmonics counted, for a person
};

// sine_test() of the whole record. Throws ResultError for a figure that is
// not finite where it must be, and the layer's errors.
SineReport sineTest(const std::vector<double>& x, double rate, const SineOptions& o, const std::string& windowName);

struct TwoToneReport {
  ondrel::two_tone_result result;
  std::vector<SineFigure> figures;  // in the order they are printed
  std::string method;               // the products counted, for a person
};

// two_tone_test() of the whole record, as sineTest.
TwoToneReport twoToneTest(const std::vector<double>& x, double rate, const ondrel::two_tone_options& o);
