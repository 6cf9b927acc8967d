// --json: one JSON document built as the results are walked, numbers to
// the digits asked for (17 by default, enough to read back exactly), a
// value that is not finite as null.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class JsonWriter {
 public:
  explicit JsonWriter(int digits = 17) : digits_(digits) {}

  // Every value has a key: the document is one object of them.
  void beginObject(const std::string& key = "");
  void endObject();
  void number(const std::string& key, double v);
  void count(const std::string& key, std::uint64_t v);
  void text(const std::string& key, const std::string& v);
  void flag(const std::string& key, bool v);
  void numbers(const std::string& key, const std::vector<double>& v);
  void texts(const std::string& key, const std::vector<std::string>& v);
  void flags(const std::string& key, const std::vector<bool>& v);

  // The document, once every object has ended.
  std::string document() const { return out_ + "\n"; }

 private:
  void next(const std::string& key);
  void put(double v);
  void quote(const std::string& s);
  // [a, b, ...], each written by put().
  template <class T, class Put>
  void list(const std::string& key, const std::vector<T>& v, Put put) {
    next(key);
    out_ += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out_ += ", ";
      put(v[i]);
    }
    out_ += ']';
  }

  int digits_;
  std::string out_;
  std::vector<bool> first_;  // per open object: nothing written in it yet
};
