#include "index/bending.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>

#include "kernels/kernels.hpp"
#include "kernels/blas.hpp"

namespace gw {

namespace {

// A correlation matrix is positive definite to working precision when
// every pivot of its Cholesky factorisation with symmetric pivoting is
// above this (the test of a singular G0 as well).
constexpr double kDefinitePivot = 1e-9;

Matrix<double> copy_of(ConstMatView c) {
  Matrix<double> s(c.rows, c.cols);
  for (std::int64_t j = 0; j < c.cols; ++j)
    for (std::int64_t i = 0; i < c.rows; ++i) s(i, j) = c(i, j);
  return s;
}

bool positive_definite(ConstMatView c) {
  const std::int64_t n = c.rows;
  Matrix<double> s = copy_of(c);
  std::vector<std::int64_t> order;
  return pivoted_cholesky(s.view(), kDefinitePivot, order) == n;
}

// x = the matrix of r's eigenvectors with r's eigenvalues raised to at
// least `floor`: the nearest matrix (Frobenius norm) whose eigenvalues are
// all at least `floor`. Symmetric bit for bit.
void raise_eigenvalues(ConstMatView r, double floor, MatView x) {
  const int n = static_cast<int>(r.rows);
  std::vector<double> q(static_cast<std::size_t>(n) * n), w(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) q[i + static_cast<std::size_t>(j) * n] = r(i, j);
  int info = 0, lwork = -1;
  double query = 0;
  dsyev_("V", "L", &n, q.data(), &n, w.data(), &query, &lwork, &info, 1, 1);
  lwork = std::max(1, static_cast<int>(query));
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dsyev_("V", "L", &n, q.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
  if (info != 0) throw std::runtime_error("bending: the eigenvalues of a correlation matrix did not converge");
  for (double& v : w) v = std::max(v, floor);
  for (int j = 0; j < n; ++j)
    for (int i = j; i < n; ++i) {
      double s = 0.0;
      for (int k = 0; k < n; ++k)
        s += q[i + static_cast<std::size_t>(k) * n] * w[k] * q[j + static_cast<std::size_t>(k) * n];
      x(i, j) = x(j, i) = s;
    }
}

// One covariance matrix of the table: the traits with a positive variance
// are bent on their correlation scale, the covariances of a trait without
// variance become 0. `cov(a, b)` reads and writes the covariance of traits
// a < b in the table.
template <class Cov>
void bend_matrix(const std::vector<double>& variance, Cov cov, bool genetic, std::vector<BentValue>& out) {
  const auto n = static_cast<int>(variance.size());
  std::vector<int> kept;
  for (int t = 0; t < n; ++t)
    if (variance[t] > 0.0) kept.push_back(t);
  const auto k = static_cast<std::int64_t>(kept.size());
  Matrix<double> c(k, k);
  for (std::int64_t j = 0; j < k; ++j)
    for (std::int64_t i = 0; i < k; ++i) {
      const int a = kept[static_cast<std::size_t>(std::min(i, j))], b = kept[static_cast<std::size_t>(std::max(i, j))];
      c(i, j) = i == j ? 1.0 : cov(a, b) / std::sqrt(variance[a]) / std::sqrt(variance[b]);
    }
  bool zero_rows_clean = true;
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < b; ++a)
      if (!(variance[a] > 0.0 && variance[b] > 0.0) && cov(a, b) != 0.0) zero_rows_clean = false;
  const bool bend = !positive_definite(c.cview());
  if (!bend && zero_rows_clean) return;

  // The bent correlations, rounded to 6 decimals where the bending moved
  // them; unrounded when the rounding would cost positive definiteness.
  const Matrix<double> target = bend ? nearest_correlation(c.cview(), kBendFloor) : copy_of(c.cview());
  Matrix<double> rounded = copy_of(target.cview());
  for (std::int64_t j = 0; j < k; ++j)
    for (std::int64_t i = 0; i < k; ++i) {
      if (i == j) continue;
      const double moved = target(i, j) - c(i, j);
      rounded(i, j) = std::fabs(moved) < 5e-7 ? c(i, j) : std::round(target(i, j) * 1e6) / 1e6;
    }
  const Matrix<double>& bent = positive_definite(rounded.cview()) ? rounded : target;

  std::vector<int> index(static_cast<std::size_t>(n), -1);
  for (std::int64_t i = 0; i < k; ++i) index[static_cast<std::size_t>(kept[static_cast<std::size_t>(i)])] = static_cast<int>(i);
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < b; ++a) {
      const double before = cov(a, b);
      double after = 0.0, r_before = std::nan(""), r_after = std::nan("");
      const int ia = index[static_cast<std::size_t>(a)], ib = index[static_cast<std::size_t>(b)];
      if (ia >= 0 && ib >= 0) {
        r_before = c(ia, ib);
        r_after = bent(ia, ib);
        if (r_after == r_before) continue;
        after = r_after * (std::sqrt(variance[a]) * std::sqrt(variance[b]));
      } else if (before == 0.0) {
        continue;
      }
      cov(a, b) = after;
      BentValue v;
      v.genetic = genetic;
      v.a = a;
      v.b = b;
      // The genetic covariance of traits a < b stands on line b, field
      // a + 3; the residual one on line a, field b + 3 (1-based).
      v.line = genetic ? b + 1 : a + 1;
      v.field = genetic ? a + 3 : b + 3;
      v.before = before;
      v.after = after;
      v.r_before = r_before;
      v.r_after = r_after;
      out.push_back(v);
    }
}

}  // namespace

Matrix<double> nearest_correlation(ConstMatView c, double floor) {
  const std::int64_t n = c.rows;
  Matrix<double> y(n, n), r(n, n), x(n, n), correction(n, n);
  for (std::int64_t j = 0; j < n; ++j)
    for (std::int64_t i = 0; i < n; ++i) y(i, j) = c(i, j);
  // Alternating projections with Dykstra's correction: the correction is
  // applied before the projection onto the (non-affine) set of matrices
  // with eigenvalues of at least `floor`; the unit diagonal is affine and
  // needs none. The iteration converges to the nearest point of the
  // intersection; it ends when an iteration changes the matrix by less than
  // 1e-13 relative (Frobenius norm), or after 100 000 iterations.
  for (int iteration = 0; iteration < 100000; ++iteration) {
    for (std::int64_t j = 0; j < n; ++j)
      for (std::int64_t i = 0; i < n; ++i) r(i, j) = y(i, j) - correction(i, j);
    raise_eigenvalues(r.cview(), floor, x.view());
    double change = 0.0, size = 0.0;
    for (std::int64_t j = 0; j < n; ++j)
      for (std::int64_t i = 0; i < n; ++i) {
        correction(i, j) = x(i, j) - r(i, j);
        const double next = i == j ? 1.0 : x(i, j);
        change += (next - y(i, j)) * (next - y(i, j));
        size += next * next;
        y(i, j) = next;
      }
    if (change <= 1e-26 * size) break;
  }
  return y;
}

std::vector<BentValue> bend_parameters(Parameters& par) {
  const int n = par.ntrait;
  std::vector<double> vg(static_cast<std::size_t>(n)), ve(static_cast<std::size_t>(n));
  for (int t = 0; t < n; ++t) {
    const double p = par.wvp[t], g = par.gp(t, t);
    if (!(p > 0.0 && g > 0.0 && g <= p)) return {};
    vg[t] = g;
    ve[t] = p - g;
  }
  std::vector<BentValue> out;
  bend_matrix(vg, [&](int a, int b) -> double& { return par.gp(b, a); }, true, out);
  bend_matrix(ve, [&](int a, int b) -> double& { return par.gp(a, b); }, false, out);
  return out;
}

}  // namespace gw
