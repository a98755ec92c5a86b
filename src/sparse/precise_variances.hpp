// The candidates' Var(û) without cancellation where their reliability is
// low, and an estimate of how accurate each candidate's Var(û) is.
//
// With K = G0 (x) A0, M = Z' R^-1 Z (block diagonal: animal a's block M_a)
// and C = M + K^-1, the cheap form of a candidate's variance is
//
//   Var(û_c) = K_cc - (C^-1)_cc.
//
// Where the records tell little of c, (C^-1)_cc is nearly K_cc and the
// difference keeps only the digits in which they differ: an error of e
// relative in (C^-1)_cc becomes e (1 - r) / r relative in Var(û_c), r being
// the reliability Var(û_c)(t, t) / (G0(t, t) A0(c, c)). And e itself grows
// with the conditioning of C, which near complete inbreeding is poor (A0^-1
// grows with 1 / d).
//
// From C^-1 C = I, C^-1 = K - K M C^-1 (and its transpose K - C^-1 M K).
// Putting the second into the first,
//
//   K - C^-1 = K M K - K M C^-1 M K,
//
// so with E_c the T columns of c's unknowns and y = M K E_c (T columns:
// animal a's rows M_a G0 A0(a, c)),
//
//   Var(û_c) = sum over a of A0(a, c)^2 G0 M_a G0  -  y' C^-1 y.       (*)
//
// The first term needs column c of A0 alone, from the parent lists in two
// passes of positive sums (relationship_column); the second is a Gram
// matrix, y' C^-1 y = W' W with W = L^-1 P y (L L' = P C P'), one forward
// solve. For one trait, K M K = g^2 m' a_c^2 and the second term is the
// first times r: Var(û_c) = K M K (1 - r). So where r is small the second
// term is small beside the first, and the error e of the solve reaches
// Var(û_c) only as e r / (1 - r). Both terms are symmetric bit for bit (the
// first a sum of symmetric matrices, the second a Gram matrix summed in one
// fixed order), and so is their difference.
//
// A candidate related to no animal with a record (A0(a, c) = 0 for every
// recorded a) has y = 0 and a first term of exact zeros: (*) gives
// Var(û_c) = 0 exactly, where the cheap form leaves rounding errors of
// either sign.
//
// The solve costs O(nnz(L)) per candidate against O(1) for the cheap form,
// so (*) is used only where the cheap form's estimated error exceeds
// kPreciseAbove (see the estimate below).
//
// The estimate. A perturbation of C by rounding, of order u |C| (u the unit
// roundoff), moves (C^-1)_cc by about u C_cc (C^-1)_cc where the unknowns
// interact little, more along long chains of relatives and near complete
// inbreeding. Per trait t, with kappa = C(ct, ct) (C^-1)(ct, ct) >= 1, the
// estimated relative error of Var(û_c)(t, t) is
//
//   cheap form:  kSafety u kappa (1 - r) / r,
//   form (*):    kSafety u (kappa r / (1 - r) + 1),
//
// and a candidate's estimate is the largest over its traits (see
// precise_variances.cpp for the measurements behind kSafety).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/matrix.hpp"
#include "engine/engine.hpp"

namespace gw {

// The unit roundoff of double precision.
inline constexpr double kUnitRoundoff = 0x1p-53;

// How far the estimate is scaled up from u kappa: the largest ratio of the
// error measured (against the dense path) to u kappa (1 - r) / r, over the
// cases in precise_variances.cpp, rounded up to a power of ten.
inline constexpr double kSafety = 1e2;

// A candidate's Var(û) is recomputed by (*) when the cheap form's
// estimated relative error exceeds this.
inline constexpr double kPreciseAbove = 1e-10;

// What (*) needs of the model besides C's factor.
struct PriorModel {
  ConstMatView g0;                         // T x T
  std::span<const std::int32_t> id1, id2;  // parents by 1-based line, 0 unknown
  std::span<const double> dvar;            // mendelian_variances
  std::span<const double* const> rinv;     // animal a's block M_a (T x T), or null without records
};

// The first term of (*) for candidate c (T x T into `first`) and the
// right-hand sides y (T columns of T * animals rows, leading dimension
// `ldy`, in the unknowns' own order: animal a's rows a T .. a T + T - 1).
// `work` holds prior_work_size(animals, T) values; nothing is allocated.
// Returns false when c is related to no animal with a record: then `first`
// is zero and y is left untouched.
inline std::size_t prior_work_size(std::int64_t animals, std::int64_t nt) {
  return static_cast<std::size_t>(2 * animals + 2 * nt * nt);
}
bool prior_terms(const PriorModel& m, std::int64_t c, std::span<double> work, double* first, double* y,
                 std::int64_t ldy);

// The second term of (*) from a solver's work: the lower triangle (i >= j)
// of W' W for the T columns `w` of L^-1 P y (n rows, leading dimension
// `ldw`; gram_lower), or of y' x for x = C^-1 y (cross_lower: column i of y
// with column j of x), each element summed over the rows in order, into
// `second` (T x T, column-major).
void gram_lower(int nt, const double* w, std::int64_t n, std::int64_t ldw, double* second);
void cross_lower(int nt, const double* y, const double* x, std::int64_t n, std::int64_t ld, double* second);

// Var(û) = first - second from (*), from the lower triangle of `second`;
// the result (T x T, column-major) is symmetric bit for bit.
void precise_variance(int nt, const double* first, const double* second, double* var);

// A candidate's Var(û) = G0 a_cc - PEV (T x T, column-major) by the cheap
// form from its block of C^-1, `pev`, of which the lower triangle is read;
// the result is symmetric bit for bit.
void candidate_variance(ConstMatView g0, double a_cc, const double* pev, double* var);

// The estimated relative errors of a candidate's Var(û) by either form, the
// largest over its traits, from its Var(û) by the cheap form (T x T, `var`),
// G0, A0(c, c) and kappa for each trait (`kappa`, T values).
struct VarianceErrors {
  double cheap = 0, precise = 0;
};
VarianceErrors variance_errors(ConstMatView g0, double a_cc, const double* var, const double* kappa);

// Whether (*) is to be used: the cheap form's estimate exceeds
// kPreciseAbove and (*)'s is smaller.
inline bool needs_precise(const VarianceErrors& e) { return e.cheap > kPreciseAbove && e.precise < e.cheap; }

// The solves of (*) cost about 2 T (values of the factor) operations a
// candidate, the same whatever its records, so a herd in which every
// candidate's reliability is tiny (heritabilities of 1e-5 and less) would
// take them all: on the 40 000-animal benchmark herd (heritabilities of
// 1e-5) 54 s for its 7200 candidates against 1.3 s for the whole run, as
// CHOLMOD's solve runs at a few GFLOP/s where the factorisation and the
// selected inverse run at 10 to 70. So at most as many candidates are
// recomputed as take kSolveShare times the factorisation's operations (and
// at least kLeastSolves, and at least those of kSolveOperations, a fraction
// of a second, for the small herds), those with the largest estimated
// error first;
// the others keep the cheap form and its estimate, which tells the caller
// what they may be off by. On that herd: 83 candidates, 1.2 s more.
inline constexpr double kSolveShare = 1;
inline constexpr std::size_t kLeastSolves = 64;
inline constexpr double kSolveOperations = 2e9;

// Which of the candidates `wanted` (in order) (*) recomputes: all of them
// when they are at most the cap above, else the cap's number of those with
// the largest `cheap_error` (indexed like the candidates), ties in order;
// the result in order.
std::vector<std::size_t> solves_within_cap(const std::vector<std::size_t>& wanted,
                                           const std::vector<double>& cheap_error, double factor_flops,
                                           double factor_values, int nt);

}  // namespace gw
