// The peaks of a Welch PSD worth a label: those that stand out from the
// noise around them by more than the noise itself would, so that the
// maxima of a noise spectrum, white or sloped, get none.
#pragma once

#include <cstddef>
#include <vector>

// Indices into power, strongest first. window is the segments' window,
// step the samples between segment starts, segments how many were averaged:
// together they say how much the noise in the PSD scatters.
std::vector<std::size_t> standoutPeaks(const std::vector<double>& power, const std::vector<double>& window,
                                       std::size_t step, std::size_t segments);
