// A client of ONDRELDLL::wisdom at C++14, without FFTW's header, in two
// processes:
//   wisdom_consumer save FILE   plans through the library and saves the wisdom
//   wisdom_consumer load FILE   loads FILE in a fresh process
// The saved file holds more after the library planned than before: the
// library and this client share one FFTW. The loading process saves again
// without planning, and what it saves holds every line of FILE: the load
// reached that same FFTW.
#include <cstdio>
#include <exception>
#include <fstream>
#include <set>
#include <string>

#include <ondrel/spectrum.h>
#include <ondrel/wisdom.h>

namespace {

std::set<std::string> lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::set<std::string> out;
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wisdom_consumer save|load FILE\n");
    return 2;
  }
  const std::string mode = argv[1], file = argv[2];
  try {
    if (mode == "save") {
      ondrel::save_wisdom(file);
      const std::size_t before = lines(file).size();
      ondrel::InversePlan plan(1000);
      ondrel::save_wisdom(file);
      const std::size_t after = lines(file).size();
      std::printf("wisdom saved: %zu lines before the library planned 1000 samples, %zu after\n", before, after);
      return after > before ? 0 : 1;
    }
    if (ondrel::load_wisdom(file + ".missing")) {
      std::printf("a missing file loaded\n");
      return 1;
    }
    const bool loaded = ondrel::load_wisdom(file);
    const std::string again = file + ".again";
    ondrel::save_wisdom(again);
    const std::set<std::string> saved = lines(file), resaved = lines(again);
    std::remove(again.c_str());
    bool all = true;
    for (const std::string& line : saved) all = all && resaved.count(line) == 1;
    std::printf("wisdom loaded: %s, %zu lines, all of them in this process's wisdom: %s\n",
                loaded ? "yes" : "no", saved.size(), all ? "yes" : "no");
    return loaded && all && saved.size() > 1 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wisdom_consumer: %s\n", e.what());
    return 1;
  }
}
