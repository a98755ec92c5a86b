/*
 * Sizes storage for every candidate: one zero-filled T x T block in var, and one zero a_diag and
 * error entry each.
 */
#include "engine/engine.hpp"

namespace gw {

CandidateSystems CandidateSystems::sized(std::vector<int> candidates, int ntrait) {
  CandidateSystems s;
  s.ntrait = ntrait;
  // Taken before the move below, which leaves candidates in an unspecified state.
  const std::size_t count = candidates.size();
  s.candidates = std::move(candidates);
  s.var.assign(count * static_cast<std::size_t>(ntrait) * static_cast<std::size_t>(ntrait), 0.0);
  s.a_diag.assign(count, 0.0);
  s.error.assign(count, 0.0);
  return s;
}

}  // namespace gw
