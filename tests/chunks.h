// Ways of cutting one stream into chunks, for the tests that push a stream
// and compare with the batch call on all of it.
#ifndef ONDREL_TESTS_CHUNKS_H
#define ONDREL_TESTS_CHUNKS_H

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace chunking {

enum class Cut { OneSample, Random, ManySegments, WindowLessOne, Whole };

inline std::string cutName(Cut c) {
  switch (c) {
    case Cut::OneSample: return "OneSampleChunks";
    case Cut::Random: return "RandomChunks";
    case Cut::ManySegments: return "ChunksOfManySegments";
    case Cut::WindowLessOne: return "ChunksOfWindowLessOne";
    case Cut::Whole: return "OneChunk";
  }
  return "";
}

inline void PrintTo(Cut c, std::ostream* os) { *os << cutName(c); }

// Chunk sizes summing to `total`; the random ones include empty chunks.
inline std::vector<std::size_t> chunks(Cut cut, std::size_t total, std::size_t window) {
  std::vector<std::size_t> sizes;
  std::mt19937 gen(static_cast<unsigned>(total + window));
  std::uniform_int_distribution<std::size_t> random(0, 2 * window + 1);
  for (std::size_t done = 0; done < total;) {
    std::size_t c = cut == Cut::OneSample       ? 1
                  : cut == Cut::Random          ? random(gen)
                  : cut == Cut::ManySegments    ? 7 * window + 3
                  : cut == Cut::WindowLessOne   ? std::max<std::size_t>(window - 1, 1)
                                                : total;
    c = std::min(c, total - done);
    sizes.push_back(c);
    done += c;
  }
  return sizes;
}

}  // namespace chunking

#endif  // ONDREL_TESTS_CHUNKS_H
