// Samples from a file or standard input, in chunks, whatever the format:
// text columns (with a header line or without, decimal points or decimal
// commas, a time column or none), sox's .dat text, or any sound file
// libsndfile reads. The format is told from the first bytes, not
// from the file name, so a pipe is read like a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct InputOptions {
  std::string path;          // empty or "-": standard input
  std::string column;        // --column N or NAME; empty: not given
  std::string time;          // --time N or NAME: the rate from that column
  std::string timeUnit;      // --time-unit: s, ms, us, ns, min or h; empty: the header's, else s
  std::size_t skip = 0;      // --skip N: lines skipped before anything is read
  bool skipGiven = false;
  std::size_t channel = 0;   // --channel K, 1-based; 0: not given
  bool decimalComma = false; // --decimal-comma: "3,14" is 3.14
  char delimiter = 0;        // --delimiter C; 0: told from the text
  bool demo = false;         // --demo: the built-in signal, whatever stdin is
  bool columnIsChannel = false;  // column names a channel of a sound file or sox .dat (a number)
  std::string columnOption;      // the option that named column or channel, for messages; empty: its own
};

class SampleReader {
 public:
  virtual ~SampleReader() = default;
  // Up to max samples of the chosen column or channel; 0 only at the end.
  // Anything unreadable throws InputError naming the place.
  virtual std::size_t read(double* out, std::size_t max) = 0;

  std::string name;            // for messages: the path, or <stdin>
  double rate = 0;             // the input's own sampling rate (or --time's); 0: it has none
  std::uint64_t expected = 0;  // how many samples it says it holds; 0: unknown
  std::string note;            // for stderr, e.g. which channel was taken
};

std::unique_ptr<SampleReader> openInput(const InputOptions& options);

// True when standard input is a terminal: nobody piped anything in.
bool stdinIsTerminal();
