#include "window_choice.h"

#include <cmath>
#include <cstdlib>

#include <ondrel/analysis.h>

#include "tool_support.h"

namespace {

const char* const kKnown =
    "boxcar, hann, hamming, blackman, blackmanharris, nuttall, flattop, bartlett, kaiser:BETA or tukey:ALPHA";

double parameter(const std::string& choice, const std::string& text, const char* name, double lo, double hi) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (!decimalText(text) || *end != '\0' || !(v >= lo && v <= hi))
    fail("--window " + choice.substr(0, choice.find(':')) + ":" + name + " wants " + name + " from " + number(lo) +
         " to " + number(hi) + ", not '" + shown(text) + "'");
  return v;
}

}  // namespace

std::vector<double> windowFor(const std::string& choice, std::size_t n) {
  const std::size_t colon = choice.find(':');
  const std::string name = choice.substr(0, colon);
  if (colon == std::string::npos) {
    if (name == "kaiser" || name == "tukey")
      fail("--window " + name + " needs its parameter: " + (name == "kaiser" ? "kaiser:BETA, e.g. kaiser:8.6"
                                                                             : "tukey:ALPHA, e.g. tukey:0.25"));
    try {
      return ondrel::windows::by_name(name, n);
    } catch (const ondrel::error&) {
      fail("--window: unknown window \"" + shown(name) + "\"; known: " + kKnown);
    }
  }
  const std::string text = choice.substr(colon + 1);
  // Beyond 700 the Bessel function I0(beta) nears the end of double
  // precision, where scipy's overflows: no reference could be had there.
  if (name == "kaiser")
    return ondrel::windows::kaiser(n, parameter(choice, text, "BETA", 0, 700));
  // Outside 0 to 1 scipy quietly makes a boxcar or a Hann: a percentage
  // given by mistake (tukey:25) is refused instead.
  if (name == "tukey")
    return ondrel::windows::tukey(n, parameter(choice, text, "ALPHA", 0, 1));
  fail("--window: only kaiser:BETA and tukey:ALPHA take a parameter, not '" + shown(choice) + "'; known: " + kKnown);
}
