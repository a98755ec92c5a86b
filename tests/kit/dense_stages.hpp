// The dense path's stages in the forms the tests and the benchmarks set
// beside the program's own: the trait matrices in one call, the record
// matrix's inverse from a relationship matrix held apart, and the
// candidates' weights from that full relationship matrix. The program forms
// the record matrix in its own storage and the candidates' relationships
// once (dense/dense_engine.cpp); these forms take more memory and give the
// same bits.
#pragma once

#include <vector>

#include "base/matrix.hpp"
#include "dense/record_matrix.hpp"
#include "engine/engine.hpp"
#include "index/traits.hpp"
#include "index/weights.hpp"
#include "io/inputs.hpp"
#include "kernels/candidate_pass.hpp"
#include "kit/kron.hpp"

namespace gw::testing {

// G0, R0 and P0I of the parameter table: trait_matrices, then
// invert_phenotypic.
inline TraitMatrices trait_covariances(const Parameters& par, const PivotSteps& pivots) {
  TraitMatrices t = trait_matrices(par);
  invert_phenotypic(t, pivots);
  return t;
}

// Builds V = G0 (x) A0 + R0 (x) I in `v` (D x D, D = nanim * ntrait) from A0
// apart, packs the present records into its leading block, inverts that
// block in place and spreads the inverse back, so that `v` ends as PPI: the
// inverse over the present records, zero in every row and column of an
// absent record. Returns NREC, the number of present records.
inline int record_covariance_inverse(ConstMatView g0, ConstMatView r0, ConstMatView a0, ConstIntMatView nonr,
                                     MatView v, const PivotSteps& pivots) {
  const int ntrait = static_cast<int>(g0.rows);
  const int nanim = static_cast<int>(a0.rows);
  kron(g0, a0, v, ntrait, ntrait, nanim, nanim);
  add_residuals(r0, nanim, v);
  return invert_present_block(nonr, ntrait, nanim, v, pivots);
}

// Every candidate's Var(û) formed from PPI as the dense engine forms it
// (kernels/candidate_pass.hpp), with the candidates' relationships `rel`.
inline CandidateSystems dense_systems(ConstMatView g0, const CandidateRelationships& rel, ConstMatView ppi,
                                      const Pedigree& ped, const CandidateOptions& options = {}) {
  const int ntrait = static_cast<int>(g0.rows);
  CandidateSystems out = CandidateSystems::sized(ped.candidates(), ntrait);
  const auto block = static_cast<std::size_t>(ntrait) * static_cast<std::size_t>(ntrait);
  candidate_systems(g0, rel, ppi, ped.nonr.cview(), options, [&](int index, ConstMatView lhs) {
    double* var = out.var.data() + static_cast<std::size_t>(index) * block;
    for (int j = 0; j < ntrait; ++j)
      for (int i = 0; i < ntrait; ++i) var[i + static_cast<std::size_t>(j) * ntrait] = lhs(i, j);
    out.a_diag[static_cast<std::size_t>(index)] = rel.diagonal(index);
  });
  return out;
}

// The dense path's candidate stage: the systems as above, then the weights
// and their averages.
inline CandidateAverages candidate_weights(ConstMatView g0, const CandidateRelationships& rel, ConstMatView ppi,
                                           const Pedigree& ped, const std::vector<double>& k0,
                                           const CandidateOptions& options = {},
                                           std::vector<CandidateRow>* rows = nullptr) {
  return average_weights(dense_systems(g0, rel, ppi, ped, options), g0, ped, k0, rows);
}

// The same from the full relationship matrix A0.
inline CandidateAverages candidate_weights(ConstMatView g0, ConstMatView a0, ConstMatView ppi, const Pedigree& ped,
                                           const std::vector<double>& k0, const CandidateOptions& options = {}) {
  return candidate_weights(g0, CandidateRelationships(a0, ped.cand), ppi, ped, k0, options);
}

}  // namespace gw::testing
