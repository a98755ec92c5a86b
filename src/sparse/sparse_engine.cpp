#include "sparse/sparse_engine.hpp"

#include <algorithm>
#include <vector>

#include "base/failure.hpp"
#include "base/memory.hpp"
#include "base/text.hpp"
#include "sparse/fixed_effects.hpp"
#include "sparse/mixed_model.hpp"
#include "sparse/precise_variances.hpp"

namespace gw {

std::string SparseProblem::what() const {
  return "the factor of the mixed-model equations of " + plural(animals, "animal") + " and " + plural(traits, "trait");
}

namespace {

// Candidate b's Var(û) by the cheap form from its block of C^-1 (`pev`, lower
// triangle), with its relationship with itself, and both forms' estimated
// errors from C's diagonal at its unknowns (`c_diag`, T values).
VarianceErrors take_block(ConstMatView g0, double a_cc, const double* pev, const double* c_diag, std::size_t b,
                          CandidateSystems& out) {
  const int nt = out.ntrait;
  double* var = out.var.data() + b * nt * nt;
  out.a_diag[b] = a_cc;
  candidate_variance(g0, a_cc, pev, var);
  std::vector<double> kappa(static_cast<std::size_t>(nt));
  for (int t = 0; t < nt; ++t) kappa[t] = c_diag[t] * pev[t + t * nt];
  const VarianceErrors e = variance_errors(g0, a_cc, var, kappa.data());
  out.error[b] = e.cheap;
  return e;
}

// The candidates (indices) that the form without cancellation computes
// better, within the cap on the solves; their errors become that form's.
std::vector<std::size_t> candidates_to_recompute(const std::vector<VarianceErrors>& errors, double factor_flops,
                                                 double factor_values, CandidateSystems& out) {
  std::vector<std::size_t> wanted;
  std::vector<double> cheap(errors.size());
  for (std::size_t b = 0; b < errors.size(); ++b) {
    cheap[b] = errors[b].cheap;
    if (needs_precise(errors[b])) wanted.push_back(b);
  }
  std::vector<std::size_t> low = solves_within_cap(wanted, cheap, factor_flops, factor_values, out.ntrait);
  for (const std::size_t b : low) out.error[b] = errors[b].precise;
  return low;
}

// Var(û) by the form without cancellation for the candidates `low`, batch
// after batch through the solver's quadratic forms; a candidate related to
// no animal with a record gets exact zeros without a solve. Returns the
// number of candidates solved for.
std::int64_t precise_forms(SparseSolver& solver, const PriorModel& prior, std::int64_t n,
                           const std::vector<std::size_t>& low, CandidateSystems& out, StageSequence& stages) {
  const int nt = out.ntrait;
  const auto block = static_cast<std::size_t>(nt) * static_cast<std::size_t>(nt);
  const auto na = static_cast<std::int64_t>(prior.id1.size());
  const std::size_t batch_size = std::min(solver.batch(), low.size());
  check_fits("the right-hand sides for " + plural(static_cast<long long>(low.size()), "candidate") +
                 " of low reliability",
             array_bytes(static_cast<std::uint64_t>(n) * batch_size * nt, sizeof(double)), available_memory(),
             "Close other programs or run on a machine with more memory");
  std::vector<double> work(prior_work_size(na, nt)), y(static_cast<std::size_t>(n) * nt * batch_size);
  std::vector<double> first(batch_size * block), second(batch_size * block);
  std::vector<std::size_t> batch;
  std::int64_t solved = 0;
  for (std::size_t q = 0; q < low.size();) {
    batch.clear();
    for (; q < low.size() && batch.size() < batch_size; ++q) {
      const std::size_t b = low[q];
      if (!prior_terms(prior, out.candidates[b], work, first.data() + batch.size() * block,
                       y.data() + batch.size() * nt * static_cast<std::size_t>(n), n)) {
        std::fill_n(out.var.data() + b * block, block, 0.0);
        out.error[b] = 0.0;
        continue;
      }
      batch.push_back(b);
    }
    if (!batch.empty()) {
      solver.quadratic_forms(batch.size(), nt, y.data(), second.data());
      for (std::size_t k = 0; k < batch.size(); ++k)
        precise_variance(nt, first.data() + k * block, second.data() + k * block,
                         out.var.data() + batch[k] * block);
    }
    solved += static_cast<std::int64_t>(batch.size());
    stages.update(static_cast<double>(q) / static_cast<double>(low.size()));
  }
  return solved;
}

}  // namespace

CandidateSystems SparseEngine::systems(const EngineInput& in) {
  const Pedigree& ped = in.ped;
  if (ped.record_count() == 0) throw Failure(cause::NoPresentRecord{});
  SparseStats local;
  SparseStats& st = stats_ ? *stats_ : local;
  StageSequence stages(in.stages);
  const int nt = static_cast<int>(in.g0.rows);
  CandidateSystems out = CandidateSystems::sized(ped.candidates(), nt);
  out.nrec = ped.record_count();
  const std::vector<int>& candidates = out.candidates;
  const SparseModel model{in.g0, in.r0, ped, in.genotypes};
  MixedModelEquations eq = mixed_model_equations(model, stages);
  const bool fixed = !in.fixed_groups.empty();
  if (fixed)
    eq.c = with_fixed_effects(eq.c, fixed_effect_unknowns(ped, in.fixed_groups, nt), in.fixed_groups, eq.of_animal);
  // C's diagonal at the candidates' unknowns, for the estimates of
  // precise_variances.hpp.
  const std::vector<double> cdiag = candidate_diagonal(eq.c, candidates, nt);
  const std::int64_t n = eq.c.n;
  // The form without cancellation takes the records' known means and the
  // pedigree's relationships, so with fixed effects or genotypes every
  // candidate keeps the cheap form and its estimated error.
  const bool precise = !fixed && !in.genotypes;
  const SparseProblem problem{ped.nanim, nt, genotyped_unknowns(in.genotypes, nt), precise};
  solver_->factorise(std::move(eq.c), problem, stages, st);
  st.inverse_columns = static_cast<std::int64_t>(candidates.size()) * nt;

  std::vector<double> pev(candidates.size() * static_cast<std::size_t>(nt) * nt, 0.0);
  solver_->inverse_blocks(candidates, nt, pev.data(), stages);
  std::vector<VarianceErrors> errors(candidates.size());
  for (std::size_t b = 0; b < candidates.size(); ++b) {
    const auto c = static_cast<std::size_t>(candidates[b]);
    const double prior = eq.candidate_h.empty() ? 1.0 + eq.f[c] : eq.candidate_h[b];
    errors[b] = take_block(in.g0, prior, pev.data() + b * nt * nt, cdiag.data() + b * nt, b, out);
  }
  // The candidates that the form without cancellation computes better.
  const std::vector<std::size_t> low = precise ? candidates_to_recompute(errors, st.factor_flops, st.factor_entries, out)
                                               : std::vector<std::size_t>();
  if (!low.empty()) {
    solver_->begin_quadratic_forms(stages);
    const PriorModel prior{in.g0, ped.id1, ped.id2, eq.dvar, eq.of_animal};
    st.precise_solves = precise_forms(*solver_, prior, n, low, out, stages);
  }
  st.precise_candidates = static_cast<std::int64_t>(low.size());
  stages.finish();
  return out;
}

}  // namespace gw
