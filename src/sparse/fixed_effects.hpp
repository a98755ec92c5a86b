// Contemporary groups (herd-year-season, batch) as fixed effects of the
// mixed-model equations (see mixed_model.hpp).
//
// Each animal with records belongs to one contemporary group, the same for
// all its traits. Every (group, trait) pair with at least one record of the
// trait in the group has one unknown, its fixed effect; other pairs have
// none. With X the incidence of the records on the fixed effects, the
// equations become
//
//   [ X'R^-1 X   X'R^-1 Z            ]
//   [ Z'R^-1 X   Z'R^-1 Z + G0^-1 (x) A0^-1 ]
//
// with the animals' unknowns first (a T + t, unchanged) and the fixed
// effects after them, group by group and within a group by trait. X'R^-1 X
// is block diagonal over the groups: group g's block is the sum of its
// animals' blocks R_a^-1 (padded T x T, see mixed_model.hpp) restricted to
// the group's traits. Z'R^-1 X joins animal a's unknowns of the traits it
// has records of to its group's effects of those traits, by R_a^-1.
//
// C stays positive definite: every fixed effect has a record, and no record
// falls on two effects, so X has full column rank; with G0^-1 (x) A0^-1
// positive definite, v'Cv = |R^-1/2 (X b + Z u)|^2 + u' K^-1 u > 0 for any
// v = (u, b) other than 0. A record alone in its group (for its trait) is
// absorbed by its group's effect: it tells nothing of its animal's breeding
// value, which C^-1 then shows as it would without that record.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/sparse_lower.hpp"
#include "model/model.hpp"

namespace gw {

// The fixed effects' unknowns: (group g, trait t), g 1-based, at
// unknown[(g - 1) T + t], or -1 for a pair without a record.
struct FixedEffectUnknowns {
  int ntrait = 0;
  std::int64_t first = 0;  // the first fixed effect's unknown: animals x traits
  std::int64_t count = 0;  // fixed effects
  std::vector<std::int64_t> unknown;

  std::int64_t of(std::int32_t group, int t) const {
    return unknown[static_cast<std::size_t>(group - 1) * static_cast<std::size_t>(ntrait) + static_cast<std::size_t>(t)];
  }
};

// The fixed effects of the animals' groups `group_of` (1-based per animal,
// 0 for an animal in no group, whose records then have a known mean) and
// record flags of `ped`.
FixedEffectUnknowns fixed_effect_unknowns(const Pedigree& ped, std::span<const std::int32_t> group_of, int ntrait);

// C of the animals alone (`c`, order animals x traits) extended by the fixed
// effects `fe`: animal a's block of Z'R^-1 Z is `rinv[a]` (padded T x T,
// column-major, null without records), as mixed_model_equations builds it.
SparseLower with_fixed_effects(const SparseLower& c, const FixedEffectUnknowns& fe,
                               std::span<const std::int32_t> group_of, std::span<const double* const> rinv);

}  // namespace gw
