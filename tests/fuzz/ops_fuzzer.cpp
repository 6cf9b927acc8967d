// Turns its input into a sequence of library calls, with arbitrary sizes and
// sample values, and checks what must hold whatever the input: no sanitizer
// report, sizes never changed, only the library's own messages thrown, and a
// round trip within rounding wherever the sizes are right and the data
// finite. Built for libFuzzer with clang, and with replay_main.cpp as an
// ordinary program that replays the corpus.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <ondrel/fft.h>
#include <ondrel/spectrum.h>

#include "support.h"

namespace {

using namespace support;
using Base::FFT_Plan;

// Largest transform a single input may ask for: large enough for every code
// path, small enough that FFTW_MEASURE plans keep the fuzzer fast.
constexpr std::size_t kMaxSamples = 1 << 11;

[[noreturn]] void failure(const char* what, std::size_t n, std::size_t m) {
  std::fprintf(stderr, "ops_fuzzer: %s (N=%zu, M=%zu)\n", what, n, m);
  std::abort();
}
void check(bool ok, const char* what, std::size_t n = 0, std::size_t m = 0) {
  if (!ok) failure(what, n, m);
}

class Input {
public:
  Input(const std::uint8_t* data, std::size_t size) : p(data), end(data + size) {}
  bool empty() const { return p == end; }
  std::uint8_t byte() { return p == end ? 0 : *p++; }
  std::uint32_t u16() { return byte() | static_cast<std::uint32_t>(byte()) << 8; }
  // Any bit pattern: NaN, infinities, subnormals and huge values included.
  double anyDouble() {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(byte()) << (8 * i);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  // Mostly ordinary values, sometimes anything at all.
  double sample() {
    const std::uint8_t kind = byte();
    if (kind < 200) return (static_cast<double>(u16()) - 32768.0) / 1024.0;
    return anyDouble();
  }
  // A sample count with the edges over-represented.
  std::size_t samples() { return u16() % (kMaxSamples + 1); }
  // A bin count around n/2 + 1, or far from it.
  std::size_t bins(std::size_t n) {
    switch (byte() % 8) {
      case 0: return 0;
      case 1: return 1;
      case 2: return n / 2;
      case 3: return n / 2 + 2;
      case 4: return n / 2 + 1 + u16() % 64;
      case 5: return u16() % (2 * kMaxSamples);
      default: return n / 2 + 1;
    }
  }

private:
  const std::uint8_t* p;
  const std::uint8_t* end;
};

// Bit for bit, so that NaNs compare equal to themselves.
template <class T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool allFinite(const Samples& x) {
  return std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
}

double maxAbs(const Samples& x) {
  double m = 0;
  for (double v : x) m = std::max(m, std::fabs(v));
  return m;
}

// Finite data small enough that the transform itself cannot overflow.
bool tame(const Samples& x) { return allFinite(x) && maxAbs(x) < 1e250; }

void expectClose(const Samples& got, const Samples& want, std::size_t m) {
  const double scale = std::max(maxAbs(want), std::numeric_limits<double>::min());
  const double tol = 1e-12 * std::log2(2.0 + static_cast<double>(want.size()));
  for (std::size_t j = 0; j < want.size(); ++j)
    if (!(std::fabs(got[j] - want[j]) <= tol * scale))
      failure("round trip not within rounding", want.size(), m);
}

template <class F>
std::string messageOf(F&& call) {
  try {
    call();
  } catch (const std::string& message) {
    return message;
  }
  return {};
}

Samples makeSamples(Input& in, std::size_t n) {
  Samples x(n);
  for (double& v : x) v = in.sample();
  return x;
}

void oneShots(Input& in) {
  const std::size_t n = in.samples();
  const std::size_t m = in.bins(n);
  Samples x = makeSamples(in, n);
  const Samples original = x;
  Spectrum s(m, {in.anyDouble(), in.anyDouble()});
  ONDREL_time_to_freq(&x, &s);
  check(s.size() == m && x.size() == n, "forward resized a vector", n, m);
  check(sameBits(x, original), "forward changed its input", n, m);
  for (std::size_t k = n / 2 + 1; k < m; ++k)
    check(s[k] == std::complex<double>(), "bin beyond N/2 not zeroed", n, m);
  if (n == 0)
    for (const auto& b : s) check(b == std::complex<double>(), "empty signal left a bin set", n, m);

  const Spectrum spectrum = s;
  Samples back(n, in.anyDouble());
  ONDREL_freq_to_time(&s, &back);
  check(back.size() == n && s.size() == m, "inverse resized a vector", n, m);
  check(sameBits(s, spectrum), "inverse changed its input", n, m);
  if (m == n / 2 + 1 && tame(original)) expectClose(back, original, m);
}

// Three handle slots. Slots that share a record carry the same id, so the
// fuzzer knows when a record loses its last handle: it then releases the
// FFTW resources first, as a careful caller does, or LeakSanitizer would
// rightly report them.
struct Pool {
  static constexpr std::size_t kSlots = 3;
  std::array<FFT_Plan*, kSlots> plans{};
  std::array<int, kSlots> id{};
  std::array<std::size_t, kSlots> m{}, n{};
  std::array<bool, kSlots> released{};
  int nextId = 1;

  bool shared(std::size_t slot) const {
    for (std::size_t i = 0; i < kSlots; ++i)
      if (i != slot && plans[i] != nullptr && id[i] == id[slot]) return true;
    return false;
  }
  void drop(std::size_t slot) {
    if (plans[slot] == nullptr) return;
    if (!shared(slot)) plans[slot]->freeFFTBuffers();
    delete plans[slot];
    plans[slot] = nullptr;
  }
  void markReleased(std::size_t slot) {
    for (std::size_t i = 0; i < kSlots; ++i)
      if (plans[i] != nullptr && id[i] == id[slot]) released[i] = true;
  }
  ~Pool() {
    for (std::size_t i = 0; i < kSlots; ++i) drop(i);
  }
};

void construct(Input& in, Pool& pool) {
  const std::size_t slot = in.byte() % Pool::kSlots;
  const std::size_t n = in.samples();
  unsigned sampleCount = static_cast<unsigned>(n);
  if (in.byte() % 16 == 0) sampleCount = 2147483648u + in.u16();  // past FFTW's int
  const std::size_t m = in.bins(n);
  const auto type = static_cast<FFT_Plan::FFT_Type>(static_cast<int>(in.u16()) - 32768);
  FFT_Plan* made = nullptr;
  const std::string message =
      messageOf([&] { made = new FFT_Plan(static_cast<unsigned>(m), sampleCount, type); });
  if (sampleCount > 2147483647u) {
    check(message == kLengthOutOfRange && made == nullptr,
          "plan past int did not throw the length message", n, m);
    return;
  }
  check(message.empty() && made != nullptr, "plan construction threw", n, m);
  pool.drop(slot);
  pool.plans[slot] = made;
  pool.id[slot] = pool.nextId++;
  pool.m[slot] = m;
  pool.n[slot] = n;
  pool.released[slot] = false;
}

void execute(Input& in, Pool& pool) {
  const std::size_t slot = in.byte() % Pool::kSlots;
  FFT_Plan* plan = pool.plans[slot];
  if (plan == nullptr) return;
  const std::size_t pm = pool.m[slot], pn = pool.n[slot];
  const std::uint8_t wrong = in.byte() % 4;
  const std::size_t m = wrong & 1 ? pm + 1 + in.byte() % 3 : pm;
  const std::size_t n = wrong & 2 ? (pn == 0 ? 1 : pn - 1) : pn;
  Samples x = makeSamples(in, pn);
  Spectrum s(pn / 2 + 1);
  ONDREL_time_to_freq(&x, &s);
  s.resize(m);  // bins beyond N/2 play no part
  for (std::size_t k = pn / 2 + 1; k < m; ++k) s[k] = {in.anyDouble(), in.anyDouble()};
  Samples out(n, 42.0);
  const Samples before = out;

  const std::string message = messageOf([&] { plan->execute(&s, &out); });
  check(out.size() == n && s.size() == m, "execute resized a vector", n, m);
  const std::string expected = pool.released[slot] ? kInvalidPlan
                               : m != pm           ? kFreqMismatch
                               : n != pn           ? kTimeMismatch
                                                   : std::string();
  check(message == expected, "execute threw the wrong message", n, m);
  if (!message.empty()) {
    check(sameBits(out, before), "failed execute wrote samples", n, m);
    return;
  }
  // With fewer bins than N/2 + 1 the missing ones count as zero, so only the
  // full spectrum gives the samples back.
  if (pm >= pn / 2 + 1 && tame(x)) expectClose(out, x, m);
}

void release(Input& in, Pool& pool) {
  const std::size_t slot = in.byte() % Pool::kSlots;
  if (pool.plans[slot] == nullptr) return;
  pool.plans[slot]->freeFFTBuffers();
  if (in.byte() % 2) pool.plans[slot]->freeFFTBuffers();  // a second call does nothing
  pool.markReleased(slot);
}

void assign(Input& in, Pool& pool) {
  const std::size_t to = in.byte() % Pool::kSlots;
  const std::size_t from = in.byte() % Pool::kSlots;
  if (pool.plans[to] == nullptr || pool.plans[from] == nullptr) return;
  if (pool.id[to] != pool.id[from] && !pool.shared(to)) pool.plans[to]->freeFFTBuffers();
  *pool.plans[to] = *pool.plans[from];  // to == from: self-assignment
  pool.id[to] = pool.id[from];
  pool.m[to] = pool.m[from];
  pool.n[to] = pool.n[from];
  pool.released[to] = pool.released[from];
}

template <class F>
std::string layerMessageOf(F&& call) {
  try {
    call();
  } catch (const ondrel::error& e) {
    return e.what();
  }
  return {};
}

// The C++ layer's plans: a forward plan against the one-shot forward, an
// inverse plan back, calls of the wrong size, and a plan moved away.
void layerPlans(Input& in) {
  const std::size_t n = in.samples();
  ondrel::ForwardPlan forward(n);
  ondrel::InversePlan inverse(n);
  const Samples x = makeSamples(in, n);
  const std::size_t m = in.bins(n);
  Spectrum s(m, {in.anyDouble(), in.anyDouble()});
  forward.execute(x, s);
  check(s.size() == n / 2 + 1, "forward plan sized the spectrum wrong", n, s.size());
  Samples original = x;
  Spectrum oneShot(n / 2 + 1);
  ONDREL_time_to_freq(&original, &oneShot);
  if (tame(x)) {
    const double tol = 1e-12 * std::log2(2.0 + static_cast<double>(n));
    double scale = std::numeric_limits<double>::min();
    for (const auto& b : oneShot) scale = std::max(scale, std::abs(b));
    for (std::size_t k = 0; k < s.size(); ++k)
      if (!(std::abs(s[k] - oneShot[k]) <= tol * scale))
        failure("forward plan differs from the one-shot forward", n, s.size());
  }
  const std::size_t wrongSize = in.byte() % 4;
  Samples back(wrongSize, in.anyDouble());
  inverse.execute(s, back);
  check(back.size() == n, "inverse plan sized the samples wrong", n, s.size());
  if (tame(x)) expectClose(back, x, s.size());

  Samples wrongSamples(n + 1 + in.byte() % 3);
  Spectrum wrongBins(n / 2 + 2 + in.byte() % 3);
  const Spectrum before = s;
  check(layerMessageOf([&] { forward.execute(wrongSamples, s); }) == kTimeMismatch,
        "forward plan took the wrong sample count", n, s.size());
  check(sameBits(s, before), "failed forward plan wrote the spectrum", n, s.size());
  check(layerMessageOf([&] { inverse.execute(wrongBins, back); }) == kFreqMismatch,
        "inverse plan took the wrong bin count", n, wrongBins.size());
  if (in.byte() % 2) {
    ondrel::ForwardPlan taken(std::move(forward));
    check(layerMessageOf([&] { forward.execute(x, s); }) == kInvalidPlan,
          "moved-from forward plan ran", n, s.size());
    taken.execute(x, s);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  Pool pool;
  for (int ops = 0; ops < 32 && !in.empty(); ++ops) {
    const std::uint8_t op = in.byte();
    if (op >= 0xF0) {  // the top sixteen values, so the older seeds keep their meaning
      layerPlans(in);
      continue;
    }
    switch (op % 5) {
      case 0: oneShots(in); break;
      case 1: construct(in, pool); break;
      case 2: execute(in, pool); break;
      case 3: release(in, pool); break;
      case 4: assign(in, pool); break;
    }
  }
  return 0;
}
