/*
 * Collects a run's notes, file names and input facts, then sends stdout everything in one write at
 * the end, as text or one JSON document. Whatever print() should include must be recorded before
 * it is called; notes also reach stderr at once.
 */
#include "run_report.h"

#include <cstdio>

#include "tool_support.h"

void Report::note(const std::string& text) {
  std::fprintf(stderr, "ondrel_spectrum: note: %s\n", text.c_str());
  notes_.push_back(text);
}

void Report::info(const std::string& text) const { std::fprintf(stderr, "ondrel_spectrum: %s\n", text.c_str()); }

void Report::input(const std::string& name, double rate, std::uint64_t samples) {
  inputName_ = name;
  rate_ = rate;
  samples_ = samples;
}

// A nonzero --digits overrides the caller's choice; the :: keeps this member from calling itself.
std::string Report::number(double v, int digits) const { return ::number(v, o_.digits ? o_.digits : digits); }

void Report::print(const std::string& text, const std::function<void(JsonWriter&)>& results) const {
  std::string out;
  if (o_.json) {
    // 17 significant digits let a double be read back exactly.
    JsonWriter j(o_.digits ? o_.digits : 17);
    j.beginObject();
    j.text("mode", modeName(o_.mode));
    j.beginObject("options");
    for (const auto& g : o_.given) {
      if (g.second.empty())
        j.flag(g.first, true);
      else
        j.text(g.first, g.second);
    }
    j.endObject();
    j.beginObject("input");
    j.text("name", inputName_);
    if (!outputName_.empty()) j.text("output_name", outputName_);
    j.number("rate", rate_);
    j.count("samples", samples_);
    j.endObject();
    j.beginObject("results");
    // An empty function leaves the results object empty.
    if (results) results(j);
    j.endObject();
    j.texts("wrote", wrote_);
    j.texts("notes", notes_);
    j.endObject();
    out = j.document();
  } else {
    out = text;
    std::string line;
    // Files a and b give "wrote a; b".
    for (std::size_t i = 0; i < wrote_.size(); ++i) line += (i ? "; " : "wrote ") + shown(wrote_[i], 300);
    // One line: on stdout when it carries nothing else, else among the notes.
    if (!line.empty() && !text.empty()) info(line);
    if (!line.empty() && text.empty()) out = line + "\n";
  }
  // Stdio buffers, so a full disk may show only at the flush.
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0 || std::ferror(stdout))
    throw ResultError{"cannot write the output"};
}
