// The mixed-model equations of the animal model, with every animal's
// breeding values as the unknowns and no fixed effects:
//
//   C = Z' R^-1 Z + G0^-1 (x) A0^-1
//
// The unknowns are ordered animal by animal: the breeding value of animal a
// (0-based) in trait t is unknown a * T + t, so that the T unknowns of an
// animal stand together and form supernodes. Z' R^-1 Z is block diagonal:
// for each animal, the inverse of R0 restricted to the traits it has
// records of, padded with zeros; an animal without records adds nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/matrix.hpp"
#include "base/sparse_lower.hpp"
#include "base/stages.hpp"
#include "model/genotypes.hpp"
#include "model/model.hpp"

namespace gw {

// The inverse of the symmetric matrix m restricted to `traits` (0-based
// rows and columns of m, in this order), by Cholesky: a k x k matrix in
// `inverse` (k = traits.size()). When the restriction is not positive
// definite, returns the position in `traits` at which the factorisation
// failed: the leading block up to it is not positive definite, the block
// before it is. A pivot that is not above 1e-12 times its diagonal element
// counts as a failure, so that a matrix that is singular but for rounding
// is not inverted into huge values.
std::optional<std::size_t> invert_positive_definite(ConstMatView m, std::span<const int> traits, MatView inverse);

// Says in words why `m` restricted to `traits` fails at position `at` (as
// invert_positive_definite found it): a variance that is not positive, a
// correlation of magnitude 1 or more, or a trait whose values are a linear
// combination of those of the traits before it. Trait numbers are 1-based.
std::string definiteness_fault(ConstMatView m, std::span<const int> traits, std::size_t at, const std::string& kind);

// The lower triangle of C by columns. `g0inv` is T x T; `rinv[a]` points to
// animal a's T x T block of Z' R^-1 Z (column-major, leading dimension T) or
// is null for an animal without records.
SparseLower mixed_model_lower(const SparseLower& ainv, ConstMatView g0inv, std::span<const double* const> rinv);

// What the sparse engine computes from: the trait matrices and the animals.
struct SparseModel {
  ConstMatView g0, r0;  // genetic and residual covariances, T x T
  const Pedigree& ped;  // parents first
  // With genotypes, the single-step relationships H in place of A
  // (genomic.hpp); null: the pedigree's.
  const Genotypes* genotypes = nullptr;
};

// What every sparse solver starts from: the lower triangle of C and every
// animal's inbreeding coefficient, and what the form without cancellation
// needs (see precise_variances.hpp): every animal's Mendelian sampling
// variance, and Z' R^-1 Z as one padded T x T block per record pattern
// (`blocks`) and for each animal the block of its pattern (`of_animal`, null
// without records).
struct MixedModelEquations {
  SparseLower c;
  std::vector<double> f;
  std::vector<double> dvar;
  std::vector<std::vector<double>> blocks;
  std::vector<const double*> of_animal;
  // With genotypes, candidate b's H(c, c) (in the order of
  // ped.candidates()); empty without.
  std::vector<double> candidate_h;
};

// Builds them. Throws Failure: cause::InbredParents for an animal whose
// parents are nearly completely inbred (its Mendelian sampling variance 1e-6
// of the genetic variance or less), cause::CovarianceNotPositiveDefinite
// for G0, or R0 restricted to the traits recorded together on an animal.
MixedModelEquations mixed_model_equations(const SparseModel& m, StageSequence& stages);

// The unknowns of the genotyped animals, ascending, which the single step's
// dense block joins to one another (empty without genotypes).
std::vector<std::int64_t> genotyped_unknowns(const Genotypes* genotypes, int ntrait);

// C's diagonal at every candidate's unknowns: candidate b's T values at
// [b * T].
std::vector<double> candidate_diagonal(const SparseLower& c, std::span<const int> candidates, int ntrait);

}  // namespace gw
