// Single-step relationships: the pedigree's relationships A, with those
// among the genotyped animals replaced by genomic ones, and the others
// adjusted through the pedigree (Legarra, Aguilar and Misztal, 2009;
// Christensen and Lund, 2010). With the genotyped animals second,
//
//   H^-1 = A^-1 + [0, 0; 0, Gw^-1 - A22^-1],
//
// Gw = (1 - blend) G + blend A22, G by VanRaden's (2008) first method,
// G = Z Z' / (2 sum p (1 - p)), Z the codes centred by 2p (a missing code
// taken at its marker's mean, that is 0 in Z) and p each marker's allele
// frequency among the genotyped animals. A22, the pedigree relationships
// among the genotyped animals, comes column by column from A^-1's factor
// (pedigree/relationships.hpp, relationship_column).
//
// H itself is
//
//   H11 = A11 + A12 A22^-1 (Gw - A22) A22^-1 A21,  H12 = A12 A22^-1 Gw,
//   H22 = Gw,
//
// so a candidate's relationship with itself is Gw(c, c) when it is
// genotyped and A(c, c) + v' (Gw - A22) v with v = A22^-1 A2c otherwise; a
// candidate's prior Var(u_c) is G0 H(c, c).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/sparse_lower.hpp"
#include "base/stages.hpp"
#include "model/genotypes.hpp"

namespace gw {

// What the single-step model changes in the mixed-model equations: H^-1 in
// place of A^-1, and every candidate's H(c, c) in place of 1 + F_c.
struct SingleStep {
  SparseLower hinv;
  std::vector<double> candidate_h;  // candidate b's H(c, c), in the order of `candidates`
};

// Forms them from A^-1 (`ainv`, pedigree_inverse of id1, id2, dvar) and the
// genotypes. Throws FatalError (exit
// status 2) naming two genotyped animals (by the genotype file's lines and
// their pedigree lines) when Gw is not positive definite to working
// precision, and (exit status 3) when the dense blocks do not fit in memory.
SingleStep single_step(const SparseLower& ainv, std::span<const std::int32_t> id1, std::span<const std::int32_t> id2,
                       std::span<const double> dvar, const Genotypes& genotypes, std::span<const int> candidates,
                       int ntrait, StageSequence& stages);

// G by VanRaden's first method for the genotyped animals `order` (indices
// into genotypes.animals), n x n column-major.
std::vector<double> genomic_relationships(const Genotypes& genotypes, std::span<const std::size_t> order);

// `ainv` with the dense symmetric block `d` (n x n column-major, its lower
// triangle read) added at the rows and columns `animals` (0-based,
// ascending): the result keeps SparseLower's layout.
SparseLower with_dense_block(const SparseLower& ainv, std::span<const int> animals, const double* d);

}  // namespace gw
