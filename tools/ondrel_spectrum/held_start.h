// A streamed estimate whose segment may shrink to a short input, or that
// first looks at the input's opening samples, cannot start until enough of
// them have come or the input has ended: they wait here, and go to the
// estimate once it has started.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

// The overlap, in samples, of segments of `length` overlapping by `percent`:
// less than the segment, so that the hop is at least one sample.
inline std::size_t overlapOf(std::size_t length, double percent) {
  return std::min(length - 1, static_cast<std::size_t>(std::floor(double(length) * percent / 100)));
}

template <std::size_t Channels>
class HeldStart {
 public:
  using Held = std::array<std::vector<double>, Channels>;

  // hold 0: start at the first push.
  explicit HeldStart(std::size_t hold) : hold_(hold) {}

  // start(held) once `hold` samples have come, then push(pointers, n) for
  // the held samples and for every later chunk.
  template <class Start, class Push>
  void push(const std::array<const double*, Channels>& x, std::size_t n, Start&& start, Push&& push) {
    if (started_) return push(x, n);
    for (std::size_t c = 0; c < Channels; ++c) held_[c].insert(held_[c].end(), x[c], x[c] + n);
    if (held_[0].size() >= hold_) begin(start, push);
  }
  // The input has ended: starts with what is held, if not yet started.
  template <class Start, class Push>
  void finish(Start&& start, Push&& push) {
    if (!started_) begin(start, push);
  }
  bool started() const { return started_; }

 private:
  template <class Start, class Push>
  void begin(Start& start, Push& push) {
    started_ = true;
    start(static_cast<const Held&>(held_));
    std::array<const double*, Channels> at;
    for (std::size_t c = 0; c < Channels; ++c) at[c] = held_[c].data();
    if (!held_[0].empty()) push(at, held_[0].size());
    for (auto& h : held_) std::vector<double>().swap(h);
  }

  std::size_t hold_;
  bool started_ = false;
  Held held_;
};
