// The seam between the sparse engine and the libraries that solve the
// mixed-model equations C (sparse, symmetric positive definite, lower
// triangle; see mixed_model.hpp).
//
// The engine (sparse_engine.hpp) assembles C, asks a solver for three
// things, and does everything else itself: the candidates' Var(û) from the
// blocks of C^-1, their estimated errors, and the form without cancellation
// from the quadratic forms. A solver is CHOLMOD in this process
// (cholmod/cholmod_solver.hpp) or MUMPS over MPI ranks
// (mumps/mumps_solver.hpp); another library is one more implementation of
// this interface and one line where the command chooses the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/sparse_lower.hpp"
#include "base/stages.hpp"

namespace gw {

// What the factorisation took, for the benchmarks.
struct SparseStats {
  double factor_flops = 0;     // the analysis's count for the factorisation
  double inverse_flops = 0;    // the selected inverse's count (CHOLMOD)
  double factor_nonzeros = 0;  // non-zeros of L (without amalgamation zeros)
  double factor_entries = 0;   // values stored in the factor
  std::int64_t order = 0, supernodes = 0;
  std::string ordering;            // the fill-reducing ordering that was kept
  std::uint64_t cholmod_peak = 0;  // CHOLMOD's own peak allocation, bytes
  // MUMPS: the order of its largest front. Every solver: the columns of
  // C^-1 the candidates' blocks need (MUMPS solves each through the fronts
  // on its way to the root of the elimination tree).
  std::int64_t largest_front = 0, inverse_columns = 0;
  // Candidates whose Var(û) was computed again without cancellation (see
  // precise_variances.hpp), and of those the ones that needed a solve.
  std::int64_t precise_candidates = 0, precise_solves = 0;
};

// The size of the problem, for the messages ("the factor of the mixed-model
// equations of 4000 animals and 3 traits").
struct SparseProblem {
  std::int64_t animals = 0;
  int traits = 0;
  // Unknowns that a dense block joins to one another (the single step's
  // genotyped animals; ascending, empty without): ordered last (see
  // ordering.hpp).
  std::vector<std::int64_t> dense;
  // Whether begin_quadratic_forms may follow; when not, the solver may let
  // C go once it is factorised.
  bool quadratic_forms = true;
  std::string what() const;
};

class SparseSolver {
 public:
  virtual ~SparseSolver() = default;

  // Orders and factorises C, whose storage the solver may take. Throws
  // Failure with cause::FactorisationFailed when C is not positive definite
  // to working precision or overflows (naming the unknown, in C's own
  // order, where the solver can tell), and FatalError (exit status 3) when
  // the factor does not fit in memory. Fills the factor's figures in
  // `stats`.
  virtual void factorise(SparseLower c, const SparseProblem& problem, StageSequence& stages, SparseStats& stats) = 0;

  // The lower triangles (element (t1, t2), t1 >= t2) of the T x T diagonal
  // blocks of C^-1 at the unknowns c T .. c T + T - 1 of every candidate c
  // (0-based animals, ascending): candidate b's at blocks[b * T * T],
  // column-major; the upper triangles are left alone.
  virtual void inverse_blocks(std::span<const int> candidates, int nt, double* blocks, StageSequence& stages) = 0;

  // Candidates whose quadratic forms go through the factor together.
  virtual std::size_t batch() const = 0;
  // Before the first quadratic_forms: whatever the solver needs (CHOLMOD
  // factorises again, the selected inverse having been written over the
  // factor), reported as stages.
  virtual void begin_quadratic_forms(StageSequence& stages) = 0;
  // y' C^-1 y for `count` (at most batch()) candidates: candidate i's T
  // right-hand sides at y + i T n (n rows each, in C's own order); its sums
  // s(t1, t2), t1 >= t2, at second[i * T * T], column-major, each summed in
  // one fixed order.
  virtual void quadratic_forms(std::size_t count, int nt, const double* y, double* second) = 0;
};

}  // namespace gw
