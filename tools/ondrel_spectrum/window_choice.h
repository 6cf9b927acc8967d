// The windows --window names: scipy's eight plain ones, and the two that
// take a parameter, kaiser:BETA and tukey:ALPHA. Always periodic, as
// scipy.signal.get_window makes them for spectra.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Throws InputError (exit status 2) for a name or parameter it cannot take.
std::vector<double> windowFor(const std::string& choice, std::size_t n);
