// The command line of ondrel_spectrum: what it asks for, checked whole
// before anything is read or written.
#pragma once

#include <cstddef>
#include <string>

#include <ondrel/analysis.h>

#include "measurements.h"
#include "signal_input.h"
#include "transfer.h"

struct Options {
  InputOptions input;
  double rate = 0;  // 0: the input's own
  std::size_t top = 5;
  bool topGiven = false, csv = false, psd = false, db = false, meanMerge = false;
  std::string svg, spectrogram, window = "hann";
  std::size_t segment = 0;  // 0: the mode's default
  double overlap = 50, range = 100, floor = 100;
  ondrel::scaling scaling = ondrel::scaling::density;
  bool scalingGiven = false;
  SineOptions sine;
  TransferOptions transfer;
  bool logX = false;  // --log: the Bode plot's frequency axis
  bool wisdom = true;  // --no-wisdom: neither load nor save the planning cache
};

// Throws InputError for anything it cannot take; prints --help and exits.
Options parseOptions(int argc, char** argv);
