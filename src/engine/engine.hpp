// The engines: the program's ways to every candidate's Var(û), the
// covariance matrix of its predicted breeding values, behind one narrow
// interface. The index (index/weights.hpp) takes it from there: the test of
// determinedness, the solve of Var(û) w = K0 and the averages are the same
// whichever engine ran.
//
// * The dense engine (dense/) inverts the covariance matrix of every
//   present record; its numbers are exactly those of that arithmetic, the
//   same bits for any number of threads.
// * The sparse engine (sparse/) forms the same matrices from the sparse
//   mixed-model equations, through a sparse solver: CHOLMOD in this process
//   (cholmod/) or MUMPS over MPI ranks (mumps/). Its numbers agree with the
//   dense engine's to 1e-9 relative where it says so (`error` below), and
//   are the same from run to run for a given number of threads (and ranks).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/matrix.hpp"
#include "base/stages.hpp"
#include "model/genotypes.hpp"
#include "model/model.hpp"

namespace gw {

// Every candidate's Var(û), in file order.
struct CandidateSystems {
  int ntrait = 0;
  std::vector<int> candidates;  // 0-based lines of the pedigree file, ascending
  std::vector<double> var;      // candidate b's Var(û) at var[b * T * T], T x T column-major
  std::vector<double> a_diag;   // candidate b's relationship with itself, A0(c, c) = 1 + F_c (H(c, c) with genotypes)
  // Candidate b's estimated relative error of its Var(û), the largest over
  // its traits: 0 for the exact arithmetic of the dense engine; where it
  // exceeds kPromisedAccuracy the values may not agree with the dense
  // engine's to that, and the run says so, naming the candidate.
  std::vector<double> error;
  std::int64_t nrec = 0;  // records present

  ConstMatView var_of(std::size_t b) const {
    const auto nt = static_cast<std::int64_t>(ntrait);
    return ConstMatView(var.data() + b * static_cast<std::size_t>(nt * nt), nt, nt);
  }
  // Storage for `count` candidates of `ntrait` traits, errors 0.
  static CandidateSystems sized(std::vector<int> candidates, int ntrait);
};

// What the sparse engine promises on every value written: agreement with
// the dense engine to this, relative.
inline constexpr double kPromisedAccuracy = 1e-9;

struct EngineInput {
  ConstMatView g0, r0;  // genetic and residual covariances of the traits, T x T
  const Pedigree& ped;
  StageObserver* stages = nullptr;          // told of each long stage
  std::function<void(int)> pivot_steps{};   // the dense inversion's pivot steps, for the console report
  // Each animal's contemporary group (1-based, 0 none), fitted as fixed
  // effects by the sparse engine; empty: every record has a known mean.
  std::span<const std::int32_t> fixed_groups{};
  const Genotypes* genotypes = nullptr;     // single-step relationships (sparse engine only); null: none
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Throws Failure (base/failure.hpp) when the systems cannot be formed, and
  // FatalError (exit status 3) when they do not fit in memory.
  virtual CandidateSystems systems(const EngineInput& in) = 0;
};

}  // namespace gw
