// The dense engine: every candidate's Var(û) from the inverse of the
// covariance matrix of every present record (D x D, D = animals x traits),
// exactly the arithmetic of the original program, the same bits for any
// number of threads and kernel set.
#pragma once

#include "engine/engine.hpp"
#include "kernels/candidate_pass.hpp"

namespace gw {

// The names of the dense engine's stages on the progress line.
inline constexpr const char* kBuildStage = "building the record covariance matrix";
inline constexpr const char* kInversionStage = "inverting the record matrix";
inline constexpr const char* kSystemsStage = "forming the candidates' systems";

class DenseEngine : public Engine {
 public:
  // `options` choose how the candidates' systems are formed (the same bits
  // every way; see kernels/candidate_pass.hpp).
  explicit DenseEngine(CandidateOptions options = {}) : options_(options) {}

  // Checks before anything large is allocated that the record matrix and
  // the candidate stage's work space fit in memory (exit status 3
  // otherwise, pointing to the sparse path).
  CandidateSystems systems(const EngineInput& in) override;

 private:
  CandidateOptions options_;
};

}  // namespace gw
