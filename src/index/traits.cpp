/*
 * Forms the genetic and residual covariance matrices G0 and R0 from the parameter table, and
 * inverts P0 = G0 + R0 into the third matrix. It also computes reference weights (G0′P0⁻¹G0)⁻¹K0,
 * rescaled to the averaged weights. invert_phenotypic must run before the reference weights, which
 * read P0⁻¹.
 */
#include "index/traits.hpp"

#include <cstdint>

#include "kernels/kernels.hpp"

namespace gw {

namespace {

// c = a' b for small matrices: c(i, j) = sum over l of a(l, i) b(l, j),
// ascending l from 0.0.
void transposed_product(ConstMatView a, ConstMatView b, MatView c) {
  // Each element is a fresh sum taken in ascending order, so the result is the same for any
  // caller.
  for (std::int64_t j = 0; j < b.cols; ++j)
    for (std::int64_t i = 0; i < a.cols; ++i) {
      double s = 0.0;
      for (std::int64_t l = 0; l < a.rows; ++l) s += a(l, i) * b(l, j);
      c(i, j) = s;
    }
}

// c = a b: c(i, j) = sum over l of a(i, l) b(l, j), ascending l from 0.0.
void product(ConstMatView a, ConstMatView b, MatView c) {
  for (std::int64_t j = 0; j < b.cols; ++j)
    for (std::int64_t i = 0; i < a.rows; ++i) {
      double s = 0.0;
      for (std::int64_t l = 0; l < a.cols; ++l) s += a(i, l) * b(l, j);
      c(i, j) = s;
    }
}

}  // namespace

TraitMatrices trait_matrices(const Parameters& par) {
  const int n = par.ntrait;
  TraitMatrices t{Matrix<double>(n, n), Matrix<double>(n, n), Matrix<double>(n, n)};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // The table's diagonal holds genetic variances. Its lower triangle holds genetic covariances
      // and its upper triangle residual covariances. The residual variance is the phenotypic
      // variance minus the genetic one.
      if (i == j) {
        t.g0(i, i) = par.gp(i, i);
        t.r0(i, i) = par.wvp[i] - par.gp(i, i);
      } else if (i > j) {
        t.g0(i, j) = t.g0(j, i) = par.gp(i, j);
      } else {
        t.r0(i, j) = t.r0(j, i) = par.gp(i, j);
      }
    }
  return t;
}

void invert_phenotypic(TraitMatrices& t, const PivotSteps& pivots, KernelSet kernels) {
  const auto n = static_cast<int>(t.g0.rows());
  Matrix<double> p0(n, n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) p0(i, j) = t.g0(i, j) + t.r0(i, j);
  invmtx(n, p0.cview(), t.p0i.view(), pivots, kernels);
}

std::vector<double> raw_reference_weights(ConstMatView g0, ConstMatView p0i, const std::vector<double>& k0,
                                          const PivotSteps& pivots, KernelSet kernels) {
  const int n = static_cast<int>(g0.rows);
  Matrix<double> t(n, n), gpg0(n, n), gpg0i(n, n);
  // t = G0′P0⁻¹, then G0′P0⁻¹G0. That product is inverted, and v0 is its inverse times K0.
  transposed_product(g0, p0i, t.view());
  product(t.cview(), g0, gpg0.view());
  invmtx(n, gpg0.cview(), gpg0i.view(), pivots, kernels);
  std::vector<double> v0(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int j = 0; j < n; ++j) s += gpg0i(i, j) * k0[j];
    v0[i] = s;
  }
  return v0;
}

std::vector<double> scaled_reference_weights(std::vector<double> v0, const std::vector<double>& vv0) {
  for (std::size_t i = 0; i < v0.size(); ++i) {
    // The first trait with both weights non-zero sets the ratio, and all weights are divided by
    // it, so that trait matches vv0. With no such trait, v0 comes back unchanged. Example: v0 =
    // {2, 4}, vv0 = {1, 3} gives q = 2 and {1, 2}.
    if (vv0[i] != 0.0 && v0[i] != 0.0) {
      const double q = v0[i] / vv0[i];
      for (double& x : v0) x = x / q;
      break;
    }
  }
  return v0;
}

std::vector<double> reference_weights(ConstMatView g0, ConstMatView p0i, const std::vector<double>& k0,
                                      const std::vector<double>& vv0, const PivotSteps& pivots, KernelSet kernels) {
  return scaled_reference_weights(raw_reference_weights(g0, p0i, k0, pivots, kernels), vv0);
}

}  // namespace gw
