// The command line of ondrel_spectrum: what it asks for, checked whole
// before anything is read or written. One table says which options each
// mode takes; an option given to a mode that does not use it is refused.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <ondrel/analysis.h>

#include "measurements.h"
#include "signal_input.h"
#include "transfer.h"

// What a run prints: one of these, chosen by its option (tones by default,
// spectrogram when --spectrogram is all it is asked for).
enum class Mode { tones, csv, psd, sine, two_tone, transfer, spectrogram, levels, octave };

// The mode's name in messages and in the option table.
const char* modeName(Mode m);

// --levels and --octave: sound levels and band levels, in dB SPL once
// --calibrate or --sensitivity says what a unit of the samples is.
struct LevelOptions {
  ondrel::weighting weighting = ondrel::weighting::a;  // --weighting (--octave: Z unless given)
  bool weightingGiven = false;
  bool slow = false;           // --time-weighting S (default F)
  double interval = 0.125;     // --interval: seconds between the time history's levels
  std::string history;         // --levels-csv FILE: the time history
  std::size_t fraction = 0;    // --octave B: bands of 1/B octave
  bool filterBank = false;     // --filter-bank: the bands from filters, not the PSD
  std::string calibrate;       // --calibrate FILE: a calibrator's tone
  double calLevel = 94;        // --cal-level: its level, dB re 20 uPa
  double sensitivity = 0;      // --sensitivity: volts per pascal; 0: not given
};

// --average for --psd and --spectrogram; --band-rms and --integrate for --psd.
struct AverageOptions {
  ondrel::average mode = ondrel::average::mean;
  double timeConstant = 0;  // seconds, of exp:SECONDS
  std::string text;         // as given; empty: the mean
};

struct Options {
  Mode mode = Mode::tones;
  InputOptions input;
  double rate = 0;  // 0: the input's own
  std::size_t top = 5;
  bool topGiven = false, db = false, meanMerge = false;
  std::string svg, spectrogram, window = "hann";
  bool windowGiven = false;
  std::size_t segment = 0;  // 0: the mode's default
  double overlap = 50, range = 100, floor = 100;
  ondrel::scaling scaling = ondrel::scaling::density;
  SineOptions sine;
  ondrel::two_tone_options twoTone;
  TransferOptions transfer;
  LevelOptions levels;
  AverageOptions average;
  double bandLo = 0, bandHi = 0;  // --band-rms LO,HI
  bool bandRms = false;
  unsigned integrate = 0;         // --integrate 1|2; 0: not given
  bool logX = false;   // --log: the Bode plot's frequency axis
  bool wisdom = true;  // --no-wisdom: neither load nor save the planning cache
  bool json = false;   // --json: one JSON document on stdout instead of text
  int digits = 0;      // --digits N: significant digits of the numbers printed; 0: each field's default
  // The options as given, in order, with their values ("" for a flag).
  std::vector<std::pair<std::string, std::string>> given;
};

// Throws InputError for anything it cannot take; prints --help and exits.
Options parseOptions(int argc, char** argv);
