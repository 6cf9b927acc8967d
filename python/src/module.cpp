// ondrel._ondrel: the analysis layer as NumPy sees it. Every estimate is the
// C++ layer's own call; this file only moves arrays in and out, and lets go
// of the interpreter lock while the layer computes. The scipy-style
// parameters are resolved in ondrel/_signal.py, which calls these.
//
// Arrays come in as array_t<double, c_style | forcecast>: C-contiguous
// float64 is read where it lies, anything else is converted once. Rows of a
// 2-d array are the separate signals of an N-d call, its last axis time.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <ondrel/analysis.h>

namespace py = pybind11;

namespace {

using Samples = py::array_t<double, py::array::c_style | py::array::forcecast>;
using FloatSamples = py::array_t<float, py::array::c_style | py::array::forcecast>;
using Bins = py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast>;

// A borrowed view of a 2-d array: `data` points into the NumPy buffer and owns nothing, so the
// Samples it came from must outlive it. Row r starts at data + r * length.
struct Rows {
  const double* data;
  std::size_t count, length;
};

// The c_style flag on Samples makes the rows contiguous, so one pointer and two sizes describe
// them all. A 3 x 1000 array gives count 3 and length 1000, with row 2 starting at data + 2000.
Rows rows(const Samples& x) {
  if (x.ndim() != 2) throw py::value_error("expected a 2-d array of rows");
  return {x.data(), static_cast<std::size_t>(x.shape(0)), static_cast<std::size_t>(x.shape(1))};
}

// Copies into a new 1-d NumPy array, which is a Python object, so the caller must hold the
// interpreter lock. The functions below call it only after their gil_scoped_release has ended.
template <class T>
py::array_t<T> array(const std::vector<T>& v) {
  py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// rows x width values, filled row by row by fill(row, out) with the lock
// released.
template <class T, class Fill>
py::array_t<T> perRow(std::size_t count, std::size_t width, Fill&& fill) {
  // Allocated before the lock is released, since creating an array needs it. After that `fill`
  // sees only a raw pointer.
  py::array_t<T> out({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(width)});
  T* at = out.mutable_data();
  {
    // `fill` must not touch a Python object while this is in scope. If it throws, unwinding takes
    // the lock back before pybind11 turns the exception into a Python one.
    py::gil_scoped_release release;
    // Row r gets the slots from r * width up to (r + 1) * width: at width 129, row 2 starts at
    // 258. Nothing here checks how much `fill` writes, so it has to keep to `width` values.
    for (std::size_t r = 0; r < count; ++r) fill(r, at + r * width);
  }
  return out;
}

// A 1-d array's values, copied as a block: a window of 16384 values taken
// value by value as a Python sequence would cost more than a welch() of
// 10 s of samples.
std::vector<double> vectorOf(const Samples& x) {
  if (x.ndim() != 1) throw py::value_error("expected a 1-d array");
  // Two pointers in braces pick the iterator-range constructor, because a pointer does not convert
  // to a double list element. The result owns its values and no longer depends on the NumPy
  // buffer.
  return {x.data(), x.data() + x.shape(0)};
}

// Turns the strings into enums by exact match, and every other string takes the last branch:
// detrend none, scaling density, average mean. Adding an option means adding a test here, or its
// name falls through to that branch.
ondrel::welch_options welchOptions(const Samples& window, std::size_t overlap, std::size_t nfft,
                                   const std::string& detrend, const std::string& scaling,
                                   const std::string& average) {
  ondrel::welch_options o;
  o.window = vectorOf(window);
  o.overlap = overlap;
  o.nfft = nfft;
  o.detrend = detrend == "linear"     ? ondrel::detrend::linear
              : detrend == "constant" ? ondrel::detrend::constant
                                      : ondrel::detrend::none;
  o.scaling = scaling == "spectrum" ? ondrel::scaling::spectrum : ondrel::scaling::density;
  o.average = average == "median" ? ondrel::average::median : ondrel::average::mean;
  return o;
}

// Copies all that welchOptions sets except `average`: a spectrogram returns every segment's
// column, so there is no averaging to choose.
ondrel::spectrogram_options spectrogramOptions(const ondrel::welch_options& w) {
  ondrel::spectrogram_options o;
  o.window = w.window;
  o.overlap = w.overlap;
  o.nfft = w.nfft;
  o.detrend = w.detrend;
  o.scaling = w.scaling;
  return o;
}

// Only the exact string "H2" selects h2; every other string gives h1.
ondrel::estimator estimatorOf(const std::string& name) {
  return name == "H2" ? ondrel::estimator::h2 : ondrel::estimator::h1;
}

// The frequencies of every row are the same; the first call's are kept.
template <class Result, class Call>
py::tuple perRowSpectra(const Rows& r, std::size_t width, Call&& call) {
  // Filled inside the lambda while the lock is released, which works because it is a plain C++
  // vector. With zero rows `call` never runs, so the frequencies come back empty beside a 0 x
  // width array.
  std::vector<double> f;
  using Value = typename std::decay<decltype(call(std::size_t(0)).power[0])>::type;
  // Value is the element type of the result's `power`, so one template serves real and complex
  // spectra. The decltype that finds it does not run `call`.
  auto out = perRow<Value>(r.count, width, [&](std::size_t row, Value* at) {
    const Result s = call(row);
    if (row == 0) f = s.frequencies;
    // Writes as many values as `power` holds, so the `width` worked out by the caller must equal
    // the number of bins the layer returns.
    std::copy(s.power.begin(), s.power.end(), at);
  });
  return py::make_tuple(array(f), out);
}

// Predicts the bin count before the layer runs, because perRow allocates its output first. An
// empty window counts as 256 samples and nfft 0 as the segment size: a 1000-point window gives 501
// bins, or 513 with nfft 1024, and no window at all gives 129. It has to change together with the
// layer's own defaults.
std::size_t binsOf(const ondrel::welch_options& o) {
  const std::size_t size = o.window.empty() ? 256 : o.window.size();
  return ondrel::bins(o.nfft == 0 ? size : o.nfft);
}

py::tuple welch(const Samples& x, double fs, const ondrel::welch_options& o) {
  const Rows r = rows(x);
  // The lambda runs without the lock, so it captures only the raw view and the options, never a
  // py:: object to work on.
  return perRowSpectra<ondrel::power_spectrum>(r, binsOf(o), [&](std::size_t row) {
    return ondrel::welch(r.data + row * r.length, r.length, fs, o);
  });
}

py::tuple periodogram(const Samples& x, double fs, const Samples& w, std::size_t nfft,
                      const ondrel::welch_options& o) {
  const Rows r = rows(x);
  // Copied once, under the lock, and then shared by every row. From `o` only detrend and scaling
  // are used; its own window, overlap and average play no part here.
  const std::vector<double> window = vectorOf(w);
  // With nfft 0 the transform is as long as the row, so rows of 1000 samples give 501 bins.
  return perRowSpectra<ondrel::power_spectrum>(
      r, ondrel::bins(nfft == 0 ? r.length : nfft), [&](std::size_t row) {
        return ondrel::periodogram(r.data + row * r.length, r.length, fs, window, nfft, o.detrend,
                                   o.scaling);
      });
}

// Two channels of the same shape, row by row.
Rows pair(const Samples& x, const Samples& y, Rows& ry) {
  // Returns the view of x and hands back that of y through `ry`. Equal shapes let the callers use
  // one row index and one length for both channels.
  const Rows rx = rows(x);
  ry = rows(y);
  if (rx.count != ry.count || rx.length != ry.length)
    throw py::value_error("x and y must have the same shape here");
  return rx;
}

py::tuple csd(const Samples& x, const Samples& y, double fs, const ondrel::welch_options& o) {
  Rows ry{};
  const Rows rx = pair(x, y, ry);
  return perRowSpectra<ondrel::cross_spectrum>(rx, binsOf(o), [&](std::size_t row) {
    return ondrel::csd(rx.data + row * rx.length, ry.data + row * ry.length, rx.length, fs, o);
  });
}

py::tuple coherence(const Samples& x, const Samples& y, double fs, const ondrel::welch_options& o) {
  Rows ry{};
  const Rows rx = pair(x, y, ry);
  // The coherence values arrive in the `power` field of a power_spectrum, which is why
  // perRowSpectra can serve here unchanged.
  return perRowSpectra<ondrel::power_spectrum>(rx, binsOf(o), [&](std::size_t row) {
    return ondrel::coherence(rx.data + row * rx.length, ry.data + row * ry.length, rx.length, fs, o);
  });
}

py::tuple transferFunction(const Samples& x, const Samples& y, double fs,
                           const ondrel::welch_options& o, const std::string& estimator) {
  Rows ry{};
  const Rows rx = pair(x, y, ry);
  const std::size_t width = binsOf(o);
  std::vector<double> f;
  // Each row yields two arrays but perRow makes only one, so the coherence array is allocated
  // here, while the lock is still held, and filled through `cAt` from inside the same lambda.
  py::array_t<double> c({static_cast<py::ssize_t>(rx.count), static_cast<py::ssize_t>(width)});
  double* cAt = c.mutable_data();
  auto h = perRow<std::complex<double>>(rx.count, width, [&](std::size_t row, std::complex<double>* at) {
    // estimatorOf compares a std::string and returns an enum, so calling it without the lock is
    // allowed.
    const auto r = ondrel::transfer_function(rx.data + row * rx.length, ry.data + row * ry.length,
                                             rx.length, fs, o, estimatorOf(estimator));
    if (row == 0) f = r.frequencies;
    std::copy(r.response.begin(), r.response.end(), at);
    std::copy(r.coherence.begin(), r.coherence.end(), cAt + row * width);
  });
  return py::make_tuple(array(f), h, c);
}

// (f, t, S) with S[row, segment, bin].
py::tuple spectrogram(const Samples& x, double fs, const ondrel::welch_options& w) {
  const Rows r = rows(x);
  const ondrel::spectrogram_options o = spectrogramOptions(w);
  std::vector<double> f, t;
  // The number of segments is known only once the layer has run, so the results wait in C++
  // vectors and the NumPy array is made after the lock is back. For a while both copies are in
  // memory.
  std::vector<std::vector<std::vector<double>>> all(r.count);
  {
    py::gil_scoped_release release;
    for (std::size_t row = 0; row < r.count; ++row) {
      auto s = ondrel::spectrogram(r.data + row * r.length, r.length, fs, o);
      if (row == 0) {
        f = s.frequencies;
        t = s.times;
      }
      all[row] = std::move(s.power);
    }
  }
  // All rows have the same length and options, so the times and frequencies of row 0 give the
  // shape for all. With no rows the shape is (0, 0, 0).
  py::array_t<double> out({static_cast<py::ssize_t>(r.count), static_cast<py::ssize_t>(t.size()),
                           static_cast<py::ssize_t>(f.size())});
  double* at = out.mutable_data();
  // `at` runs on across rows and segments, which matches C order. With 3 segments of 129 bins,
  // S[1, 0, 0] is element 387.
  for (const auto& row : all)
    for (const auto& column : row) at = std::copy(column.begin(), column.end(), at);
  return py::make_tuple(array(f), array(t), out);
}

// Result structs as dicts of the C++ names, each written once here from
// the field itself; ondrel/_results.py makes them objects with those
// attributes.
#define ONDREL_FIELD(d, r, name) (d)[#name] = (r).name

// Like the other dict builders below, this creates Python objects and needs the lock. tones() and
// twoToneDict share it, so a tone has the same keys in both.
py::dict toneDict(const ondrel::tone& t) {
  py::dict d;
  ONDREL_FIELD(d, t, frequency);
  ONDREL_FIELD(d, t, amplitude);
  ONDREL_FIELD(d, t, phase);
  return d;
}

py::dict sineTestDict(const ondrel::sine_test_result& r) {
  py::dict d;
  py::list harmonics;
  for (const auto& h : r.harmonics) {
    // A new dict on each pass: the list stores references, so one dict reused would make every
    // entry show the last harmonic.
    py::dict e;
    ONDREL_FIELD(e, h, order);
    ONDREL_FIELD(e, h, frequency);
    ONDREL_FIELD(e, h, amplitude);
    ONDREL_FIELD(e, h, dbc);
    ONDREL_FIELD(e, h, counted);
    harmonics.append(e);
  }
  ONDREL_FIELD(d, r, frequency);
  ONDREL_FIELD(d, r, amplitude);
  ONDREL_FIELD(d, r, phase);
  ONDREL_FIELD(d, r, offset);
  // Set by hand because the field is a vector of structs, which were turned into a list of dicts
  // above. The key must still be the C++ field's name.
  d["harmonics"] = harmonics;
  ONDREL_FIELD(d, r, thd_db);
  ONDREL_FIELD(d, r, snr_db);
  ONDREL_FIELD(d, r, sinad_db);
  ONDREL_FIELD(d, r, sfdr_db);
  ONDREL_FIELD(d, r, spur_frequency);
  ONDREL_FIELD(d, r, enob);
  ONDREL_FIELD(d, r, noise_density);
  ONDREL_FIELD(d, r, noise_rms);
  ONDREL_FIELD(d, r, amplitude_dbfs);
  ONDREL_FIELD(d, r, thd_percent);
  ONDREL_FIELD(d, r, thdn_db);
  ONDREL_FIELD(d, r, thdn_percent);
  ONDREL_FIELD(d, r, snr_dbfs);
  ONDREL_FIELD(d, r, sinad_dbfs);
  ONDREL_FIELD(d, r, enob_fs);
  ONDREL_FIELD(d, r, notes);
  return d;
}

py::dict sineFitDict(const ondrel::sine_fit_result& r) {
  py::dict d;
  ONDREL_FIELD(d, r, frequency);
  ONDREL_FIELD(d, r, amplitude);
  ONDREL_FIELD(d, r, phase);
  ONDREL_FIELD(d, r, offset);
  ONDREL_FIELD(d, r, residual_rms);
  ONDREL_FIELD(d, r, sinad_db);
  ONDREL_FIELD(d, r, enob_fs);
  return d;
}

py::dict twoToneDict(const ondrel::two_tone_result& r) {
  py::dict d;
  py::list products;
  for (const auto& p : r.products) {
    py::dict e;
    ONDREL_FIELD(e, p, m);
    ONDREL_FIELD(e, p, n);
    ONDREL_FIELD(e, p, order);
    ONDREL_FIELD(e, p, frequency);
    ONDREL_FIELD(e, p, amplitude);
    ONDREL_FIELD(e, p, dbc);
    ONDREL_FIELD(e, p, counted);
    products.append(e);
  }
  d["tone1"] = toneDict(r.tone1);
  d["tone2"] = toneDict(r.tone2);
  d["products"] = products;
  ONDREL_FIELD(d, r, imd_db);
  ONDREL_FIELD(d, r, imd2_db);
  ONDREL_FIELD(d, r, imd3_db);
  ONDREL_FIELD(d, r, smpte_percent);
  ONDREL_FIELD(d, r, notes);
  return d;
}

// A 1-d contiguous chunk of doubles or floats, pushed as it lies.
template <class Push>
void pushChunk(const py::array& chunk, Push&& push) {
  if (chunk.ndim() != 1) throw py::value_error("push: samples must be a 1-d array");
  // float32 input is pushed as float, without widening to double. Any other type, such as int16,
  // is converted to float64 below.
  if (py::isinstance<py::array_t<float>>(chunk)) {
    const FloatSamples f = py::cast<FloatSamples>(chunk);
    // Declared after `f`, so it is destroyed first: the lock is held again before `f` drops its
    // reference to the array. Until then `f` keeps the buffer alive for `push`.
    py::gil_scoped_release release;
    push(f.data(), static_cast<std::size_t>(f.shape(0)));
    return;
  }
  const Samples d = py::cast<Samples>(chunk);
  py::gil_scoped_release release;
  push(d.data(), static_cast<std::size_t>(d.shape(0)));
}

// The position of each item is the format: welchStateOf reads them back by index, so the two must
// change together.
py::tuple welchState(const ondrel::welch_state& s) {
  return py::make_tuple(array(s.total), s.segments, s.pushed, array(s.held));
}

ondrel::welch_state welchStateOf(const py::tuple& t) {
  if (t.size() != 4) throw py::value_error("Welch state: expected 4 items");
  return {vectorOf(t[0].cast<Samples>()), t[1].cast<std::uint64_t>(), t[2].cast<std::uint64_t>(),
          vectorOf(t[3].cast<Samples>())};
}

py::tuple crossState(const ondrel::cross_welch_state& s) {
  return py::make_tuple(array(s.pxx), array(s.pyy), array(s.pxy), s.segments, s.pushed,
                        array(s.held_x), array(s.held_y));
}

ondrel::cross_welch_state crossStateOf(const py::tuple& t) {
  if (t.size() != 7) throw py::value_error("CrossWelch state: expected 7 items");
  ondrel::cross_welch_state s;
  s.pxx = vectorOf(t[0].cast<Samples>());
  s.pyy = vectorOf(t[1].cast<Samples>());
  // The cross spectrum is complex, so it goes through Bins; vectorOf would take it as real
  // doubles. The named local keeps a converted array alive while its values are copied.
  const Bins pxy = t[2].cast<Bins>();
  s.pxy.assign(pxy.data(), pxy.data() + pxy.size());
  s.segments = t[3].cast<std::uint64_t>();
  s.pushed = t[4].cast<std::uint64_t>();
  s.held_x = vectorOf(t[5].cast<Samples>());
  s.held_y = vectorOf(t[6].cast<Samples>());
  return s;
}

// (f, power) of a power_spectrum or cross_spectrum.
template <class Spectrum>
py::tuple spectrumTuple(const Spectrum& r) {
  return py::make_tuple(array(r.frequencies), array(r.power));
}

// What Welch and CrossWelch share: their count, reset, state and merge.
template <class Stream, class State, class StateOf>
void bindAveraged(py::class_<Stream>& c, State state, StateOf stateOf) {
  // `state` and `stateOf` are captured by value, because the bound lambdas live as long as the
  // class, long after this function returns. state() and restore() keep the lock, since they build
  // or read Python tuples.
  c.def("segments", &Stream::segments)
      .def("reset", &Stream::reset)
      .def("state", [state](const Stream& w) { return state(w.state()); })
      .def("restore", [stateOf](Stream& w, const py::tuple& t) { w.restore(stateOf(t)); })
      .def("merge", [](Stream& w, const Stream& other) {
        // Merging works on the two C++ objects alone, so the lock can go.
        py::gil_scoped_release release;
        w.merge(other);
      });
}

}  // namespace

PYBIND11_MODULE(_ondrel, m) {
  m.doc() = "ONDRELDLL's analysis layer; use the package ondrel, not this module";
  // Derived from ValueError, so Python code that catches ValueError gets the library's errors and
  // the shape errors raised here alike.
  py::register_exception<ondrel::error>(m, "Error", PyExc_ValueError);

  // Opaque to Python: it has no constructor and no attributes, so welch_options() makes each one
  // and Python code cannot alter it while a call reads it without the lock. Registered before the
  // functions that take it, so that their signatures show its Python name.
  py::class_<ondrel::welch_options>(m, "WelchOptions");
  m.def("welch_options", &welchOptions);

  m.def("window", [](const std::string& name, std::size_t n, bool symmetric) {
    const auto s = symmetric ? ondrel::symmetry::symmetric : ondrel::symmetry::periodic;
    return array(ondrel::windows::by_name(name, n, s));
  });
  // kaiser and tukey have entries of their own because each takes a shape parameter that by_name
  // is not given above.
  m.def("kaiser", [](std::size_t n, double beta, bool symmetric) {
    return array(ondrel::windows::kaiser(n, beta, symmetric ? ondrel::symmetry::symmetric
                                                             : ondrel::symmetry::periodic));
  });
  m.def("tukey", [](std::size_t n, double alpha, bool symmetric) {
    return array(ondrel::windows::tukey(n, alpha, symmetric ? ondrel::symmetry::symmetric
                                                             : ondrel::symmetry::periodic));
  });

  // Computes k * fs / nfft for each bin: nfft 8 at 1000 Hz gives 0, 125, 250, 375 and 500.
  m.def("frequencies", [](std::size_t nfft, double fs) { return array(ondrel::frequencies(nfft, fs)); });
  m.def("welch", &welch);
  m.def("periodogram", &periodogram);
  m.def("csd", &csd);
  m.def("coherence", &coherence);
  m.def("transfer_function", &transferFunction);
  m.def("spectrogram", &spectrogram);

  m.def("tones", [](const Samples& x, double fs, std::size_t count) {
    const std::vector<double> v = vectorOf(x);
    // Declared outside the inner block so that it outlives the release: the layer fills it without
    // the lock, and the dicts are built from it with the lock held.
    std::vector<ondrel::tone> found;
    {
      py::gil_scoped_release release;
      found = ondrel::tones(v, fs, count);
    }
    py::list out;
    for (const auto& t : found) out.append(toneDict(t));
    return out;
  });
  m.def("sine_test", [](const Samples& x, double fs, std::size_t harmonics, bool aliased,
                        double fundamental, double fullScale, const Samples& window,
                        double bandLow, double bandHigh) {
    const std::vector<double> v = vectorOf(x);
    ondrel::sine_test_options o;
    o.harmonics = harmonics;
    o.aliased = aliased;
    o.fundamental = fundamental;
    o.full_scale = fullScale;
    // Reads a NumPy array, so the options are completed before the lock is released.
    o.window = vectorOf(window);
    o.band_low = bandLow;
    o.band_high = bandHigh;
    ondrel::sine_test_result r;
    {
      py::gil_scoped_release release;
      r = ondrel::sine_test(v, fs, o);
    }
    return sineTestDict(r);
  });
  m.def("sine_fit", [](const Samples& x, double fs, double frequency, double fullScaleRange) {
    const std::vector<double> v = vectorOf(x);
    ondrel::sine_fit_result r;
    {
      py::gil_scoped_release release;
      r = ondrel::sine_fit(v, fs, frequency, fullScaleRange);
    }
    return sineFitDict(r);
  });

  m.def("two_tone_test", [](const Samples& x, double fs, double f1, double f2, std::size_t maxOrder,
                            bool aliased) {
    const std::vector<double> v = vectorOf(x);
    ondrel::two_tone_options o;
    o.f1 = f1;
    o.f2 = f2;
    o.max_order = maxOrder;
    o.aliased = aliased;
    ondrel::two_tone_result r;
    {
      py::gil_scoped_release release;
      r = ondrel::two_tone_test(v, fs, o);
    }
    return twoToneDict(r);
  });
  m.def("spectrum", [](const Samples& x) {
    const std::vector<double> v = vectorOf(x);
    std::vector<std::complex<double>> s;
    {
      py::gil_scoped_release release;
      s = ondrel::spectrum(v);
    }
    return array(s);
  });
  // `n` has to be given because the bin count does not settle it: 5 bins fit both 8 and 9 samples.
  // A spectrum of another length is accepted too, with absent bins taken as 0 and surplus ones
  // ignored.
  m.def("samples", [](const Bins& X, std::size_t n) {
    if (X.ndim() != 1) throw py::value_error("samples: the spectrum must be a 1-d array");
    const std::vector<std::complex<double>> v(X.data(), X.data() + X.shape(0));
    std::vector<double> x;
    {
      py::gil_scoped_release release;
      x = ondrel::samples(v, n);
    }
    return array(x);
  });

  // A named variable, since bindAveraged takes the class by reference to add the shared methods.
  py::class_<ondrel::Welch> welchClass(m, "Welch");
  welchClass.def(py::init<double, const ondrel::welch_options&>())
      .def("push", [](ondrel::Welch& w, const py::array& x) {
        // The generic lambda is compiled for both float and double pointers, as pushChunk may pass
        // either.
        pushChunk(x, [&](const auto* p, std::size_t n) { w.push(p, n); });
      })
      .def("result", [](const ondrel::Welch& w) { return spectrumTuple(w.result()); });
  bindAveraged(welchClass, welchState, welchStateOf);

  py::class_<ondrel::CrossWelch> crossClass(m, "CrossWelch");
  crossClass.def(py::init<double, const ondrel::welch_options&>())
      .def("push", [](ondrel::CrossWelch& w, const py::array& x, const py::array& y) {
        if (x.ndim() != 1 || y.ndim() != 1) throw py::value_error("push: x and y must be 1-d arrays");
        // w.push takes a single length for both channels, so unequal chunks must be stopped before
        // any sample is read.
        if (x.shape(0) != y.shape(0))
          throw ondrel::error("CrossWelch::push: x has " + std::to_string(x.shape(0)) +
                              " samples and y " + std::to_string(y.shape(0)) +
                              "; the channels must be as long");
        // Both channels must be float32 to stay so, because one push takes one sample type. A
        // float32 x with a float64 y sends both through the double path.
        if (py::isinstance<py::array_t<float>>(x) && py::isinstance<py::array_t<float>>(y)) {
          const FloatSamples fx = py::cast<FloatSamples>(x), fy = py::cast<FloatSamples>(y);
          py::gil_scoped_release release;
          w.push(fx.data(), fy.data(), static_cast<std::size_t>(fx.shape(0)));
          return;
        }
        const Samples dx = py::cast<Samples>(x), dy = py::cast<Samples>(y);
        py::gil_scoped_release release;
        w.push(dx.data(), dy.data(), static_cast<std::size_t>(dx.shape(0)));
      })
      .def("csd", [](const ondrel::CrossWelch& w) { return spectrumTuple(w.csd()); })
      .def("coherence", [](const ondrel::CrossWelch& w) { return spectrumTuple(w.coherence()); })
      .def("transfer_function", [](const ondrel::CrossWelch& w, const std::string& estimator) {
        const auto r = w.transfer_function(estimatorOf(estimator));
        return py::make_tuple(array(r.frequencies), array(r.response), array(r.coherence));
      });
  bindAveraged(crossClass, crossState, crossStateOf);

  // push returns (times, S) with S[column, bin] of the columns completed.
  py::class_<ondrel::Spectrogram>(m, "Spectrogram")
      .def(py::init([](double fs, const ondrel::welch_options& w) {
        return ondrel::Spectrogram(fs, spectrogramOptions(w));
      }))
      .def("push", [](ondrel::Spectrogram& s, const py::array& x) {
        // The callback runs while pushChunk has the lock released, so completed columns are
        // gathered in plain vectors, one after another, and become arrays only once pushChunk has
        // returned.
        std::vector<double> times, columns;
        pushChunk(x, [&](const auto* p, std::size_t n) {
          s.push(p, n, [&](double t, const std::vector<double>& column) {
            times.push_back(t);
            columns.insert(columns.end(), column.begin(), column.end());
          });
        });
        // Taken from the stream rather than from the columns, so a chunk that completes no column
        // still returns a 0 x bins array.
        const std::size_t bins = s.frequencies().size();
        py::array_t<double> out({static_cast<py::ssize_t>(times.size()), static_cast<py::ssize_t>(bins)});
        // The columns already lie in C order: 3 of 129 bins are 387 values that fill a 3 x 129
        // array directly.
        std::copy(columns.begin(), columns.end(), out.mutable_data());
        return py::make_tuple(array(times), out);
      })
      .def("frequencies", [](const ondrel::Spectrogram& s) { return array(s.frequencies()); })
      .def("reset", &ondrel::Spectrogram::reset);
}
