// The sparse engine: the candidates' Var(û) from the sparse mixed-model
// equations, through a sparse solver (solver.hpp).
//
// For candidate c with T breeding values û_c predicted from all records,
//
//   Var(û_c) = G0 A0(c, c) - PEV_c,
//
// where PEV_c is c's T x T diagonal block of C^-1 (see mixed_model.hpp, and
// fixed_effects.hpp for the contemporary groups' unknowns after the
// animals') and A0(c, c) = 1 + F_c. Where that difference would lose digits (low
// reliabilities, and near complete inbreeding), a candidate's Var(û) is
// computed again without the subtraction, from quadratic forms y' C^-1 y
// (see precise_variances.hpp); each candidate carries an estimate of its
// relative error. These are the same matrices that the dense engine forms
// from the inverse of the record covariance matrix, computed another way:
// they agree to rounding, not bit for bit, and they are the same from run to
// run for a given number of threads (and ranks).
#pragma once

#include <memory>

#include "engine/engine.hpp"
#include "sparse/solver.hpp"

namespace gw {

class SparseEngine : public Engine {
 public:
  // `stats`, when given, receives the factor's figures (for the benchmarks).
  explicit SparseEngine(std::unique_ptr<SparseSolver> solver, SparseStats* stats = nullptr)
      : solver_(std::move(solver)), stats_(stats) {}

  // Throws Failure: cause::NoPresentRecord without any record (the same stop
  // as the dense engine's inversion of an empty record block), and what
  // mixed_model_equations and the solver throw.
  CandidateSystems systems(const EngineInput& in) override;

 private:
  std::unique_ptr<SparseSolver> solver_;
  SparseStats* stats_;
};

}  // namespace gw
