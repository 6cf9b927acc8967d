#include "signal_input.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sndfile.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define ondrel_fseek _fseeki64
#define ondrel_isatty _isatty
#define ondrel_fileno _fileno
#else
#include <unistd.h>
#define ondrel_fseek fseeko
#define ondrel_isatty isatty
#define ondrel_fileno fileno
#endif

#include "tool_support.h"

namespace {

// Enough to tell the format, and to hold the chunks a sound file keeps in
// front of its samples, which libsndfile may seek back into on a pipe.
constexpr std::size_t kHead = 65536;
constexpr std::size_t kMaxLine = 1 << 20;
// Longer than any number written out in full (a subnormal has 767 digits).
constexpr std::size_t kMaxField = 1024;
// The rows of times --time reads before it tells the rate: 6 MB of samples
// and times held.
constexpr std::size_t kTimeLook = std::size_t{1} << 18;
// Lines before the first row that may be a preamble and a header.
constexpr std::size_t kMaxPreamble = 64;
// What a pipe tells libsndfile its length is: unknown, so as long as can be.
constexpr std::int64_t kUnknownLength = std::int64_t{1} << 62;

// The bytes of a file or of standard input, with the first kHead of them
// kept for sniffing. A regular file seeks. A pipe reads on only from where
// it has got to; while a sound file's header is parsed, what it gives is
// kept so that the parse can be run again. A seek past what a pipe has
// given reads as the end, which is how libsndfile's look beyond the samples
// for more chunks ends there, unless skip() allowed that seek: then the
// bytes up to it are read and dropped (a chunk that the parse jumps over).
class ByteStream {
 public:
  explicit ByteStream(const std::string& path) : name_(path.empty() || path == "-" ? "<stdin>" : path) {
    if (path.empty() || path == "-") {
#ifdef _WIN32
      _setmode(_fileno(stdin), _O_BINARY);
#endif
      file_ = stdin;
    } else {
      file_ = std::fopen(path.c_str(), "rb");
      if (!file_) fail(shown(path, 200) + ": cannot open: " + std::strerror(errno));
      owned_ = true;
    }
    seekable_ = ondrel_fseek(file_, 0, SEEK_END) == 0;
    if (seekable_) {
      length_ = static_cast<std::int64_t>(ftell64());
      ondrel_fseek(file_, 0, SEEK_SET);
    }
    head_.resize(kHead);
    head_.resize(pull(&head_[0], kHead));
    pulled_ = static_cast<std::int64_t>(head_.size());
  }
  ~ByteStream() {
    if (owned_) std::fclose(file_);
  }
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  const std::string& name() const { return name_; }
  const std::string& head() const { return head_; }
  std::int64_t length() const { return seekable_ ? length_ : kUnknownLength; }
  std::int64_t tell() const { return pos_; }
  // A pipe was asked for bytes it had already passed and not kept: what was
  // read from there is not the file's.
  bool lost() const { return lost_; }

  // Before each parse of a header: from the start, every byte it reads kept.
  void rewind() {
    pos_ = 0;
    refused_ = -1;
    keeping_ = true;
  }
  // The parse has ended: the samples that follow are read once.
  void stopKeeping() { keeping_ = false; }
  // Lets the next parse skip, on a pipe, to where this one was refused;
  // false when there is no such place.
  bool skip() {
    if (refused_ < 0) return false;
    skips_.push_back(refused_);
    return true;
  }

  std::int64_t seek(std::int64_t offset, int whence) {
    const std::int64_t base = whence == SEEK_CUR ? pos_ : whence == SEEK_END ? length() : 0;
    if (offset < -base || (offset > 0 && base > kUnknownLength - offset)) return -1;
    pos_ = base + offset;
    return pos_;
  }

  std::size_t read(char* out, std::size_t n) {
    std::size_t got = 0;
    const auto headSize = static_cast<std::int64_t>(head_.size());
    if (pos_ < headSize) {
      got = std::min(n, static_cast<std::size_t>(headSize - pos_));
      std::memcpy(out, head_.data() + pos_, got);
      pos_ += static_cast<std::int64_t>(got);
    }
    if (got == n || pos_ < headSize) return got;
    if (seekable_) {
      std::size_t more = 0;
      if (pulled_ != pos_ && ondrel_fseek(file_, pos_, SEEK_SET) == 0) pulled_ = pos_;
      if (pulled_ == pos_) more = pull(out + got, n - got);
      pulled_ += static_cast<std::int64_t>(more);
      pos_ += static_cast<std::int64_t>(more);
      return got + more;
    }
    while (got < n) {
      const auto k = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& s) {
        return s.at <= pos_ && pos_ < s.at + static_cast<std::int64_t>(s.bytes.size());
      });
      if (k != kept_.end()) {
        const auto from = static_cast<std::size_t>(pos_ - k->at);
        const std::size_t m = std::min(n - got, k->bytes.size() - from);
        std::memcpy(out + got, k->bytes.data() + from, m);
        got += m;
        pos_ += static_cast<std::int64_t>(m);
      } else if (pos_ == pulled_) {
        const std::size_t m = pull(out + got, n - got);
        if (keeping_ && m) {
          if (kept_.empty() || kept_.back().at + static_cast<std::int64_t>(kept_.back().bytes.size()) != pulled_)
            kept_.push_back({pulled_, std::string()});
          kept_.back().bytes.append(out + got, m);
        }
        pulled_ += static_cast<std::int64_t>(m);
        pos_ += static_cast<std::int64_t>(m);
        got += m;
        break;  // a short pull is the end
      } else if (pos_ > pulled_ && std::find(skips_.begin(), skips_.end(), pos_) != skips_.end()) {
        if (!drop(pos_ - pulled_)) break;
      } else {
        if (pos_ < pulled_)
          lost_ = true;
        else if (refused_ < 0)
          refused_ = pos_;
        break;
      }
    }
    return got;
  }

 private:
  struct Kept {
    std::int64_t at;
    std::string bytes;
  };

  std::size_t pull(char* out, std::size_t n) {
    const std::size_t got = std::fread(out, 1, n, file_);
    if (got < n && std::ferror(file_)) fail(shown(name_, 200) + ": read error: " + std::strerror(errno));
    return got;
  }
  // Reads and forgets n bytes of a pipe; false if it ends first.
  bool drop(std::int64_t n) {
    char sink[65536];
    while (n > 0) {
      const std::size_t m = pull(sink, static_cast<std::size_t>(std::min<std::int64_t>(n, sizeof sink)));
      if (m == 0) return false;
      pulled_ += static_cast<std::int64_t>(m);
      n -= static_cast<std::int64_t>(m);
    }
    return true;
  }
  long long ftell64() {
#ifdef _WIN32
    return _ftelli64(file_);
#else
    return static_cast<long long>(ftello(file_));
#endif
  }

  std::string name_;
  FILE* file_ = nullptr;
  bool owned_ = false, seekable_ = false, lost_ = false, keeping_ = false;
  std::string head_;
  std::int64_t length_ = 0, pos_ = 0, pulled_ = 0, refused_ = -1;
  std::vector<Kept> kept_;             // a pipe's bytes past the head that a parse read
  std::vector<std::int64_t> skips_;    // where a seek on a pipe may drop what it passes
};

bool isControl(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') || c == 0x7F;
}

bool looksLikeText(const std::string& head) {
  return std::none_of(head.begin(), head.end(), [](char c) { return isControl(static_cast<unsigned char>(c)); });
}

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// --- Text ------------------------------------------------------------------

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A whole field as a number (nan and inf included, so that they are refused
// as samples rather than taken for a header). With decimal commas "3,14" is
// 3.14, and a '.' is no part of a number: it may be a thousands separator.
bool parseNumber(const std::string& field, double& value, bool decimalComma = false) {
  if (decimalComma && field.find_first_of(".,") != std::string::npos) {
    if (field.find('.') != std::string::npos) return false;
    std::string text = field;
    std::replace(text.begin(), text.end(), ',', '.');
    return parseNumber(text, value);
  }
  if (!decimalText(field)) return false;
  char* end = nullptr;
  value = std::strtod(field.c_str(), &end);
  return end == field.c_str() + field.size();
}

// --- Times as a logger writes them --------------------------------------------

// Digits from text[i], as many as there are (at most `most`); false if none.
bool digitsAt(const std::string& text, std::size_t& i, std::size_t most, long double& value, std::size_t& count) {
  value = 0;
  count = 0;
  while (i < text.size() && isDigit(text[i]) && count < most) {
    value = value * 10 + (text[i++] - '0');
    ++count;
  }
  return count > 0;
}

// A time of day, HH:MM:SS with a fraction after '.' (or ',' with decimal
// commas), or an ISO 8601 date and time, YYYY-MM-DD and the time after 'T'
// or a blank: seconds from midnight (or from 1970-01-01), and the unit of
// its last written digit.
bool clockTime(const std::string& text, bool decimalComma, long double& seconds, long double& unit, bool& dated) {
  std::size_t i = 0, n = 0;
  long double v = 0, days = 0;
  dated = text.size() >= 10 && text[4] == '-' && text[7] == '-';
  if (dated) {
    long double y = 0, m = 0, d = 0;
    if (!digitsAt(text, i, 4, y, n) || n != 4 || text[i++] != '-' || !digitsAt(text, i, 2, m, n) || n != 2 ||
        text[i++] != '-' || !digitsAt(text, i, 2, d, n) || n != 2 || i >= text.size() ||
        (text[i] != 'T' && text[i] != ' ') || m < 1 || m > 12 || d < 1 || d > 31)
      return false;
    ++i;
    // Days from 1970-01-01 in the proleptic Gregorian calendar.
    const long yy = static_cast<long>(y) - (m <= 2 ? 1 : 0);
    const long era = (yy >= 0 ? yy : yy - 399) / 400, yoe = yy - era * 400;
    const long mp = (static_cast<long>(m) + 9) % 12, doy = (153 * mp + 2) / 5 + static_cast<long>(d) - 1;
    days = static_cast<long double>(era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468);
  }
  long double h = 0, m = 0, sec = 0;
  if (!digitsAt(text, i, 2, h, n) || i >= text.size() || text[i++] != ':' || !digitsAt(text, i, 2, m, n) ||
      n != 2 || i >= text.size() || text[i++] != ':' || !digitsAt(text, i, 2, sec, n) || n != 2 || h > 23 || m > 59 ||
      sec > 60)
    return false;
  unit = 1;
  if (i < text.size() && (text[i] == '.' || (decimalComma && text[i] == ','))) {
    ++i;
    if (!digitsAt(text, i, 18, v, n)) return false;
    unit = std::pow(10.0L, -static_cast<long double>(n));
    sec += v * unit;
  }
  if (i != text.size()) return false;
  seconds = days * 86400 + h * 3600 + m * 60 + sec;
  return true;
}

// The unit of a decimal number's last written digit: 0.001 for "2.125", 1
// for "17", 1e-5 for "1.5e-4".
long double lastDigit(const std::string& text, bool decimalComma) {
  const std::size_t e = text.find_first_of("eE");
  const std::string mantissa = text.substr(0, e);
  const std::size_t point = mantissa.find(decimalComma ? ',' : '.');
  const long decimals = point == std::string::npos ? 0 : static_cast<long>(mantissa.size() - point - 1);
  const long exponent = e == std::string::npos ? 0 : std::strtol(text.c_str() + e + 1, nullptr, 10);
  return std::pow(10.0L, static_cast<long double>(exponent - decimals));
}

// The unit a column's name ends with, in brackets or parentheses: "ms" for
// "Zeit [ms]" and "t (ms)"; empty for none.
std::string headerUnit(const std::string& name) {
  std::string n = name;
  while (!n.empty() && isBlank(n.back())) n.pop_back();
  if (n.empty() || (n.back() != ']' && n.back() != ')')) return "";
  const std::size_t open = n.find_last_of(n.back() == ']' ? '[' : '(');
  if (open == std::string::npos) return "";
  std::string unit = n.substr(open + 1, n.size() - open - 2);
  unit.erase(0, unit.find_first_not_of(" \t"));
  unit.erase(unit.find_last_not_of(" \t") + 1);
  return unit;
}

// Seconds in one of a time unit; 0 for what is no time unit.
long double secondsPer(const std::string& unit) {
  const struct {
    const char* name;
    long double seconds;
  } units[] = {{"s", 1},       {"ms", 1e-3L},          {"us", 1e-6L},  {"\xC2\xB5s", 1e-6L}, {"\xCE\xBCs", 1e-6L},
               {"ns", 1e-9L},  {"min", 60},            {"h", 3600},    {"sec", 1},           {"msec", 1e-3L}};
  for (const auto& u : units)
    if (unit == u.name) return u.seconds;
  return 0;
}

// Whether c occurs in line outside double quotes.
bool hasUnquoted(const std::string& line, char c) {
  bool quoted = false;
  for (char x : line) {
    if (x == '"') quoted = !quoted;
    if (x == c && !quoted) return true;
  }
  return false;
}

// A ',' between two digits: in "3,14" it may be a decimal comma.
bool hasDecimalComma(const std::string& line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (!quoted && line[i] == ',' && i > 0 && i + 1 < line.size() && isDigit(line[i - 1]) && isDigit(line[i + 1]))
      return true;
  }
  return false;
}

// How a table writes its numbers: what separates fields (' ' for runs of
// blanks and tabs) and whether ',' is the decimal mark.
struct Layout {
  char separator = ' ';
  bool decimalComma = false;
};

// The separator a header line and a first data line show: ';', a tab or
// (with decimal points) ',', the header's first, else blanks. Names may hold
// blanks, so blanks separate fields only where nothing else does.
char separatorOf(const std::string& header, const std::string& data, bool decimalComma) {
  for (const std::string* line : {&header, &data})
    for (char c : {';', '\t', ','})
      if ((c != ',' || !decimalComma) && hasUnquoted(*line, c)) return c;
  return ' ';
}

struct Split {
  std::vector<std::string> fields;
  std::string error;  // empty when the line splits cleanly
};

// The fields of one line, as RFC 4180 quotes them: a field in double quotes
// may hold the separator and blanks, and "" stands for one quote. Blanks
// around a field are no part of it. s's storage is reused from line to line.
void splitFields(const std::string& line, char separator, Split& s) {
  s.fields.clear();
  s.error.clear();
  const bool blanks = separator == ' ';
  auto isSeparator = [&](char c) { return blanks ? isBlank(c) : c == separator; };
  auto trimmable = [&](char c) { return isBlank(c) && !isSeparator(c); };
  auto failed = [&](const std::string& why) { s.error = "field " + std::to_string(s.fields.size() + 1) + ": " + why; };
  std::size_t i = 0;
  const std::size_t n = line.size();
  for (;;) {
    while (i < n && (blanks ? isBlank(line[i]) : trimmable(line[i]))) ++i;
    if (blanks && i == n) break;
    std::string field;
    if (i < n && line[i] == '"') {
      for (++i;; ++i) {
        if (i == n) return failed("a quote that is not closed");
        if (line[i] == '"') {
          if (i + 1 < n && line[i + 1] == '"') {
            ++i;
          } else {
            ++i;
            break;
          }
        }
        field += line[i];
      }
      while (i < n && trimmable(line[i])) ++i;
      if (i < n && !isSeparator(line[i])) return failed("text after its closing quote");
    } else {
      const std::size_t from = i;
      while (i < n && !isSeparator(line[i])) ++i;
      std::size_t to = i;
      while (to > from && trimmable(line[to - 1])) --to;
      if (to == from) return failed("empty field");
      field.assign(line, from, to - from);
    }
    if (field.size() > kMaxField) return failed("longer than " + std::to_string(kMaxField) + " characters");
    s.fields.push_back(std::move(field));
    if (i == n) break;
    ++i;
    // One separator at the end of the line ends it: what loggers write
    // after every field, the last one too, is no empty column.
    if (!blanks && i == n) break;
  }
}

Split splitFields(const std::string& line, char separator) {
  Split s;
  splitFields(line, separator, s);
  return s;
}

// A field a row of data may hold: a number, or a time as clocks write it.
bool dataField(const std::string& f, bool decimalComma) {
  double v;
  long double t, unit;
  bool dated;
  return parseNumber(f, v, decimalComma) || clockTime(f, decimalComma, t, unit, dated);
}

bool allNumbers(const Split& s, bool decimalComma) {
  return s.error.empty() && !s.fields.empty() &&
         std::all_of(s.fields.begin(), s.fields.end(), [&](const std::string& f) { return dataField(f, decimalComma); });
}

// A column number from 1 to width, or 0 when text is none.
std::size_t columnNumber(const std::string& text, std::size_t width) {
  const bool digits = !text.empty() && text.size() <= 9 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return isDigit(c); });
  const std::size_t k = digits ? std::strtoul(text.c_str(), nullptr, 10) : 0;
  return k <= width ? k : 0;
}

// --transfer's --channels IN,OUT name channels of a sound file or sox .dat,
// by number, and columns of a text table, by number or name.
InputOptions asChannel(const InputOptions& o, const std::string& name) {
  if (!o.columnIsChannel) return o;
  InputOptions c = o;
  c.column.clear();
  c.columnIsChannel = false;
  c.channel = columnNumber(o.column, 4096);
  if (c.channel == 0)
    fail(name + ": " + o.columnOption + " '" + shown(o.column) + "': a channel of this input is a number from 1");
  return c;
}

class TextReader : public SampleReader {
 public:
  TextReader(std::unique_ptr<ByteStream> in, const InputOptions& o) : in_(std::move(in)) {
    name = in_->name();
    for (std::size_t k = 0; k < o.skip; ++k)
      if (!nextLine()) fail(name + ": --skip " + std::to_string(o.skip) + ", but the input has " + std::to_string(k) +
                            " line" + (k == 1 ? "" : "s"));
    std::string header, data, preamble;
    std::size_t headerLine = 0, soxChannels = 0, preambleLine = 0, unread = 0;
    bool sox = false;
    while (nextLine()) {
      std::size_t start = line_.find_first_not_of(" \t\f\v");
      if (start == std::string::npos) continue;
      if (line_[start] == '#' || line_[start] == ';') {
        double v = 0;
        if (line_[start] == ';' && soxValue(line_.substr(start), "; Sample Rate", v)) {
          if (!(v > 0 && std::isfinite(v))) fail(where() + "the sample rate must be positive, not " + number(v));
          rate = v;
          sox = true;
        } else if (line_[start] == ';' && soxValue(line_.substr(start), "; Channels", v)) {
          if (!(v >= 1 && v <= 4096 && v == std::floor(v))) fail(where() + "not a channel count: " + number(v));
          soxChannels = static_cast<std::size_t>(v);
        }
        continue;
      }
      // Past a preamble's few lines, a line that is no row is taken for
      // one, and refused as such: endless words are no table.
      if (!sox && !looksLikeData(o) && ++unread <= kMaxPreamble) {
        // Of the lines that are not rows, the last before the first row is
        // the header; any before it (a logger's name, a start date) are
        // none of the table.
        if (headerLine && !preambleLine) {
          preamble = header;
          preambleLine = headerLine;
        }
        header = line_;
        headerLine = line_number_;
        continue;
      }
      data = line_;
      break;
    }
    if (preambleLine && !data.empty() && unread <= kMaxPreamble)
      fail(name + ":" + std::to_string(preambleLine) + ": '" + shown(preamble, 60) + "' stands before the header (line " +
           std::to_string(headerLine) + ") and is no part of the table: --skip " + std::to_string(o.skip + headerLine - 1) +
           " skips the lines before the header");
    if (data.empty()) {
      const Split h = splitFields(header, separatorOf(header, "", o.decimalComma));
      if (headerLine && !h.error.empty()) fail(name + ":" + std::to_string(headerLine) + ": " + h.error);
      fail(name + ": no samples" + (headerLine ? " after the header line" : ""));
    }
    if (sox) {
      if (!o.time.empty() || o.decimalComma || o.delimiter)
        fail(name + ": sox .dat text has its own rate and layout: --time, --decimal-comma and --delimiter are for "
                    "other tables");
    } else {
      layout_ = layoutOf(o, header, data, headerLine);
    }
    split();
    width_ = split_.fields.size();
    std::vector<std::string> names;
    if (headerLine) {
      Split h = splitFields(header, layout_.separator);
      if (!h.error.empty()) fail(name + ":" + std::to_string(headerLine) + ": " + h.error);
      names = h.fields;
      // One column: its name is the whole line, blanks and all.
      if (width_ == 1 && layout_.separator == ' ' && names.size() > 1) {
        names = splitFields(header, '\n').fields;
        if (names.empty()) names.push_back(header);
      }
      if (names.size() != width_)
        fail(where() + std::to_string(width_) + " field" + (width_ == 1 ? "" : "s") + ", but the header (line " +
             std::to_string(headerLine) + ") names " + std::to_string(names.size()) + " column" +
             (names.size() == 1 ? "" : "s") + commaHint(data));
    }
    if (sox) {
      chooseChannel(asChannel(o, name), soxChannels);
    } else {
      chooseColumns(o, names);
    }
    if (timed_) secondsPerUnit_ = timeUnit(o, names);
    queue(parseRow());
    if (timed_) {
      if (!nextDataLine()) fail(name + ": one row of samples: --time needs two to tell the rate");
      queue(parseRow());
      // The rate from the span of the opening rows, up to kTimeLook of
      // them: the last written digit's rounding spread over many steps.
      while (rows_ < kTimeLook && nextDataLine()) queue(parseRow());
      settleTimes();
      rate = static_cast<double>(static_cast<long double>(rows_ - 1) / (last_ - first_));
      if (!(rate >= 1e-6 && rate <= 1e12))
        fail(name + ": --time: the times step by " + number(static_cast<double>((last_ - first_) / (rows_ - 1)), 9) +
             " s, a rate of " + number(rate, 9) + " Hz, outside 1e-06 to 1e+12");
    }
  }

  std::size_t read(double* out, std::size_t max) override {
    std::size_t n = 0;
    while (n < max && at_pending_ < pending_.size()) out[n++] = pending_[at_pending_++];
    while (n < max && nextDataLine()) out[n++] = parseRow();
    return n;
  }

 private:
  static bool soxValue(const std::string& line, const char* key, double& v) {
    if (!startsWith(line, key)) return false;
    std::string rest = line.substr(std::strlen(key));
    rest.erase(0, rest.find_first_not_of(" \t"));
    rest.erase(rest.find_last_not_of(" \t") + 1);
    return parseNumber(rest, v);
  }

  std::string where() const { return name + ":" + std::to_string(line_number_) + ": "; }
  std::string fieldWhere(std::size_t f) const { return where() + "field " + std::to_string(f + 1) + ": "; }

  static std::string commaHint(const std::string& line) {
    return hasDecimalComma(line) ? " (decimal commas? --decimal-comma reads them, --delimiter C names the separator)"
                                 : "";
  }

  // Whether the line in line_ is a row of numbers rather than a header, in
  // the layout the options name, or in any layout when they name none.
  bool looksLikeData(const InputOptions& o) const {
    if (o.decimalComma || o.delimiter) {
      const Layout l = forced(o, "", line_);
      return allNumbers(splitFields(line_, l.separator), l.decimalComma);
    }
    return allNumbers(splitFields(line_, separatorOf("", line_, false)), false) ||
           (hasDecimalComma(line_) && allNumbers(splitFields(line_, separatorOf("", line_, true)), true));
  }

  // The layout the options name, what they leave open told from the lines.
  static Layout forced(const InputOptions& o, const std::string& header, const std::string& data) {
    Layout l;
    l.decimalComma = o.decimalComma;
    l.separator = o.delimiter ? o.delimiter : separatorOf(header, data, o.decimalComma);
    return l;
  }

  // The layout of the table, told from its header and first data line. A
  // ',' that may be a decimal comma is never taken for a separator, nor the
  // other way round, unless the options say which it is.
  Layout layoutOf(const InputOptions& o, const std::string& header, const std::string& data,
                  std::size_t headerLine) const {
    if (o.decimalComma || o.delimiter) return forced(o, header, data);
    auto fits = [&](char separator, bool decimalComma) {
      const Split d = splitFields(data, separator);
      if (!allNumbers(d, decimalComma)) return false;
      return !headerLine || splitFields(header, separator).fields.size() == d.fields.size();
    };
    const bool commaFits = hasDecimalComma(data) && !(headerLine && hasUnquoted(header, ',')) &&
                           fits(separatorOf(header, data, true), true);
    if (commaFits) {
      const bool pointFits = fits(separatorOf(header, data, false), false);
      fail(where() + (pointFits ? "',' here may be a decimal comma or a field separator"
                                : "',' here looks like a decimal comma") +
           ": --decimal-comma reads '3,14' as 3.14, --delimiter ',' makes ',' the field separator");
    }
    Layout l;
    l.separator = separatorOf(header, data, false);
    return l;
  }

  void chooseChannel(const InputOptions& o, std::size_t channels) {
    if (!o.column.empty()) fail(name + ": sox .dat text has channels, not columns: use --channel K");
    if (width_ < 2) fail(where() + "a sox .dat line holds a time and a value per channel, not 1 field");
    if (channels == 0) channels = width_ - 1;
    if (channels + 1 != width_)
      fail(where() + std::to_string(width_) + " fields, but '; Channels " + std::to_string(channels) +
           "' wants a time and " + std::to_string(channels) + " values");
    const std::size_t k = o.channel ? o.channel : 1;
    if (k > channels)
      fail(name + ": " + (o.columnOption.empty() ? "--channel " : o.columnOption + ": channel ") +
           std::to_string(k) + ", but the input has " + std::to_string(channels) + " channel" +
           (channels == 1 ? "" : "s"));
    if (channels > 1)
      note = "channel " + std::to_string(k) + " of " + std::to_string(channels) +
             (o.channel ? "" : " (--channel K picks another)");
    index_ = k;
  }

  // A column by its header name or by its number from 1.
  std::size_t columnOf(const char* option, const std::string& which, const std::vector<std::string>& names) const {
    const auto named = std::find(names.begin(), names.end(), which);
    if (named != names.end()) {
      if (std::find(named + 1, names.end(), which) != names.end())
        fail(name + ": " + option + " '" + shown(which) + "': two columns have that name; give its number");
      return static_cast<std::size_t>(named - names.begin());
    }
    const std::size_t k = columnNumber(which, width_);
    if (k == 0) fail(name + ": " + option + ": no column '" + shown(which) + "'; the columns are " + list(names));
    return k - 1;
  }

  std::string list(const std::vector<std::string>& names) const {
    std::string s;
    const std::size_t listed = std::min<std::size_t>(width_, 20);
    for (std::size_t i = 0; i < listed; ++i)
      s += (i ? ", " : "") + std::to_string(i + 1) + (names.empty() ? "" : " '" + shown(names[i]) + "'");
    return listed < width_ ? s + ", ... and " + std::to_string(width_ - listed) + " more" : s;
  }

  void chooseColumns(const InputOptions& o, const std::vector<std::string>& names) {
    if (o.channel)
      fail(name + ": --channel picks a channel of a sound file or of sox .dat text; this is plain text, "
                  "use --column");
    timed_ = !o.time.empty();
    if (timed_) time_ = columnOf("--time", o.time, names);
    if (!o.column.empty()) {
      index_ = columnOf(o.columnOption.empty() ? "--column" : o.columnOption.c_str(), o.column, names);
      if (timed_ && index_ == time_)
        fail(name + ": --column and --time both name column " + std::to_string(index_ + 1) + ": the times are no samples");
      return;
    }
    const std::size_t signals = width_ - (timed_ ? 1 : 0);
    if (signals == 1) {
      index_ = timed_ && time_ == 0 ? 1 : 0;
      return;
    }
    if (signals == 0) fail(name + ": the only column is the time (--time): no samples");
    fail(name + ": " + std::to_string(width_) + " columns (" + list(names) + "); pick the samples with --column N" +
         (names.empty() ? "" : " or --column NAME"));
  }

  void queue(double v) { pending_.push_back(v); }

  // Where ';' separates the fields, a line that starts with one and goes on
  // with the numbers of the rest of a row is a row whose first field is
  // empty, not a comment: taken for one, its samples would be lost and the
  // rest shifted.
  bool semicolonRow(std::size_t start) const {
    if (layout_.separator != ';') return false;
    const Split rest = splitFields(line_.substr(start + 1), ';');
    return rest.error.empty() && rest.fields.size() + 1 == width_ && allNumbers(rest, layout_.decimalComma);
  }

  bool nextDataLine() {
    while (nextLine()) {
      const std::size_t start = line_.find_first_not_of(" \t\f\v");
      if (start == std::string::npos || line_[start] == '#' || (line_[start] == ';' && !semicolonRow(start)))
        continue;
      split();
      if (split_.fields.size() != width_)
        fail(where() + std::to_string(split_.fields.size()) + " field" + (split_.fields.size() == 1 ? "" : "s") +
             ", but the first row has " + std::to_string(width_) + commaHint(line_));
      return true;
    }
    return false;
  }

  // The chosen field as a finite number, the time checked; every other
  // field must be a number too, or this is not the table it seemed to be.
  double parseRow() {
    double chosen = 0;
    for (std::size_t f = 0; f < split_.fields.size(); ++f) {
      double v = 0;
      if (f == index_ ? !parseNumber(split_.fields[f], v, layout_.decimalComma)
                      : !parseNumber(split_.fields[f], v, layout_.decimalComma) &&
                            !dataField(split_.fields[f], layout_.decimalComma)) {
        const std::string& text = split_.fields[f];
        const bool point = text.find('.') != std::string::npos, comma = text.find(',') != std::string::npos;
        fail(fieldWhere(f) + "not a number: '" + shown(text) + "'" +
             (layout_.decimalComma && point   ? " ('.' marks no decimals with --decimal-comma)"
              : !layout_.decimalComma && comma ? " (a decimal comma? --decimal-comma reads 3,14 as 3.14, "
                                                 "--delimiter C names the field separator)"
                                               : ""));
      }
      if (f == index_) chosen = v;
    }
    if (!std::isfinite(chosen))
      fail(fieldWhere(index_) + "not a finite number: '" + shown(split_.fields[index_]) + "'");
    if (timed_) checkTime();
    return chosen;
  }

  // Seconds in one of the unit the times are written in: --time-unit's,
  // else the header's, else seconds. A header's unit that is no time says
  // the column is not one.
  long double timeUnit(const InputOptions& o, const std::vector<std::string>& names) const {
    if (!o.timeUnit.empty()) return secondsPer(o.timeUnit);
    const std::string unit = names.empty() ? "" : headerUnit(names[time_]);
    if (unit.empty()) return 1;
    const long double s = secondsPer(unit);
    if (s == 0)
      fail(name + ": --time '" + shown(names[time_]) + "': its unit '" + shown(unit) +
           "' is no time unit (s, ms, us, \xC2\xB5s, ns, min, h); --time-unit U says the unit if the header is wrong");
    return s;
  }

  // Times, in the unit they are written in or as clock times, must be
  // evenly spaced: each within half a unit of their last written digit of
  // one straight line through the rows (and 1e-6 of a step), which rounding
  // to that digit leaves them; the first time past that is named. The
  // digit is the finest the opening rows write, since a writer that drops
  // trailing zeros writes "0.5" among "0.125"s: they are checked once all
  // have come. Times are read in long double where that is longer than
  // double, so that epoch times such as 1700000000.001 keep millisecond
  // steps.
  void checkTime() {
    const std::string& text = split_.fields[time_];
    long double t = 0, unit = 0;
    bool dated = false;
    if (clockTime(text, layout_.decimalComma, t, unit, dated)) {
      t += dayOffset_;
      // A time of day that falls by more than half a day has passed midnight.
      if (!dated && rows_ > 0 && t < last_ - 43200) {
        dayOffset_ += 86400;
        t += 86400;
      }
    } else {
      std::string number = text;  // a number: parseRow has read it
      if (layout_.decimalComma) std::replace(number.begin(), number.end(), ',', '.');
      t = std::strtold(number.c_str(), nullptr) * secondsPerUnit_;
      unit = lastDigit(text, layout_.decimalComma) * secondsPerUnit_;
      if (!std::isfinite(static_cast<double>(t)))
        fail(fieldWhere(time_) + "not a finite time: '" + shown(text) + "'");
    }
    if (rows_ > 0 && !(t > last_))
      fail(fieldWhere(time_) + "the time " + shown(text) + " does not increase on the time of line " +
           std::to_string(lastLine_));
    finest_ = rows_ == 0 ? unit : std::min(finest_, unit);
    if (rows_ == 0) first_ = t;
    if (opening_)
      held_.push_back({t, line_number_});
    else
      even(t, line_number_);
    last_ = t;
    lastLine_ = line_number_;
    ++rows_;
  }

  // The opening rows have all come: each checked as it came.
  void settleTimes() {
    opening_ = false;
    for (const Timed& h : held_) even(h.t, h.line);
    std::vector<Timed>().swap(held_);
  }

  // Whether the times checked so far and t fit one line within the slack;
  // the steps that fit all of them narrow as they come.
  void even(long double t, std::size_t line) {
    if (checked_ > 0) {
      const long double step = t - previous_;
      if (checked_ == 1) step_ = step;
      const long double i = static_cast<long double>(checked_), along = t - first_;
      // Half a unit, the first time taken as written exactly.
      const long double slack = finest_ / 2 + 1e-6L * step_;
      const long double lo = std::max(lowStep_, (along - slack) / i), hi = std::min(highStep_, (along + slack) / i);
      if (lo > hi)
        fail(name + ":" + std::to_string(line) + ": field " + std::to_string(time_ + 1) + ": the time steps by " +
             number(static_cast<double>(step / secondsPerUnit_), 9) + " from line " + std::to_string(previousLine_) +
             ", not by " + number(static_cast<double>((previous_ - first_) / std::max(1.0L, i - 1) / secondsPerUnit_), 9) +
             " as the rows before it: not evenly spaced (to half a unit of the last digit written), so --time "
             "cannot give the rate (--rate HZ can)");
      lowStep_ = lo;
      highStep_ = hi;
    }
    previous_ = t;
    previousLine_ = line;
    ++checked_;
  }

  void split() {
    splitFields(line_, layout_.separator, split_);
    if (!split_.error.empty()) fail(where() + split_.error);
  }

  // One line, without its end, at most kMaxLine long; a control character
  // means binary data, not text.
  bool nextLine() {
    line_.clear();
    bool any = false;
    for (;;) {
      if (at_ == buffer_.size()) {
        buffer_.resize(kHead);
        buffer_.resize(in_->read(&buffer_[0], kHead));
        at_ = 0;
        if (buffer_.empty()) break;
      }
      any = true;
      const std::size_t nl = buffer_.find('\n', at_);
      const std::size_t stop = nl == std::string::npos ? buffer_.size() : nl;
      line_.append(buffer_, at_, stop - at_);
      at_ = nl == std::string::npos ? stop : nl + 1;
      if (line_.size() > kMaxLine)
        fail(name + ":" + std::to_string(line_number_ + 1) + ": a line longer than " + std::to_string(kMaxLine) +
             " bytes: not a text table");
      if (nl != std::string::npos) break;
    }
    if (!any && line_.empty()) return false;
    ++line_number_;
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (line_number_ == 1 && startsWith(line_, "\xEF\xBB\xBF")) line_.erase(0, 3);
    for (unsigned char c : line_)
      if (isControl(c)) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02X", c);
        fail(where() + "byte " + byte + " is no part of text: binary data?");
      }
    return true;
  }

  std::unique_ptr<ByteStream> in_;
  std::string buffer_, line_;
  std::size_t at_ = 0, line_number_ = 0, width_ = 0, index_ = 0, time_ = 0, lastLine_ = 0, rows_ = 0;
  std::size_t at_pending_ = 0;
  Layout layout_;
  Split split_;
  std::vector<double> pending_;  // the rows read to tell the layout and the rate
  bool timed_ = false;
  // --time: the first and last times, in seconds, and the first step; the
  // range of even steps every time so far fits; whole days passed.
  long double first_ = 0, finest_ = 0, last_ = 0, step_ = 0, lowStep_ = 0, highStep_ = HUGE_VALL;
  long double secondsPerUnit_ = 1, dayOffset_ = 0, previous_ = 0;
  std::size_t checked_ = 0, previousLine_ = 0;
  // The opening rows' times, held until their finest digit is known.
  struct Timed {
    long double t;
    std::size_t line;
  };
  bool opening_ = true;
  std::vector<Timed> held_;
};

// --- Sound files -------------------------------------------------------------

ByteStream& streamOf(void* p) { return *static_cast<ByteStream*>(p); }
sf_count_t vioLength(void* p) { return streamOf(p).length(); }
sf_count_t vioSeek(sf_count_t offset, int whence, void* p) { return streamOf(p).seek(offset, whence); }
sf_count_t vioRead(void* out, sf_count_t n, void* p) {
  return static_cast<sf_count_t>(streamOf(p).read(static_cast<char*>(out), static_cast<std::size_t>(n)));
}
sf_count_t vioWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t vioTell(void* p) { return streamOf(p).tell(); }

std::size_t bytesPerSample(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;  // compressed: no sample data size in the header
  }
}

// A data size this large in a header means "not known": what sox writes
// when it cannot seek back to fill it in (0x7F000000 and a little more in
// AIFF, more in WAV), and what recorders write before they have finished.
bool unknownSize(std::uint64_t bytes) { return bytes == 0 || bytes >= 0x7F000000u; }

class SoundReader : public SampleReader {
 public:
  SoundReader(std::unique_ptr<ByteStream> in, const InputOptions& options) : in_(std::move(in)) {
    name = in_->name();
    const InputOptions o = asChannel(options, name);
    if (!o.column.empty()) fail(name + ": a sound file has channels, not columns: use --channel K");
    if (!o.time.empty() || o.decimalComma || o.delimiter || o.skipGiven)
      fail(name + ": a sound file has its own rate and no text: --time, --decimal-comma, --delimiter and --skip are for "
                  "text tables");
    SF_VIRTUAL_IO io{vioLength, vioSeek, vioRead, vioWrite, vioTell};
    // A pipe cannot tell a seek over a chunk in front of the samples, which
    // must drop what it passes, from the look past the samples for chunks
    // after them, which must not: the first is refused, and when the parse
    // then fails, it is run again with that seek let through.
    for (int parse = 0;; ++parse) {
      in_->rewind();
      info_ = SF_INFO{};
      file_.reset(sf_open_virtual(&io, SFM_READ, &info_, in_.get()));
      if (file_) break;
      if (parse == kMaxParses || !in_->skip())
        fail(name + ": neither text nor a sound file libsndfile reads (libsndfile: " + sf_strerror(nullptr) + ")");
    }
    in_->stopKeeping();
    channels_ = static_cast<std::size_t>(info_.channels);
    rate = info_.samplerate;
    const std::size_t k = o.channel ? o.channel : 1;
    if (k > channels_)
      fail(name + ": " + (options.columnOption.empty() ? "--channel " : options.columnOption + ": channel ") +
           std::to_string(k) + ", but the file has " + std::to_string(channels_) + " channel" +
           (channels_ == 1 ? "" : "s"));
    channel_ = k - 1;
    if (channels_ > 1)
      note = "channel " + std::to_string(k) + " of " + std::to_string(channels_) +
             (o.channel ? "" : " (--channel K picks another)");
    const std::size_t width = bytesPerSample(info_.format);
    known_ = info_.frames > 0 && info_.frames < SF_COUNT_MAX &&
             !(width && unknownSize(static_cast<std::uint64_t>(info_.frames) * channels_ * width));
    if (known_) expected = static_cast<std::uint64_t>(info_.frames);
    checkDataChunk();
    frame_.resize(kFrames * channels_);
  }
  std::size_t read(double* out, std::size_t max) override {
    std::size_t n = 0;
    while (n < max) {
      const auto want = static_cast<sf_count_t>(std::min(kFrames, max - n));
      const sf_count_t got = sf_readf_double(file_.get(), frame_.data(), want);
      if (in_->lost())
        fail(name + ": libsndfile reads this file out of order, which a pipe cannot do: give it as a file");
      if (sf_error(file_.get()) != SF_ERR_NO_ERROR)
        fail(name + ": unreadable after frame " + std::to_string(frames_) + " (libsndfile: " + sf_strerror(file_.get()) +
             ")");
      if (got <= 0) break;
      for (sf_count_t f = 0; f < got; ++f) {
        const double v = frame_[static_cast<std::size_t>(f) * channels_ + channel_];
        if (!std::isfinite(v))
          fail(name + ": frame " + std::to_string(frames_ + static_cast<std::uint64_t>(f)) + ", channel " +
               std::to_string(channel_ + 1) + ": not a finite number (" + number(v) + ")");
        out[n++] = v;
      }
      frames_ += static_cast<std::uint64_t>(got);
    }
    if (n == 0 && known_ && frames_ < expected)
      fail(name + ": truncated: the header promises " + std::to_string(expected) + " frames, the file ends after " +
           std::to_string(frames_));
    return n;
  }

 private:
  static constexpr std::size_t kFrames = 4096;
  // Chunks in front of the samples, each too large to be kept in the head.
  static constexpr int kMaxParses = 256;

  // libsndfile shortens a chunk that runs past the end of a file to what is
  // there and says so only in its log, as "data : 16000 (should be 9956)".
  void checkDataChunk() {
    char log[8192] = {};
    sf_command(file_.get(), SFC_GET_LOG_INFO, log, sizeof log);
    const char* at = log;
    while ((at = std::strstr(at, "(should be ")) != nullptr) {
      const char* lineStart = at;
      while (lineStart > log && lineStart[-1] != '\n') --lineStart;
      while (*lineStart == ' ') ++lineStart;
      const bool samples = startsWith(lineStart, "data") || startsWith(lineStart, "SSND");
      const char* colon = std::strchr(lineStart, ':');
      if (samples && colon && colon < at) {
        const unsigned long long declared = std::strtoull(colon + 1, nullptr, 10);
        const unsigned long long there = std::strtoull(at + 11, nullptr, 10);
        if (!unknownSize(declared) && there < declared)
          fail(name + ": truncated: the header promises " + std::to_string(declared) +
               " bytes of samples, the file holds " + std::to_string(there));
      }
      ++at;
    }
  }

  struct Close {
    void operator()(SNDFILE* f) const { sf_close(f); }
  };
  std::unique_ptr<ByteStream> in_;  // outlives the file that reads through it
  SF_INFO info_{};
  std::unique_ptr<SNDFILE, Close> file_;
  std::size_t channels_ = 1, channel_ = 0;
  bool known_ = false;
  std::uint64_t frames_ = 0;
  std::vector<double> frame_;
};

bool soundMagic(const std::string& head) {
  for (const char* m : {"RIFF", "RIFX", "RF64", "FORM", "fLaC", "OggS", ".snd", "caff", "wvpk", "riff"})
    if (startsWith(head, m)) return true;
  return false;
}

}  // namespace

std::unique_ptr<SampleReader> openInput(const InputOptions& options) {
  if (options.decimalComma && options.delimiter == ',')
    fail("--decimal-comma and --delimiter ',': ',' cannot both mark decimals and separate fields");
  auto in = std::make_unique<ByteStream>(options.path);
  if (in->head().empty()) fail(in->name() + ": empty input, no samples");
  if (!soundMagic(in->head()) && looksLikeText(in->head()))
    return std::make_unique<TextReader>(std::move(in), options);
  return std::make_unique<SoundReader>(std::move(in), options);
}

bool stdinIsTerminal() { return ondrel_isatty(ondrel_fileno(stdin)) != 0; }
