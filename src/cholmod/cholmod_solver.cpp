#include "cholmod/cholmod_solver.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "base/failure.hpp"
#include "base/fatal.hpp"
#include "base/memory.hpp"
#include "base/text.hpp"
#include "cholmod/factor.hpp"
#include "cholmod/selected_inverse.hpp"
#include "sparse/cholmod_handles.hpp"
#include "sparse/ordering.hpp"
#include "sparse/precise_variances.hpp"

namespace gw {

namespace {

// Candidates solved together: the right-hand sides of kBatch candidates
// (T columns each) go through the factor in one supernodal solve, with
// BLAS-3 on the supernodes. Measured: batches of 32 candidates were slower
// than batches of 8.
constexpr std::size_t kBatch = 8;

// Supernodes wider than this are factorised in panels of this many columns
// (factor.hpp, split_wide_supernodes): a dense front of n columns then
// takes about n^2 / 2 values instead of n^2, and the updates into it from
// its children are blocks of at most this many columns. At this width the
// BLAS calls of a panel still run at their full rate.
constexpr std::int64_t kWidestSupernode = 1024;

class CholmodSolver : public SparseSolver {
 public:
  void factorise(SparseLower c, const SparseProblem& problem, StageSequence& stages, SparseStats& stats) override;
  void inverse_blocks(std::span<const int> candidates, int nt, double* blocks, StageSequence& stages) override;
  std::size_t batch() const override { return kBatch; }
  void begin_quadratic_forms(StageSequence& stages) override;
  void quadratic_forms(std::size_t count, int nt, const double* y, double* second) override;

 private:
  // The numeric factorisation of a_ into factor_; the unknown where C is
  // not positive definite is a Failure.
  void factorise_numeric();

  Cholmod cm_;
  // C in the elimination order (P C P'), kept for the second factorisation
  // of the quadratic forms when they may follow.
  CholmodSparse a_;
  std::vector<std::int64_t> perm_;  // perm_[k]: C's unknown at row k of a_
  CholmodFactor factor_;
  int nt_ = 1;
  CholmodDense b_;
  ForwardSolve solve_;
};

void CholmodSolver::factorise_numeric() {
  if (const auto row = gw::factorise(cm_, a_.get(), factor_.get())) {
    const auto nt = static_cast<std::int64_t>(nt_);
    const std::int64_t column = perm_[static_cast<std::size_t>(*row)];
    throw Failure(cause::FactorisationFailed{column / nt + 1, static_cast<int>(column % nt + 1), {}});
  }
}

void CholmodSolver::factorise(SparseLower c, const SparseProblem& problem, StageSequence& stages, SparseStats& st) {
  nt_ = problem.traits;
  stages.next("ordering the mixed-model equations");
  EliminationOrder order = elimination_order(c, problem.dense, Ordering::least_memory);
  {
    CholmodSparse a = to_cholmod(cm_, c);
    c = SparseLower();
    a_ = permuted(cm_, std::move(a), order.perm);
  }
  perm_ = std::move(order.perm);
  Analysis analysis = analyse_in_order(cm_, a_.get());
  factor_ = std::move(analysis.factor);
  split_wide_supernodes(cm_, *factor_, kWidestSupernode);
  const SupernodalView symbolic = supernodal_view(*factor_);
  st.order = symbolic.n;
  st.supernodes = symbolic.nsuper;
  st.factor_flops = analysis.flops;
  st.factor_nonzeros = analysis.nonzeros;
  st.factor_entries = static_cast<double>(factor_->xsize);
  st.inverse_flops = selected_inverse_flops(symbolic);
  st.ordering = order.method;

  // What is still to be allocated (C in the elimination order already is,
  // and the memory available tells it): the factor, CHOLMOD's largest
  // update block and the selected inverse's work space.
  const Bytes needed =
      add_bytes(add_bytes(array_bytes(factor_->xsize, sizeof(double)), array_bytes(factor_->maxcsize, sizeof(double))),
                Bytes(selected_inverse_work_bytes(symbolic)));
  check_fits(problem.what() + " (" + plural(static_cast<long long>(factor_->xsize), "value") + ")", needed,
             available_memory(), "Close other programs or run on a machine with more memory");

  // One library call that reports nothing on its way: its time so far.
  stages.next("factorising the mixed-model equations");
  factorise_numeric();
  st.cholmod_peak = cm_->memory_usage;
  if (!problem.quadratic_forms) a_.reset();
}

void CholmodSolver::inverse_blocks(std::span<const int> candidates, int nt, double* blocks, StageSequence& stages) {
  const SupernodalView z = supernodal_view(*factor_);
  stages.next("inverting the factor (selected inverse)", true);
  selected_inverse(z, {}, stages.observer());

  std::vector<std::int64_t> position(static_cast<std::size_t>(z.n));
  for (std::int64_t k = 0; k < z.n; ++k) position[static_cast<std::size_t>(perm_[static_cast<std::size_t>(k)])] = k;
  const std::vector<std::int64_t> owners = column_owners(z);
  stages.next("reading the candidates' blocks of the inverse", true);
  for (std::size_t b = 0; b < candidates.size(); ++b) {
    const std::int64_t c = candidates[b];
    double* pev = blocks + b * static_cast<std::size_t>(nt) * nt;
    for (int t2 = 0; t2 < nt; ++t2)
      for (int t1 = t2; t1 < nt; ++t1)
        pev[t1 + t2 * nt] = selected_element(z, owners, position[static_cast<std::size_t>(c * nt + t1)],
                                             position[static_cast<std::size_t>(c * nt + t2)]);
    stages.update(static_cast<double>(b + 1) / static_cast<double>(candidates.size()));
  }
}

void CholmodSolver::begin_quadratic_forms(StageSequence& stages) {
  // The selected inverse is written over the factor: factorise again (the
  // same arithmetic, so the same factor) for the solves.
  if (!a_) throw std::logic_error("quadratic forms asked of a solver told that none would follow");
  stages.next("factorising again for the candidates of low reliability");
  factorise_numeric();
  a_.reset();
  stages.next("solving for the candidates of low reliability", true);
}

void CholmodSolver::quadratic_forms(std::size_t count, int nt, const double* y, double* second) {
  const auto n = static_cast<std::int64_t>(factor_->n);
  if (!b_) {
    // The right-hand sides, the solution, and CHOLMOD's work space of the
    // same size.
    check_fits("the solves for the candidates of low reliability",
               array_bytes(3 * static_cast<std::uint64_t>(n) * kBatch * nt, sizeof(double)), available_memory(),
               "Close other programs or run on a machine with more memory");
    b_ = CholmodDense(cholmod_l_allocate_dense(static_cast<std::size_t>(n), kBatch * nt, static_cast<std::size_t>(n),
                                               CHOLMOD_REAL, cm_.get()),
                      CholmodDenseDeleter{cm_.get()});
    if (!b_)
      throw FatalError::diagnostic("not enough memory: the solves for the candidates of low reliability ran out of "
                                   "memory",
                                   ExitStatus::resource);
  }
  // P y: the rows in the factor's order.
  auto* bx = static_cast<double*>(b_->x);
  for (std::size_t i = 0; i < count; ++i) {
    const double* yi = y + i * static_cast<std::size_t>(nt) * n;
    double* col = bx + static_cast<std::int64_t>(i) * nt * n;
    for (int t = 0; t < nt; ++t)
      for (std::int64_t k = 0; k < n; ++k) col[k + t * n] = yi[static_cast<std::size_t>(perm_[static_cast<std::size_t>(k)] + t * n)];
  }
  b_->ncol = count * static_cast<std::size_t>(nt);
  forward_solve(cm_, factor_.get(), b_.get(), solve_);
  const auto* w = static_cast<const double*>(solve_.w->x);
  for (std::size_t i = 0; i < count; ++i)
    gram_lower(nt, w + static_cast<std::int64_t>(i) * nt * n, n, n, second + i * static_cast<std::size_t>(nt) * nt);
}

}  // namespace

std::unique_ptr<SparseSolver> make_cholmod_solver() { return std::make_unique<CholmodSolver>(); }

}  // namespace gw
