// The joint least-squares fit of sinusoids to a whole record, and the search
// of what it leaves for tones that stand clear of the noise: what the sine
// and two-tone tests read their components with. Internal: include
// <ondrel/analysis.h> or <ondrel/analysis/sine.h>.
//
// The model is x[j] ~ c + sum_k (a_k cos(theta_k t) + b_k sin(theta_k t)),
// t = j - (n - 1) / 2, where each part's theta_k (radians per sample) is a
// whole combination m theta_A + p theta_B of at most two free base
// frequencies (a harmonic is 3 theta_A, an intermodulation product
// 2 theta_A - theta_B), folded into 0 .. pi as sampling folds it. Every part
// is read with every other in the model, so no part's leakage lands in
// another's reading, however strong it is or however close (down to a bin
// apart, where the columns are still far from parallel).
//
// On the centred grid every sum of a product of two columns has a closed
// form (the Dirichlet kernel and its first two derivatives), so only the
// sums of x against each part's cosine and sine, and their first two
// derivatives in frequency, take a pass over the record. A Gauss-Newton
// step over the base frequencies (variable projection: the amplitudes are
// solved exactly at each frequency) then needs no pass at all: between
// passes the sums are carried by their Taylor series: the model's share
// exactly, the residual's to a part in 1e11 within 1e-3 bins of where they
// were taken. A fit takes one or two passes, seldom three.
#ifndef ONDREL_ANALYSIS_SINUSOIDS_H
#define ONDREL_ANALYSIS_SINUSOIDS_H

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include <ondrel/analysis/common.h>
#include <ondrel/analysis/spectral.h>

namespace ondrel {
inline namespace v1 {
namespace detail {

// sum_t cos(theta t), sum_t t sin(theta t) and sum_t t^2 cos(theta t) over
// t = j - (n - 1) / 2, j = 0 .. n - 1: the Dirichlet kernel D = sin(n h) /
// sin(h), h = theta / 2, and -D', -D''. theta is first reduced to
// 2 pi m + eps; on this grid cos(2 pi m t) = (-1)^(m (n - 1)) and
// sin(2 pi m t) = 0. Near eps = 0, where the closed forms cancel, their
// series in the moments of t.
struct Kernel {
  double d, e, f;
};

inline Kernel kernel(double theta, double n) {
  const double m = std::round(theta / (2 * kPi));
  const double eps = theta - 2 * kPi * m;
  const double sign = std::fmod(std::fabs(m * (n - 1)), 2.0) == 1.0 ? -1.0 : 1.0;
  Kernel k;
  if (std::fabs(eps) * n < 0.1) {
    const double n2 = n * n, e2 = eps * eps;
    const double m2 = n * (n2 - 1) / 12, m4 = m2 * (3 * n2 - 7) / 20,
                 m6 = m2 * (3 * n2 * n2 - 18 * n2 + 31) / 112;
    k.d = n - e2 * m2 / 2 + e2 * e2 * m4 / 24 - e2 * e2 * e2 * m6 / 720;
    k.e = eps * (m2 - e2 * m4 / 6 + e2 * e2 * m6 / 120);
    k.f = m2 - e2 * m4 / 2 + e2 * e2 * m6 / 24;
  } else {
    const double h = eps / 2, s = std::sin(n * h), u = n * std::cos(n * h), q = std::sin(h),
                 v = std::cos(h);
    const double w = u * q - s * v;
    k.d = s / q;
    k.e = -w / (2 * q * q);
    k.f = -((1 - n * n) * s * q * q - 2 * v * w) / (4 * q * q * q);
  }
  k.d *= sign;
  k.e *= sign;
  k.f *= sign;
  return k;
}

// theta folded into 0 .. pi, and +1 or -1 as the fold keeps or turns its
// direction.
struct Folded {
  double theta, sign;
};

inline Folded foldTheta(double theta) {
  double r = std::fmod(theta, 2 * kPi);
  if (r < 0) r += 2 * kPi;
  return r > kPi ? Folded{2 * kPi - r, -1.0} : Folded{r, 1.0};
}

// The symmetric positive semi-definite system m y = b (m of size d, row
// major), by Cholesky after scaling to unit diagonal. A column that the
// others explain to within 1e-11 of its own length is dropped: its unknown
// is 0. Several right-hand sides, each of d values, one after another.
class Cholesky {
public:
  Cholesky(std::vector<double> m, std::size_t d) : a(std::move(m)), scale(d), dropped(d, 0), size(d) {
    for (std::size_t i = 0; i < d; ++i) scale[i] = a[i * d + i] > 0 ? 1 / std::sqrt(a[i * d + i]) : 0;
    for (std::size_t i = 0; i < d; ++i)
      for (std::size_t k = 0; k < d; ++k) a[i * d + k] *= scale[i] * scale[k];
    for (std::size_t i = 0; i < d; ++i) {
      double p = a[i * d + i];
      for (std::size_t k = 0; k < i; ++k) p -= a[i * d + k] * a[i * d + k];
      if (!(p > 1e-11) || scale[i] == 0) {
        dropped[i] = 1;
        for (std::size_t r = i; r < d; ++r) a[r * d + i] = 0;
        continue;
      }
      const double root = std::sqrt(p);
      a[i * d + i] = root;
      for (std::size_t r = i + 1; r < d; ++r) {
        double v = a[r * d + i];
        for (std::size_t k = 0; k < i; ++k) v -= a[r * d + k] * a[i * d + k];
        a[r * d + i] = v / root;
      }
    }
  }

  void solve(double* b) const {
    const std::size_t d = size;
    for (std::size_t i = 0; i < d; ++i) {
      if (dropped[i]) {
        b[i] = 0;
        continue;
      }
      double v = b[i] * scale[i];
      for (std::size_t k = 0; k < i; ++k) v -= a[i * d + k] * b[k];
      b[i] = v / a[i * d + i];
    }
    for (std::size_t i = d; i-- > 0;) {
      if (dropped[i]) continue;
      double v = b[i];
      for (std::size_t r = i + 1; r < d; ++r) v -= a[r * d + i] * b[r];
      b[i] = v / a[i * d + i];
    }
    for (std::size_t i = 0; i < d; ++i) b[i] *= scale[i];
  }

private:
  std::vector<double> a, scale;
  std::vector<char> dropped;
  std::size_t size;
};

// For each theta, sum_t x e^{-i theta t}, sum_t t x e^{-i theta t} and
// sum_t t^2 x e^{-i theta t}, in one pass: blocks of 256 samples, each
// started again from the exact phase so that rounding cannot build up, and
// the parts innermost, so that their rotations run side by side.
struct Sums {
  std::complex<double> s0, s1, s2;
};

inline std::vector<Sums> sumsAt(const std::vector<double>& x, const std::vector<double>& theta) {
  const std::size_t n = x.size(), parts = theta.size();
  const double centre = (static_cast<double>(n) - 1) / 2;
  std::vector<Sums> s(parts);
  // Four parts at a time in arrays of the stack's, which the compiler keeps
  // in registers and runs side by side.
  constexpr std::size_t kGroup = 4;
  for (std::size_t first = 0; first < parts; first += kGroup) {
    const std::size_t m = std::min(kGroup, parts - first);
    double cr[kGroup] = {}, ci[kGroup] = {}, total[6][kGroup] = {};
    for (std::size_t k = 0; k < m; ++k) {
      cr[k] = std::cos(theta[first + k]);
      ci[k] = -std::sin(theta[first + k]);
    }
    for (std::size_t start = 0; start < n; start += 256) {
      const std::size_t end = std::min(n, start + 256);
      double zr[kGroup] = {}, zi[kGroup] = {}, b[6][kGroup] = {};
      for (std::size_t k = 0; k < m; ++k) {
        const double a = -theta[first + k] * (static_cast<double>(start) - centre);
        zr[k] = std::cos(a);
        zi[k] = std::sin(a);
      }
      for (std::size_t j = start; j < end; ++j) {
        const double t = static_cast<double>(j) - centre, x0 = x[j], x1 = x0 * t, x2 = x1 * t;
        for (std::size_t k = 0; k < kGroup; ++k) {
          const double vr = zr[k], vi = zi[k];
          b[0][k] += x0 * vr;
          b[1][k] += x0 * vi;
          b[2][k] += x1 * vr;
          b[3][k] += x1 * vi;
          b[4][k] += x2 * vr;
          b[5][k] += x2 * vi;
          zr[k] = vr * cr[k] - vi * ci[k];
          zi[k] = vr * ci[k] + vi * cr[k];
        }
      }
      for (int i = 0; i < 6; ++i)
        for (std::size_t k = 0; k < kGroup; ++k) total[i][k] += b[i][k];
    }
    for (std::size_t k = 0; k < m; ++k)
      s[first + k] = {{total[0][k], total[1][k]}, {total[2][k], total[3][k]}, {total[4][k], total[5][k]}};
  }
  return s;
}

// The joint fit. Bases are free frequencies; parts are the sinusoids, each
// at a whole combination of one or two bases. Parts and bases may be
// switched off again (a search's tone that wandered onto another).
class SinusoidFit {
public:
  explicit SinusoidFit(const std::vector<double>& samples)
      : x(samples), n(static_cast<double>(samples.size())) {
    sumX = sum(x);
    std::vector<double> sq(x.size());
    for (std::size_t j = 0; j < x.size(); ++j) sq[j] = x[j] * x[j];
    squaresX = sum(sq);
  }

  // theta in radians per sample.
  std::size_t addBase(double theta) {
    bases.push_back({theta, theta, true});
    return bases.size() - 1;
  }

  std::size_t addPart(std::size_t base, int m, std::size_t other = 0, int p = 0) {
    parts.push_back({{base, other}, {m, p}, true, 0, 0});
    return parts.size() - 1;
  }

  void dropBase(std::size_t b) {
    bases[b].active = false;
    for (auto& q : parts)
      if ((q.coeff[0] != 0 && q.base[0] == b) || (q.coeff[1] != 0 && q.base[1] == b)) q.active = false;
  }

  // Fits every active part, moving each active base no more than `reach`
  // bins from where it was added. False when the fit could not settle.
  bool fit(double reach) {
    for (int pass = 0; pass < 6; ++pass) {
      startPass();
      refine(reach);
      if (settled()) {
        finish();
        return true;
      }
    }
    finish();
    return false;
  }

  double theta(std::size_t part) const { return foldTheta(rawTheta(parts[part])).theta; }
  double baseTheta(std::size_t base) const { return bases[base].theta; }
  bool activePart(std::size_t part) const { return parts[part].active; }
  bool activeBase(std::size_t base) const { return bases[base].active; }
  std::size_t baseOf(std::size_t part) const { return parts[part].base[0]; }
  std::size_t partCount() const { return parts.size(); }

  // a cos(theta t) + b sin(theta t) = (A / 2) e^{i phi} e^{i theta j} +
  // conj: the complex amplitude about j = 0.
  std::complex<double> amplitudeOf(std::size_t part) const {
    const Part& q = parts[part];
    if (!q.active) return 0;
    const double centre = (n - 1) / 2;
    return std::polar(std::hypot(q.a, q.b) / 2, std::atan2(-q.b, q.a) - theta(part) * centre);
  }
  double offset() const { return c0; }

  // How many unknowns the fit has: the offset, two per part, one per base.
  std::size_t unknowns() const {
    std::size_t u = 1;
    for (const auto& q : parts) u += q.active ? 2 : 0;
    for (const auto& b : bases) u += b.active ? 1 : 0;
    return u;
  }

  // x less the offset and every active part but those `kept` marks.
  std::vector<double> residual(const std::vector<char>& kept = {}) const {
    std::vector<double> r(x);
    const double centre = (n - 1) / 2;
    std::vector<std::size_t> which;
    for (std::size_t k = 0; k < parts.size(); ++k)
      if (parts[k].active && (kept.empty() || !kept[k])) which.push_back(k);
    const std::size_t m = which.size();
    std::vector<double> cr(m), ci(m), zr(m), zi(m), a(m), b(m), th(m);
    for (std::size_t i = 0; i < m; ++i) {
      th[i] = theta(which[i]);
      cr[i] = std::cos(th[i]);
      ci[i] = -std::sin(th[i]);
      a[i] = parts[which[i]].a;
      b[i] = parts[which[i]].b;
    }
    for (std::size_t start = 0; start < r.size(); start += 256) {
      const std::size_t end = std::min(r.size(), start + 256);
      for (std::size_t i = 0; i < m; ++i) {
        const double p = -th[i] * (static_cast<double>(start) - centre);
        zr[i] = std::cos(p);
        zi[i] = std::sin(p);
      }
      for (std::size_t j = start; j < end; ++j) {
        double v = c0;
        for (std::size_t i = 0; i < m; ++i) {
          // e^{-i theta t}: cos is its real part, sin minus its imaginary.
          const double vr = zr[i], vi = zi[i];
          v += a[i] * vr - b[i] * vi;
          zr[i] = vr * cr[i] - vi * ci[i];
          zi[i] = vr * ci[i] + vi * cr[i];
        }
        r[j] -= v;
      }
    }
    return r;
  }

private:
  struct Base {
    double theta, start;
    bool active;
  };
  struct Part {
    std::size_t base[2];
    int coeff[2];
    bool active;
    double a, b;
  };

  double rawTheta(const Part& q) const {
    double t = 0;
    for (int i = 0; i < 2; ++i)
      if (q.coeff[i] != 0) t += q.coeff[i] * bases[q.base[i]].theta;
    return t;
  }

  std::vector<double> thetas() const {
    std::vector<double> t;
    for (const auto& b : bases) t.push_back(b.theta);
    return t;
  }

  // A pass over the record at the active parts' frequencies now.
  void startPass() {
    active.clear();
    passTheta.clear();
    folds.clear();
    for (std::size_t k = 0; k < parts.size(); ++k)
      if (parts[k].active) {
        const Folded f = foldTheta(rawTheta(parts[k]));
        active.push_back(k);
        passTheta.push_back(f.theta);
        folds.push_back(f.sign);
      }
    passBase = thetas();
    takePass(sumsAt(x, passTheta));
    solveLinear();
  }

  // Gauss-Newton steps from the pass, each at most a quarter bin and
  // halved while it would raise the sum of squares, no base leaving `reach`
  // bins of where it was added.
  void refine(double reach) {
    const double maxStep = 0.25 * 2 * kPi / n, limit = reach * 2 * kPi / n;
    for (int round = 0; round < 30; ++round) {
      std::vector<double> step = gaussNewtonStep();
      double largest = 0;
      for (std::size_t b = 0; b < bases.size(); ++b) {
        if (!bases[b].active) continue;
        step[b] = std::max(-maxStep, std::min(maxStep, step[b]));
        largest = std::max(largest, std::fabs(step[b]));
      }
      if (largest * n / (2 * kPi) < 1e-9) return;
      const double before = squares;
      const std::vector<double> from = thetas();
      // A step that promises less than the sum of squares' rounding (a
      // weak tone's frequency near the optimum) cannot be judged by it:
      // Gauss-Newton is taken at its word there.
      const bool judged = gain > 1e-12 * squaresX;
      double lambda = 1;
      bool better = false;
      for (int halving = 0; halving < 12 && !better; ++halving) {
        for (std::size_t b = 0; b < bases.size(); ++b)
          if (bases[b].active)
            bases[b].theta = std::max(bases[b].start - limit,
                                      std::min(bases[b].start + limit, from[b] + lambda * step[b]));
        solveLinear();
        better = !judged || squares <= before;
        if (!better) lambda /= 2;
      }
      if (!better) {
        for (std::size_t b = 0; b < bases.size(); ++b) bases[b].theta = from[b];
        solveLinear();
        return;
      }
      if (lambda * largest * n / (2 * kPi) < 1e-9) return;
    }
  }

  // Settled once no base moved 1e-3 bins since the pass: the sums' Taylor
  // series then hold the residual's share to its fourth power in the move,
  // a part in 1e11. A weak base's move counts in proportion to its
  // strength, since noise sets where it lies and what its reading loses
  // for a small move is its square.
  bool settled() const {
    double strongest = 0, moved = 0;
    for (std::size_t k : active) strongest = std::max(strongest, std::hypot(parts[k].a, parts[k].b));
    for (std::size_t b = 0; b < bases.size(); ++b) {
      double strength = 0;
      for (std::size_t k : active)
        if (parts[k].base[0] == b || (parts[k].coeff[1] != 0 && parts[k].base[1] == b))
          strength = std::max(strength, std::hypot(parts[k].a, parts[k].b));
      const double weight = strongest > 0 ? std::min(1.0, 1e3 * strength / strongest) : 1.0;
      moved = std::max(moved, weight * std::fabs(bases[b].theta - passBase[b]));
    }
    return moved * n / (2 * kPi) < 1e-3;
  }

  // The sums of the model fitted at the pass, c + sum (a cos + b sin), at
  // phi: closed forms.
  Sums modelSums(double phi) const {
    const std::complex<double> i(0, 1);
    const Kernel at = kernel(phi, n);
    Sums m{passC0 * at.d, -i * passC0 * at.e, passC0 * at.f};
    for (std::size_t l = 0; l < passA.size(); ++l) {
      const Kernel minus = kernel(passTheta[l] - phi, n), plus = kernel(passTheta[l] + phi, n);
      const double a = passA[l], b = passB[l];
      m.s0 += a * (minus.d + plus.d) / 2 - i * (b * (minus.d - plus.d) / 2);
      // E is odd: E(phi - theta) = -E(theta - phi).
      m.s1 += -i * (a * (plus.e - minus.e) / 2) + b * (plus.e + minus.e) / 2;
      m.s2 += a * (minus.f + plus.f) / 2 - i * (b * (minus.f - plus.f) / 2);
    }
    return m;
  }

  // Each active part's frequency now and its sums there: the model's
  // exactly, the residual's (what the pass found less the model's) by their
  // Taylor series, which stay exact while the residual is small, however
  // strong a neighbour's leakage.
  void current(std::vector<double>& th, std::vector<std::complex<double>>& y0,
               std::vector<std::complex<double>>& y1) const {
    const std::size_t m = active.size();
    th.resize(m);
    y0.resize(m);
    y1.resize(m);
    const std::complex<double> i(0, 1);
    for (std::size_t k = 0; k < m; ++k) {
      const Part& q = parts[active[k]];
      double delta = 0;
      for (int c = 0; c < 2; ++c)
        if (q.coeff[c] != 0) delta += q.coeff[c] * (bases[q.base[c]].theta - passBase[q.base[c]]);
      delta *= folds[k];
      th[k] = passTheta[k] + delta;
      const Sums& r = left[k];
      const Sums model = delta == 0 ? passModel[k] : modelSums(th[k]);
      y0[k] = model.s0 + r.s0 - i * delta * r.s1 - delta * delta / 2 * r.s2;
      y1[k] = model.s1 + r.s1 - i * delta * r.s2;
    }
  }

  // At a pass: the model fitted there, and what the record's sums hold
  // beyond it.
  void takePass(const std::vector<Sums>& sums) {
    left = sums;
    passModel.assign(active.size(), Sums{});
    passA.assign(active.size(), 0.0);
    passB.assign(active.size(), 0.0);
    passC0 = 0;
    solveLinear();
    passC0 = c0;
    for (std::size_t k = 0; k < active.size(); ++k) {
      passA[k] = parts[active[k]].a;
      passB[k] = parts[active[k]].b;
    }
    for (std::size_t k = 0; k < active.size(); ++k) {
      passModel[k] = modelSums(passTheta[k]);
      left[k].s0 -= passModel[k].s0;
      left[k].s1 -= passModel[k].s1;
      left[k].s2 -= passModel[k].s2;
    }
  }

  // The amplitudes at the current frequencies, exactly (the cosine block,
  // with the offset, and the sine block never meet on this grid), and the
  // sum of squares they leave.
  void solveLinear() {
    std::vector<double> th;
    std::vector<std::complex<double>> y0, y1;
    current(th, y0, y1);
    const std::size_t m = th.size(), dc = m + 1;
    std::vector<double> gc(dc * dc), gs(m * m), yc(dc), ys(m);
    gc[0] = n;
    yc[0] = sumX;
    // The kernels at every sum and difference of two frequencies, kept for
    // the Gauss-Newton step at the same frequencies. D and F are even in
    // theta, E odd.
    selfKernel.resize(m);
    plusKernel.resize(m * m);
    minusKernel.resize(m * m);
    for (std::size_t k = 0; k < m; ++k) {
      selfKernel[k] = kernel(th[k], n);
      gc[k + 1] = gc[(k + 1) * dc] = selfKernel[k].d;
      yc[k + 1] = y0[k].real();
      ys[k] = -y0[k].imag();
      for (std::size_t l = k; l < m; ++l) {
        const Kernel minus = kernel(th[k] - th[l], n), plus = kernel(th[k] + th[l], n);
        plusKernel[k * m + l] = plusKernel[l * m + k] = plus;
        minusKernel[k * m + l] = minus;
        minusKernel[l * m + k] = {minus.d, -minus.e, minus.f};
        gc[(k + 1) * dc + l + 1] = gc[(l + 1) * dc + k + 1] = (minus.d + plus.d) / 2;
        gs[k * m + l] = gs[l * m + k] = (minus.d - plus.d) / 2;
      }
    }
    cosines = Cholesky(gc, dc);
    sines = Cholesky(gs, m);
    std::vector<double> pc(yc), ps(ys);
    cosines.solve(pc.data());
    if (m > 0) sines.solve(ps.data());
    c0 = pc[0];
    double explained = pc[0] * yc[0];
    for (std::size_t k = 0; k < m; ++k) {
      parts[active[k]].a = pc[k + 1];
      parts[active[k]].b = ps[k];
      explained += pc[k + 1] * yc[k + 1] + ps[k] * ys[k];
    }
    squares = squaresX - explained;
    y1Now = y1;
  }

  // The Gauss-Newton step over the bases with the amplitudes projected out:
  // (J'J - J'A (A'A)^-1 A'J) step = J' r, J the columns d model / d base,
  // A the linear columns, r the residual (A' r = 0 at the amplitudes); and
  // `gain`, step' J' r, what it takes off the sum of squares.
  std::vector<double> gaussNewtonStep() {
    const std::size_t m = active.size(), nb = bases.size(), dc = m + 1;
    // J columns against the cosine block (offset first), the sine block,
    // each other, and r.
    std::vector<double> jc(nb * dc, 0.0), js(nb * m, 0.0), jj(nb * nb, 0.0), jr(nb, 0.0);
    std::vector<double> weight(m * 2, 0.0);
    std::vector<std::size_t> whose(m * 2, 0);
    for (std::size_t k = 0; k < m; ++k) {
      const Part& q = parts[active[k]];
      for (int c = 0; c < 2; ++c) {
        weight[2 * k + c] = folds[k] * q.coeff[c];
        whose[2 * k + c] = q.base[c];
      }
    }
    for (std::size_t k = 0; k < m; ++k) {
      const Part& q = parts[active[k]];
      const Kernel& self = selfKernel[k];
      // d/dtheta (a cos + b sin) = t (b cos - a sin).
      const double toOffset = -q.a * self.e;
      const double toR = q.b * y1Now[k].real() + q.a * y1Now[k].imag();
      std::vector<double> toCos(m), toSin(m);
      for (std::size_t l = 0; l < m; ++l) {
        const Kernel& plus = plusKernel[k * m + l];
        const Kernel& minus = minusKernel[k * m + l];
        toCos[l] = -q.a * (plus.e + minus.e) / 2;
        toSin[l] = q.b * (plus.e - minus.e) / 2;
      }
      for (int c = 0; c < 2; ++c) {
        const double w = weight[2 * k + c];
        if (w == 0) continue;
        const std::size_t b = whose[2 * k + c];
        jc[b * dc] += w * toOffset;
        for (std::size_t l = 0; l < m; ++l) {
          jc[b * dc + l + 1] += w * toCos[l];
          js[b * m + l] += w * toSin[l];
        }
        jr[b] += w * toR;
      }
      for (std::size_t l = 0; l < m; ++l) {
        const Part& o = parts[active[l]];
        const double minus = minusKernel[k * m + l].f, plus = plusKernel[k * m + l].f;
        const double g = q.b * o.b * (minus + plus) / 2 + q.a * o.a * (minus - plus) / 2;
        for (int c = 0; c < 2; ++c)
          for (int e = 0; e < 2; ++e) {
            const double w = weight[2 * k + c] * weight[2 * l + e];
            if (w != 0) jj[whose[2 * k + c] * nb + whose[2 * l + e]] += w * g;
          }
      }
    }
    // J' r: J' x less J' A p, the latter from the same inner products.
    for (std::size_t b = 0; b < nb; ++b) {
      double model = jc[b * dc] * c0;
      for (std::size_t l = 0; l < m; ++l)
        model += jc[b * dc + l + 1] * parts[active[l]].a + js[b * m + l] * parts[active[l]].b;
      jr[b] -= model;
    }
    // The Schur complement over the active bases.
    std::vector<std::size_t> free;
    for (std::size_t b = 0; b < nb; ++b)
      if (bases[b].active) free.push_back(b);
    const std::size_t f = free.size();
    std::vector<double> schur(f * f), rhs(f);
    std::vector<std::vector<double>> solvedC(f), solvedS(f);
    for (std::size_t i = 0; i < f; ++i) {
      solvedC[i].assign(jc.begin() + static_cast<std::ptrdiff_t>(free[i] * dc),
                        jc.begin() + static_cast<std::ptrdiff_t>(free[i] * dc + dc));
      cosines.solve(solvedC[i].data());
      solvedS[i].assign(js.begin() + static_cast<std::ptrdiff_t>(free[i] * m),
                        js.begin() + static_cast<std::ptrdiff_t>(free[i] * m + m));
      if (m > 0) sines.solve(solvedS[i].data());
      rhs[i] = jr[free[i]];
    }
    for (std::size_t i = 0; i < f; ++i)
      for (std::size_t k = 0; k < f; ++k) {
        double v = jj[free[i] * nb + free[k]];
        for (std::size_t l = 0; l < dc; ++l) v -= jc[free[i] * dc + l] * solvedC[k][l];
        for (std::size_t l = 0; l < m; ++l) v -= js[free[i] * m + l] * solvedS[k][l];
        schur[i * f + k] = v;
      }
    std::vector<double> step(nb, 0.0);
    gain = 0;
    if (f == 0) return step;
    const std::vector<double> gradient(rhs);
    Cholesky(schur, f).solve(rhs.data());
    for (std::size_t i = 0; i < f; ++i) {
      step[free[i]] = rhs[i];
      gain += rhs[i] * gradient[i];
    }
    return step;
  }

  void finish() {
    for (auto& q : parts)
      if (!q.active) q.a = q.b = 0;
  }

  const std::vector<double>& x;
  double n, sumX = 0, squaresX = 0;
  std::vector<Base> bases;
  std::vector<Part> parts;
  // The pass the Taylor series start from, and the solution now.
  std::vector<std::size_t> active;
  std::vector<double> folds, passTheta, passBase;
  std::vector<Kernel> selfKernel, plusKernel, minusKernel;
  std::vector<Sums> left, passModel;
  std::vector<double> passA, passB;
  double passC0 = 0;
  std::vector<std::complex<double>> y1Now;
  Cholesky cosines{{1.0}, 1}, sines{{1.0}, 1};
  double c0 = 0, squares = 0;
  double gain = 0;  // the sum of squares the last step promised to take off
};

// The search. Tones are looked for in the power spectrum (scipy's spectrum
// scaling: a tone's peak bin reads A^2 / 2) through a Kaiser window of
// beta 38, whose sidelobes lie under a double's rounding: a tone shows as
// its main lobe alone, L bins either side of it (lobeReach), and nothing
// farther. Whatever the fit has taken out no longer shows at all, so a tone
// 2 bins from a fitted one stands in the residual's spectrum by itself.

// The power per bin of v through w, as periodogram reads it.
inline std::vector<double> binPower(const std::vector<double>& v, const std::vector<double>& w) {
  return periodogram(v, 1.0, w, 0, detrend::none, scaling::spectrum).power;
}

// The bins either side of a component that its main lobe reaches: one more
// than the first offset, on a half-bin grid, where the window's transform
// falls to a minimum or under 1e-12 of its peak. The lobe's shape is the
// window's, whatever its length, so the window is read at about 4096
// points: the images this adds lie thousands of bins away.
inline std::size_t lobeReach(const std::vector<double>& w) {
  const std::size_t n = w.size(), stride = std::max<std::size_t>(1, n / 4096);
  std::vector<double> few;
  for (std::size_t j = 0; j < n; j += stride) few.push_back(w[j]);
  const double m = static_cast<double>(few.size());
  const auto at = [&](double nu) {
    double re = 0, im = 0;
    for (std::size_t j = 0; j < few.size(); ++j) {
      const double a = -2 * kPi * nu * static_cast<double>(j) / m;
      re += few[j] * std::cos(a);
      im += few[j] * std::sin(a);
    }
    return std::hypot(re, im);
  };
  const double peak = at(0), limit = std::min(256.0, m / 4);
  double nu = 0.5, last = at(nu);
  while (nu < limit && last >= 1e-12 * peak) {
    const double next = at(nu + 0.5);
    if (next > last) break;
    nu += 0.5;
    last = next;
  }
  return static_cast<std::size_t>(std::ceil(nu)) + 1;
}

// The search window's reach, lobeReach of a Kaiser window of beta 38, the
// same at every length: its transform falls under 1e-12 of its peak 12.5
// bins out.
constexpr std::size_t kSearchReach = 13;

// I0(x) / I0(beta) for 0 <= x <= beta. Where x is large, by I0's
// asymptotic series e^x / sqrt(2 pi x) sum_k ((2k-1)!!)^2 / (k! (8x)^k),
// whose smallest term lies near e^-2x, under rounding from x = 25 on: a
// handful of terms instead of the power series' seventy at beta 38.
// Elsewhere the power series, as windows::kaiser sums it.
inline double besselRatio(double x, double beta, double i0beta) {
  if (x < 25) return besselI0(x) / i0beta;
  const auto series = [](double v) {
    double term = 1, total = 1;
    for (int k = 1; k < 40 && term > 1e-17 * total; ++k) {
      const double odd = 2.0 * k - 1;
      term *= odd * odd / (8.0 * k * v);
      total += term;
    }
    return total;
  };
  return std::exp(x - beta) * std::sqrt(beta / x) * series(x) / series(beta);
}

// windows::kaiser(n, beta) for beta 25 or more, to a few units in the last
// place, the Bessel function summed once for two values: the periodic
// window is the first n of a symmetric n + 1, so w[n - i] = w[i], and
// (n - i) - n/2 = -(i - n/2) exactly in doubles.
inline std::vector<double> kaiserWindow(std::size_t n, double beta) {
  std::vector<double> w(n, 1.0);
  if (n <= 1) return w;
  const double a = static_cast<double>(n) / 2, i0beta = besselI0(beta);
  for (std::size_t i = 0; i <= n / 2; ++i) {
    const double r = (static_cast<double>(i) - a) / a;
    w[i] = besselRatio(beta * std::sqrt(1 - r * r), beta, i0beta);
    if (i > 0) w[n - i] = w[i];
  }
  return w;
}

// The noise's mean power per bin about each bin: the median of its block of
// 256 bins over ln 2 (a noise bin's power is exponential, its median ln 2
// times its mean), so that tones, a few lobes of a block, do not raise it.
// `level` is the block's own; `ceiling` the largest of it and its two
// neighbours, so that a search does not take the edge of a louder band of
// noise for tones.
class LocalFloor {
public:
  explicit LocalFloor(const std::vector<double>& power) : bins(power.size()) {
    const std::size_t count = std::max<std::size_t>(1, bins / kBlock);
    for (std::size_t b = 0; b < count; ++b) {
      const std::size_t from = std::max<std::size_t>(1, b * kBlock);
      const std::size_t to = b + 1 == count ? bins : (b + 1) * kBlock;
      std::vector<double> v(power.begin() + static_cast<std::ptrdiff_t>(std::min(from, to - 1)),
                            power.begin() + static_cast<std::ptrdiff_t>(to));
      std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
      medians.push_back(v[v.size() / 2] / std::log(2.0));
    }
  }
  double level(std::size_t k) const { return medians[block(k)]; }
  double ceiling(std::size_t k) const {
    const std::size_t b = block(k);
    double c = medians[b];
    if (b > 0) c = std::max(c, medians[b - 1]);
    if (b + 1 < medians.size()) c = std::max(c, medians[b + 1]);
    return c;
  }

private:
  static constexpr std::size_t kBlock = 256;
  std::size_t block(std::size_t k) const { return std::min(medians.size() - 1, k / kBlock); }
  std::size_t bins;
  std::vector<double> medians;
};

// Between bins by the log-parabola through bin k and its neighbours, which
// a Kaiser main lobe's top follows closely.
inline double peakPlace(const std::vector<double>& power, std::size_t k) {
  if (k == 0 || k + 1 >= power.size() || !(power[k - 1] > 0) || !(power[k + 1] > 0))
    return static_cast<double>(k);
  const double a = std::log(power[k - 1]), b = std::log(power[k]), c = std::log(power[k + 1]);
  const double curve = 2 * b - a - c;
  const double d = curve > 0 ? std::max(-0.5, std::min(0.5, 0.5 * (c - a) / curve)) : 0.0;
  return static_cast<double>(k) + d;
}

// Standing clear of the noise: 30 times the mean power the noise gives a
// bin about it, passed by noise once in e^30 bins, and over `least`. One
// tone a main lobe: of peaks within `reach` of each other and no valley
// between, the strongest; the others are looked for again once it is
// fitted. Strongest first; `skip(place)` leaves a place out.
struct Candidate {
  double place, power;
};

template <class Skip>
std::vector<Candidate> clearPeaks(const std::vector<double>& power, const LocalFloor& floor,
                                  std::size_t reach, double least, Skip&& skip) {
  std::vector<Candidate> peaks;
  for (std::size_t k = 1; k + 1 < power.size(); ++k)
    if (power[k] > power[k - 1] && power[k] >= power[k + 1] && power[k] > least &&
        power[k] > 30 * floor.ceiling(k))
      peaks.push_back({static_cast<double>(k), power[k]});
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const Candidate& a, const Candidate& b) { return a.power > b.power; });
  // Two peaks within a lobe of each other are two tones when the spectrum
  // falls between them to under a quarter of the weaker: a noise bump on
  // a lobe's flank has no such valley.
  const auto apart = [&](double a, double b, double weaker) {
    const std::size_t from = static_cast<std::size_t>(std::min(a, b));
    const std::size_t to = static_cast<std::size_t>(std::max(a, b));
    double valley = weaker;
    for (std::size_t k = from + 1; k < to; ++k) valley = std::min(valley, power[k]);
    return valley < weaker / 4;
  };
  std::vector<Candidate> kept;
  std::vector<double> at;  // each kept peak's bin
  for (const auto& c : peaks) {
    bool near = false;
    for (double k : at)
      near = near || (std::fabs(k - c.place) <= static_cast<double>(reach) && !apart(k, c.place, c.power));
    if (near) continue;
    at.push_back(c.place);
    const double place = peakPlace(power, static_cast<std::size_t>(c.place));
    if (!skip(place)) kept.push_back({place, c.power});
  }
  return kept;
}

// The search over a model already set up: fit, take the residual's
// spectrum, add as a tone of its own (a base of its own) every peak that
// stands clear of the noise and lies 1.5 bins or more from every fitted
// part, fit again; until none is left, up to kMostTones tones. A tone whose
// fit wanders more than a bin from where it was found, or within a bin of
// another part, is dropped: its power stays in the residual, as noise.
struct SearchResult {
  std::vector<std::size_t> tones;    // the parts of the tones found, in the order found
  std::vector<double> residual;      // x less every active part and the offset
  std::vector<double> power;         // the residual's power per bin through the search window
  bool settled = true;               // every fit settled
  bool exhausted = false;            // tones were left unfitted at kMostTones
};

constexpr std::size_t kMostTones = 64;

inline bool nearPart(const SinusoidFit& fit, double place, double n, double apart,
                     std::size_t except = npos) {
  if (place < apart) return true;  // the offset's
  for (std::size_t k = 0; k < fit.partCount(); ++k)
    if (k != except && fit.activePart(k) && std::fabs(fit.theta(k) * n / (2 * kPi) - place) < apart)
      return true;
  return false;
}

inline void addTone(SinusoidFit& fit, SearchResult& found, double place, double n) {
  found.tones.push_back(fit.addPart(fit.addBase(2 * kPi * place / n), 1));
}

inline SearchResult searchTones(SinusoidFit& fit, SearchResult found, const std::vector<double>& window,
                                std::size_t reach, double least, double n) {
  for (int round = 0; round < 16; ++round) {
    found.settled = fit.fit(1.0) && found.settled;
    bool dropped = false;
    for (std::size_t t : found.tones) {
      if (!fit.activePart(t)) continue;
      const double place = fit.theta(t) * n / (2 * kPi);
      if (nearPart(fit, place, n, 1.0, t)) {
        fit.dropBase(fit.baseOf(t));
        dropped = true;
      }
    }
    if (dropped) continue;
    found.residual = fit.residual();
    found.power = binPower(found.residual, window);
    const LocalFloor floor(found.power);
    std::size_t active = 0;
    for (std::size_t t : found.tones) active += fit.activePart(t) ? 1 : 0;
    const std::vector<Candidate> more = clearPeaks(
        found.power, floor, reach, least, [&](double place) { return nearPart(fit, place, n, 1.5); });
    if (more.empty()) return found;
    if (active >= kMostTones) {
      found.exhausted = true;
      return found;
    }
    for (std::size_t i = 0; i < more.size() && active < kMostTones; ++i, ++active)
      addTone(fit, found, more[i].place, n);
  }
  found.exhausted = true;
  found.residual = fit.residual();
  found.power = binPower(found.residual, window);
  return found;
}

}  // namespace detail
}  // inline namespace v1
}  // namespace ondrel

#endif  // ONDREL_ANALYSIS_SINUSOIDS_H
