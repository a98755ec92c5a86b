// Bending: genetic and residual covariance matrices that are not positive
// definite, as estimates from separate analyses of pairs of traits often
// are, moved to the nearest ones that are.
//
// Each matrix is bent on its correlation scale, so that every variance (and
// with it every heritability) stays as given and only covariances change:
// the correlation matrix C is replaced by the nearest correlation matrix, in
// the Frobenius norm, whose eigenvalues are at least kBendFloor, found by
// alternating projections with Dykstra's correction (Higham 2002, "Computing
// the nearest correlation matrix - a problem from finance", IMA Journal of
// Numerical Analysis 22, 329-343; the lower bound on the eigenvalues as in
// Higham and Strabic 2016, Numerical Algorithms 72, 1021-1042): in turn the
// projection onto the matrices with eigenvalues of at least the floor
// (eigenvalues below it raised to it) and onto those with unit diagonal.
// A bent correlation is rounded to 6 decimals when the result stays
// positive definite, so that the bent table reads as a breeder would write
// it and the same on every processor; a correlation that the bending moves
// by less than that keeps its value.
#pragma once

#include <vector>

#include "base/matrix.hpp"
#include "io/inputs.hpp"

namespace gw {

// The least eigenvalue of a bent correlation matrix.
inline constexpr double kBendFloor = 1e-3;

// The nearest correlation matrix to the symmetric matrix `c` with unit
// diagonal (n x n) whose eigenvalues are at least `floor`.
Matrix<double> nearest_correlation(ConstMatView c, double floor);

// One value of the parameter table that bending changed.
struct BentValue {
  int line = 0, field = 0;  // 1-based, in the parameter file
  bool genetic = true;      // a genetic covariance, else a residual one
  int a = 0, b = 0;         // the two traits, 0-based, a < b
  double before = 0, after = 0;      // the covariance
  double r_before = 0, r_after = 0;  // the correlation
};

// Bends the genetic and the residual covariance matrices of `par` where
// they are not positive definite (tested on the correlation matrices: an
// eigenvalue below zero, or a pivot of a Cholesky factorisation with
// symmetric pivoting of at most 1e-9), writing the bent covariances into the
// table. A trait without residual variance (heritability 1) keeps it, and
// its residual covariances become 0. Nothing is bent while a variance is
// impossible (a phenotypic variance that is not positive, a genetic
// variance not above 0 or above the phenotypic one): no correlation is
// defined then. Returns the values changed, genetic before residual, in the
// order of the table.
std::vector<BentValue> bend_parameters(Parameters& par);

}  // namespace gw
