// The measurements ondrel_spectrum prints besides spectra: a sine test of a
// whole recording, and a system's frequency response from its input and
// output.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <ondrel/analysis.h>

struct SineOptions {
  bool on = false;
  ondrel::sine_test_options test;
};

// One "name value" line per figure, then one "harmonic ORDER FREQUENCY_HZ
// AMPLITUDE DBC" line per counted harmonic, after "#" lines saying what was
// measured. Throws ResultError for a figure that is not finite where it
// must be.
void printSineTest(std::FILE* out, const std::vector<double>& x, double rate, const SineOptions& o,
                   const std::string& what);
