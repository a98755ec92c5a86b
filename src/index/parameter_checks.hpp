// Whether the genetic parameters describe a possible population.
//
// A run refuses parameters that describe no population (a negative
// variance, a correlation beyond 1, covariance matrices that cannot hold
// together) before anything is computed: the weights they would give mean
// nothing. Each finding is one line of text that names the file, the line or
// the traits, the values and what to do.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/matrix.hpp"

namespace gw {

// At most this many lines per kind of finding; the rest are counted in one
// more line.
inline constexpr int kMaxWarningsPerKind = 10;

// What the parameters say of the population they describe.
struct ParameterReview {
  // Parameters that describe no possible population: a phenotypic variance
  // that is not positive, a heritability outside (0, 1], a genetic or
  // residual correlation outside [-1, 1], G0 or R0 not positive
  // semi-definite, or P0 singular. Each line names the line and field of the
  // file, the quantity and the fix; a run refuses such parameters.
  std::vector<std::string> faults;
  // True when every fault lies in the correlations (G0 or R0 not positive
  // semi-definite, with every variance possible): bending repairs them.
  bool bendable = false;
  // Possible, but worth a line: G0 singular (see singular_traits), every
  // target zero.
  std::vector<std::string> warnings;
};

// Reviews the targets `k0`, the phenotypic variances `wvp` and the genetic
// and residual covariance matrices `g0` and `r0` (as formed from the table)
// of the parameter file `file`. The definiteness of G0 and R0 is tested on
// their correlation matrices, so that a trait in small units is held to the
// same standard as one in large units. Numbers are shown with up to 6
// significant digits.
ParameterReview review_parameters(const std::vector<double>& k0, const std::vector<double>& wvp, ConstMatView g0,
                                  ConstMatView r0, const std::string& file);

// The diagnostic that refuses the faults of `review` (several lines): the
// file, the faults one a line, and what to do.
std::string parameter_faults_text(const ParameterReview& review, const std::string& file);

// The traits (0-based, ascending) of a principal submatrix of the symmetric
// matrix `m` that is not positive semi-definite, as small as a greedy search
// makes it; nothing when m is positive semi-definite. A negative
// eigenvalue counts only beyond a tolerance of n * 1e-12 times the largest
// diagonal element (n = order of m), which rounding stays far below. Every
// element of m must be finite. O(n^3) by Cholesky factorisation with
// symmetric pivoting.
std::optional<std::vector<int>> indefinite_traits(ConstMatView m);

// The traits (0-based, ascending) of a smallest set whose genetic
// (co)variances in `g0` are singular: a trait with genetic variance 0, two
// traits with a genetic correlation of 1 or -1, or more traits whose
// breeding values fix one another. Singular to working precision means a
// pivot of at most 1e-9 in a Cholesky factorisation with symmetric
// pivoting of the genetic correlation matrix, so the test does not depend
// on the units of the traits. Nothing when g0 is not singular, or not
// positive semi-definite (indefinite_traits tells that), or holds a value
// that is not finite.
std::optional<std::vector<int>> singular_traits(ConstMatView g0);

}  // namespace gw
