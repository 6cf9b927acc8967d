// The reference files that tests/*_reference.py write at build time:
// records "[kind name]" of "key token ..." lines, numbers as repr() writes
// them, so that strtod reads back the very doubles scipy computed.
#ifndef ONDREL_TESTS_REFERENCE_H
#define ONDREL_TESTS_REFERENCE_H

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace reference_file {

// strtod stops at the first character it cannot use, so "1.5x" leaves end on the x and throws. An
// empty token would leave end on the terminator and pass as 0, hence its own check.
inline double toNumber(const std::string& token) {
  char* end = nullptr;
  const double v = std::strtod(token.c_str(), &end);
  if (token.empty() || *end != '\0') throw std::runtime_error("not a number in the reference: " + token);
  return v;
}

struct Record {
  std::string kind, name;
  std::map<std::string, std::vector<std::string>> fields;

  bool has(const std::string& key) const { return fields.count(key) != 0; }
  // Throws for an absent key; the reference returned lives only as long as the record's field.
  const std::vector<std::string>& tokens(const std::string& key) const {
    const auto it = fields.find(key);
    if (it == fields.end()) throw std::runtime_error(kind + " " + name + " has no " + key);
    return it->second;
  }
  std::vector<double> values(const std::string& key) const {
    std::vector<double> v;
    for (const std::string& t : tokens(key)) v.push_back(toNumber(t));
    return v;
  }
  // A key with no tokens, or with two or more, throws instead of yielding its first value.
  double number(const std::string& key) const {
    const auto v = values(key);
    if (v.size() != 1) throw std::runtime_error(kind + " " + name + ": " + key + " is not one number");
    return v[0];
  }
  // The cast drops any fraction, 3.7 giving 3; the value must not be negative.
  std::size_t count(const std::string& key) const { return static_cast<std::size_t>(number(key)); }
  const std::string& word(const std::string& key) const { return tokens(key).at(0); }
};

// A file that cannot be opened gives an empty vector, not an exception.
inline std::vector<Record> load(const char* path) {
  std::vector<Record> records;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    if (line[0] == '[') {
      Record r;
      // For "[fit low]" this reads kind "fit" and name "low]"; the next line takes the bracket
      // off.
      words.ignore(1) >> r.kind >> r.name;
      if (!r.name.empty() && r.name.back() == ']') r.name.pop_back();
      records.push_back(std::move(r));
      continue;
    }
    // Without a header there is no record for back() to return, so reading ends here.
    if (records.empty()) break;
    std::string key, token;
    words >> key;
    // Creates the entry even when no token follows, so has() is true for a bare key; a repeated
    // key appends to its earlier tokens.
    std::vector<std::string>& tokens = records.back().fields[key];
    while (words >> token) tokens.push_back(token);
  }
  return records;
}

}  // namespace reference_file

#endif  // ONDREL_TESTS_REFERENCE_H
