// What the parts of ondrel_spectrum share: the two kinds of failure and the
// way text from the input is quoted in a message.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

// Bad options or input: exit status 2, and nothing is printed or written.
struct InputError {
  std::string message;
};
// A result that cannot be shown (not finite, or not writable): exit status 1.
struct ResultError {
  std::string message;
};

[[noreturn]] inline void fail(const std::string& message) { throw InputError{message}; }

// Text from the input, made safe for a one-line message.
inline std::string shown(const std::string& text, std::size_t limit = 32) {
  std::string out;
  for (char c : text.substr(0, limit)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  return text.size() > limit ? out + "..." : out;
}

// strtod also reads hexadecimal ("0x10", "0x1p3") and skips leading
// blanks; a number here is decimal, and nothing but the number.
inline bool decimalText(const std::string& text) {
  return !text.empty() && text.find_first_of("xX \t\n\v\f\r") == std::string::npos;
}

inline std::string number(double v, int digits = 6) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

// A file given by a name ending in .csv (any case) holds numbers, not a picture.
inline bool csvName(const std::string& path) {
  std::string end = path.size() >= 4 ? path.substr(path.size() - 4) : "";
  std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return end == ".csv";
}
