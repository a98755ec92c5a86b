#include "sparse/precise_variances.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pedigree/relationships.hpp"

// The constants of precise_variances.hpp, from measurements against the
// dense path (candidate files of --candidates, the largest relative
// difference of any value), with every candidate computed by both forms:
//
//   pedigree (T = 2)                             r          kappa   error/(u kappa (1-r)/r)
//   full-sib line, 55 generations, h2 1e-6,
//     every animal recorded                      2.5e-4     5.6e5   7 to 9
//     one animal in seven recorded               3.7e-5     5.6e5   8 to 10
//     the first four animals recorded            1.0e-6     5.6e5   5 to 7
//   full-sib line, 60 generations, h2 0.01       0.69       4.1e5   6 (cheap form 1.3e-10)
//   herds of 20 to 50 animals a generation,
//     2 to 3 sires, 8 to 60 generations, records
//     on 3 to 5 animals of the first generation  5e-7 to 4e-3  3 to 340  up to 34
//
// The cheap form's error follows u kappa (1 - r) / r within a factor of 34
// on all of them, so kSafety = 100 makes the estimate an upper bound on
// these cases with room to spare. Form (*) measured 1.6e-13 (every animal
// recorded), 3e-14 and 1e-15 on the three full-sib lines, against 2e-6,
// 1.3e-5 and 3.1e-4 by the cheap form, and 1e-15 on the herds with few
// records against up to 1.5e-7. Near r = 1 form (*) is the worse one (4e-10
// against 7e-14 at r = 0.986 on the 55-generation line with h2 0.3), as
// its estimate says.
//
// kPreciseAbove = 1e-10, a tenth of the promise: with kSafety's room, a
// candidate left to the cheap form is off by about 1e-11 at most on the
// cases above. On the generated herds of the tests and the benchmark (h2
// 0.15 to 0.5, kappa of 3 to 50) no candidate is recomputed, so they pay
// nothing; the first candidates recomputed there are those of r below
// about 1e-3.

namespace gw {

bool prior_terms(const PriorModel& m, std::int64_t c, std::span<double> work, double* first, double* y,
                 std::int64_t ldy) {
  const std::int64_t nt = m.g0.rows;
  const auto na = static_cast<std::int64_t>(m.id1.size());
  const std::span<double> column = work.subspan(0, static_cast<std::size_t>(na));
  relationship_column(m.id1, m.id2, m.dvar, c, work.subspan(static_cast<std::size_t>(na), static_cast<std::size_t>(na)),
                      column);
  std::fill_n(first, nt * nt, 0.0);
  bool related = false;
  double* mg = work.data() + 2 * na;  // M_a G0
  double* gmg = mg + nt * nt;         // G0 M_a G0
  const double* last = nullptr;
  for (std::int64_t a = 0; a < na; ++a) {
    const double* r = m.rinv[static_cast<std::size_t>(a)];
    const double x = column[static_cast<std::size_t>(a)];
    if (!r || x == 0.0) continue;
    if (!related) {
      // y starts as zeros once there is something to put in it.
      for (std::int64_t t = 0; t < nt; ++t) std::fill_n(y + t * ldy, na * nt, 0.0);
      related = true;
    }
    if (r != last) {
      // M_a G0, and G0 M_a G0 from its lower triangle, so that it is
      // symmetric bit for bit.
      for (std::int64_t j = 0; j < nt; ++j)
        for (std::int64_t i = 0; i < nt; ++i) {
          double s = 0.0;
          for (std::int64_t k = 0; k < nt; ++k) s += r[i + k * nt] * m.g0(k, j);
          mg[i + j * nt] = s;
        }
      for (std::int64_t j = 0; j < nt; ++j)
        for (std::int64_t i = j; i < nt; ++i) {
          double s = 0.0;
          for (std::int64_t k = 0; k < nt; ++k) s += m.g0(k, i) * mg[k + j * nt];
          gmg[i + j * nt] = gmg[j + i * nt] = s;
        }
      last = r;
    }
    const double x2 = x * x;
    for (std::int64_t k = 0; k < nt * nt; ++k) first[k] += x2 * gmg[k];
    for (std::int64_t j = 0; j < nt; ++j)
      for (std::int64_t i = 0; i < nt; ++i) y[a * nt + i + j * ldy] = x * mg[i + j * nt];
  }
  return related;
}

void gram_lower(int nt, const double* w, std::int64_t n, std::int64_t ldw, double* second) {
  for (int j = 0; j < nt; ++j)
    for (int i = j; i < nt; ++i) {
      const double* wi = w + i * ldw;
      const double* wj = w + j * ldw;
      double s = 0.0;
      for (std::int64_t k = 0; k < n; ++k) s += wi[k] * wj[k];
      second[i + j * nt] = s;
    }
}

void cross_lower(int nt, const double* y, const double* x, std::int64_t n, std::int64_t ld, double* second) {
  for (int j = 0; j < nt; ++j)
    for (int i = j; i < nt; ++i) {
      const double* yi = y + i * ld;
      const double* xj = x + j * ld;
      double s = 0.0;
      for (std::int64_t k = 0; k < n; ++k) s += yi[k] * xj[k];
      second[i + j * nt] = s;
    }
}

void precise_variance(int nt, const double* first, const double* second, double* var) {
  for (int j = 0; j < nt; ++j)
    for (int i = j; i < nt; ++i) var[i + j * nt] = var[j + i * nt] = first[i + j * nt] - second[i + j * nt];
}

void candidate_variance(ConstMatView g0, double a_cc, const double* pev, double* var) {
  const std::int64_t nt = g0.rows;
  for (std::int64_t t2 = 0; t2 < nt; ++t2)
    for (std::int64_t t1 = t2; t1 < nt; ++t1)
      var[t1 + t2 * nt] = var[t2 + t1 * nt] = g0(t1, t2) * a_cc - pev[t1 + t2 * nt];
}

std::vector<std::size_t> solves_within_cap(const std::vector<std::size_t>& wanted,
                                           const std::vector<double>& cheap_error, double factor_flops,
                                           double factor_values, int nt) {
  const double per_candidate = std::max(2.0 * nt * factor_values, 1.0);
  const auto cap = std::max(kLeastSolves, static_cast<std::size_t>(
                                              std::max(kSolveShare * factor_flops, kSolveOperations) / per_candidate));
  if (wanted.size() <= cap) return wanted;
  std::vector<std::size_t> chosen = wanted;
  std::stable_sort(chosen.begin(), chosen.end(),
                   [&](std::size_t a, std::size_t b) { return cheap_error[a] > cheap_error[b]; });
  chosen.resize(cap);
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

VarianceErrors variance_errors(ConstMatView g0, double a_cc, const double* var, const double* kappa) {
  const std::int64_t nt = g0.rows;
  VarianceErrors e;
  for (std::int64_t t = 0; t < nt; ++t) {
    const double prior = g0(t, t) * a_cc;
    if (!(prior > 0.0)) continue;
    const double r = var[t + t * nt] / prior;
    const double k = std::max(kappa[t], 1.0);
    const double cheap = r > 0.0 ? kSafety * kUnitRoundoff * k * std::fabs(1.0 - r) / r
                                 : std::numeric_limits<double>::infinity();
    const double precise =
        kSafety * kUnitRoundoff * (k * std::clamp(r, 0.0, 1.0) / std::max(std::fabs(1.0 - r), 0x1p-52) + 1.0);
    e.cheap = std::max(e.cheap, cheap);
    e.precise = std::max(e.precise, precise);
  }
  return e;
}

}  // namespace gw
