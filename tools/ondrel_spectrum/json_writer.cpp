/*
 * Builds JSON text by appending to one string, with first_ as the stack of open objects. Every
 * keyed entry passes through next(), which places the comma, the indent of two spaces per open
 * object and the key. A caller therefore begins an object before writing values, and ends each one
 * it began. Keys and strings are escaped by quote().
 */
#include "json_writer.h"

#include <cmath>
#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at s[i], 0 if none.
std::size_t utf8At(const std::string& s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xC3 means 2, while 0x80 to 0xC1 cannot start a sequence and
  // give 0.
  const std::size_t n = c >= 0xF5 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

void JsonWriter::next(const std::string& key) {
  // With no object open, the outermost one gets neither key nor comma.
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    out_ += "\n" + std::string(2 * first_.size(), ' ');
    quote(key);
    out_ += ": ";
  }
}

void JsonWriter::beginObject(const std::string& key) {
  next(key);
  out_ += '{';
  first_.push_back(true);
}

void JsonWriter::endObject() {
  // Popped before the indent is made, which lines the brace up with its object's key.
  const bool empty = first_.back();
  first_.pop_back();
  if (!empty) out_ += "\n" + std::string(2 * first_.size(), ' ');
  out_ += '}';
}

void JsonWriter::put(double v) {
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.*g", digits_, v);
  out_ += buf;
}

void JsonWriter::quote(const std::string& s) {
  out_ += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out_ += '\\';
      out_ += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out_ += buf;
    } else if (c >= 0x80) {
      // A name's bytes need not be UTF-8; JSON text must be.
      const std::size_t n = utf8At(s, i);
      out_ += n ? s.substr(i, n) : "\\ufffd";
      // The loop's own ++i takes the last byte of the sequence.
      if (n) i += n - 1;
    } else {
      out_ += static_cast<char>(c);
    }
  }
  out_ += '"';
}

void JsonWriter::number(const std::string& key, double v) {
  next(key);
  put(v);
}

void JsonWriter::count(const std::string& key, std::uint64_t v) {
  next(key);
  out_ += std::to_string(v);
}

void JsonWriter::text(const std::string& key, const std::string& v) {
  next(key);
  quote(v);
}

void JsonWriter::flag(const std::string& key, bool v) {
  next(key);
  out_ += v ? "true" : "false";
}

void JsonWriter::numbers(const std::string& key, const std::vector<double>& v) {
  list(key, v, [this](double x) { put(x); });
}

void JsonWriter::texts(const std::string& key, const std::vector<std::string>& v) {
  list(key, v, [this](const std::string& x) { quote(x); });
}

void JsonWriter::flags(const std::string& key, const std::vector<bool>& v) {
  list(key, v, [this](bool x) { out_ += x ? "true" : "false"; });
}
