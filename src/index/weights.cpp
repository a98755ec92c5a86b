/*
 * Turns each candidate's Var(û) system into index weights and group averages. WeightAverager::add
 * first asks undetermined_traits whether the system, scaled to reliabilities, passes the pivoted
 * Cholesky test; a candidate that fails is set aside with its reason, and any other is solved for
 * Var(û) w = K0, checked with scaled_condition and summed into group 1 or group 2. averages()
 * divides those sums by the counts, and average_weights calls add for every candidate in order
 * while reporting progress. The buffers rhs_ and w_ are reused from one candidate to the next.
 */
#include "index/weights.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "base/failure.hpp"
#include "kernels/kernels.hpp"
#include "kernels/blas.hpp"

namespace gw {

// ----------------------------------------------------------------- weights

namespace {

// The largest target in magnitude.
double largest_target(const std::vector<double>& k0) {
  // Starts at zero, so an empty K0 gives 0; the value is used only in the message about an
  // unsolvable candidate.
  double largest = 0.0;
  for (const double v : k0) largest = std::max(largest, std::fabs(v));
  return largest;
}

}  // namespace

WeightAverager::WeightAverager(ConstMatView g0, const Pedigree& ped, const std::vector<double>& k0,
                               std::vector<CandidateRow>* rows, bool var_sums)
    : g0_(g0),
      ped_(ped),
      k0_(k0),
      rows_(rows),
      rhs_(k0.size()),
      w_(k0.size()),
      sum1_(k0.size(), 0.0),
      sum2_(k0.size(), 0.0) {
  // The two sums stay empty when not asked for, and add() skips them by testing for emptiness.
  if (!var_sums) return;
  var_sum1_.assign(k0.size() * k0.size(), 0.0);
  var_sum2_ = var_sum1_;
}

namespace {

// "trait 2", "traits 1 and 3", "traits 1, 2 and 4" (1-based).
std::string traits_text(const std::vector<int>& traits) {
  std::string s = traits.size() == 1 ? "trait " : "traits ";
  for (std::size_t i = 0; i < traits.size(); ++i) {
    // For {0, 1, 3} the second entry gets ", " and the last gets " and ", which gives "traits 1, 2
    // and 4".
    if (i > 0) s += i + 1 == traits.size() ? " and " : ", ";
    s += std::to_string(traits[i] + 1);
  }
  return s;
}

}  // namespace

std::string Undetermined::reason() const {
  // An indefinite system is reported alone, whatever the three lists hold.
  if (indefinite)
    return "its Var(û) is not positive semi-definite, which no population gives: the genetic and residual "
           "(co)variances together describe no possible population (see the warnings on the parameter file)";
  if (known.empty()) return "no present record carries information on it: neither it nor a relative has a record";
  std::string s;
  if (!through.empty())
    s = "its " + std::string(through.size() == 1 ? "breeding value" : "breeding values") + " for " +
        traits_text(through) + (through.size() == 1 ? " is" : " are") + " known only through the genetic " +
        (known.size() == 1 ? "correlation" : "correlations") + " with " + traits_text(known);
  // When `through` is empty, the text begins directly with "nothing is known", without the joining
  // ", and ".
  if (!unknown.empty())
    s += (s.empty() ? "" : ", and ") + std::string("nothing is known of its breeding ") +
         (unknown.size() == 1 ? "value" : "values") + " for " + traits_text(unknown);
  return s;
}

std::optional<Undetermined> undetermined_traits(ConstMatView var, ConstMatView g0, double a_cc, int line,
                                                const bool* own) {
  const auto n = static_cast<std::size_t>(var.rows);
  std::vector<double> scale(n), s(n * n), rel(n);
  // Dividing by scale puts each trait's reliability on the diagonal of S: G0(t,t) = 4, a_cc = 1
  // and Var(t,t) = 2 give a scale of 2 and a reliability of 0.5.
  for (std::size_t t = 0; t < n; ++t) scale[t] = std::sqrt(std::fabs(g0(t, t)) * a_cc);
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) {
      const double v = var(i, j);
      if (!std::isfinite(v)) return std::nullopt;
      // A trait without genetic variance has no breeding value to know.
      s[i + j * n] = scale[i] > 0.0 && scale[j] > 0.0 ? v / scale[i] / scale[j] : 0.0;
    }
  // The reliabilities are copied out of s before s is handed to the factorisation through view.
  for (std::size_t t = 0; t < n; ++t) rel[t] = s[t + t * n];
  const auto size = static_cast<std::int64_t>(n);
  const MatView view{s.data(), size, size, size};
  std::vector<std::int64_t> order;
  const std::int64_t taken = pivoted_cholesky(view, kDeterminedPivot, order, own);
  // All T pivots were taken, so the weights are determined.
  if (taken == size) return std::nullopt;
  // Every trait left has no part of its variance that the traits taken so
  // far do not explain.
  Undetermined u;
  u.line = line;
  for (std::int64_t q = 0; q < size; ++q) {
    const std::int64_t t = order[static_cast<std::size_t>(q)];
    // A trait outside the taken pivots whose diagonal in view is below -kDeterminedPivot marks the
    // system as indefinite.
    u.indefinite = u.indefinite || (q >= taken && view(t, t) < -kDeterminedPivot);
    if (q < taken)
      u.known.push_back(static_cast<int>(t));
    else
      (rel[static_cast<std::size_t>(t)] > kDeterminedPivot ? u.through : u.unknown).push_back(static_cast<int>(t));
  }
  // order follows the pivots, while the lists are promised in ascending trait order.
  for (std::vector<int>* v : {&u.known, &u.through, &u.unknown}) std::sort(v->begin(), v->end());
  return u;
}

double scaled_condition(ConstMatView var) {
  const int n = static_cast<int>(var.rows);
  std::vector<double> s(static_cast<std::size_t>(n) * n), w(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const double di = var(i, i), dj = var(j, j);
      // A diagonal that is zero, negative or NaN is caught here, before any division or square
      // root.
      if (!(di > 0.0 && dj > 0.0)) return std::numeric_limits<double>::infinity();
      s[i + static_cast<std::size_t>(j) * n] = i == j ? 1.0 : var(i, j) / std::sqrt(di) / std::sqrt(dj);
    }
  int info = 0, lwork = -1;
  double query = 0;
  // A first call with lwork = -1 asks only for the workspace size. "N" asks for eigenvalues alone,
  // in ascending order, so front() is the smallest and back() the largest.
  dsyev_("N", "L", &n, s.data(), &n, w.data(), &query, &lwork, &info, 1, 1);
  lwork = std::max(1, static_cast<int>(query));
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dsyev_("N", "L", &n, s.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
  if (info != 0 || !(w.front() > 0.0)) return std::numeric_limits<double>::infinity();
  return w.back() / w.front();
}

int IllConditioned::digits() const {
  // Condition 3e7 gives an error of 3e-7, and floor(6.52) gives 6 trusted digits.
  const double error = condition * kSystemAccuracy;
  return error >= 1.0 ? 0 : static_cast<int>(std::floor(-std::log10(error)));
}

void WeightAverager::add(int k, ConstMatView lhs, double a_kk) {
  const auto n = static_cast<std::int64_t>(w_.size());
  // Only group 1 counts as first; every other group value is summed as group 2.
  const bool first = ped_.group(k) == 1;
  const auto reliabilities = [&] {
    std::vector<double> rel(w_.size());
    for (std::int64_t i = 0; i < n; ++i) {
      const double g = g0_(i, i);
      // Var(û) is positive semi-definite: a diagonal element below zero is
      // rounding, and a reliability is never below 0.
      rel[i] = g != 0.0 ? std::max(0.0, lhs(i, i) / (g * a_kk)) : std::numeric_limits<double>::quiet_NaN();
    }
    return rel;
  };
  // The record flags let undetermined_traits take the traits the candidate has records of first.
  const auto own = std::make_unique<bool[]>(static_cast<std::size_t>(n));
  for (std::int64_t t = 0; t < n; ++t) own[static_cast<std::size_t>(t)] = ped_.recorded(k, static_cast<int>(t));
  if (std::optional<Undetermined> u = undetermined_traits(lhs, g0_, a_kk, k + 1, own.get())) {
    if (rows_)
      rows_->push_back(CandidateRow{k + 1, first ? 1 : 2, std::vector<double>(w_.size()), reliabilities(), 0.0,
                                    u->reason()});
    undetermined_.push_back(std::move(*u));
    return;
  }
  // rhs_ is reloaded from K0 before every candidate's solve.
  rhs_ = k0_;
  try {
    spdcgg(static_cast<int>(k0_.size()), lhs, rhs_.data(), w_.data());
  } catch (const Failure& f) {
    // The test of determinedness passed: a degenerate direction means sums
    // that underflow, an overflow sums that exceed double precision.
    if (f.is<cause::DegenerateDirection>())
      throw Failure(cause::CandidateUnsolvable{k + 1, largest_target(k0_)});
    if (f.is<cause::IterationOverflow>()) throw Failure(cause::CandidateOverflow{k + 1});
    throw;
  }
  // An ill-conditioned candidate is only noted here; its weights are still averaged below.
  if (const double condition = scaled_condition(lhs); condition > kConditionLimit)
    ill_conditioned_.push_back(IllConditioned{k + 1, condition});
  std::vector<double>& sum = first ? sum1_ : sum2_;
  for (std::size_t i = 0; i < sum.size(); ++i) sum[i] = sum[i] + w_[i];
  if (std::vector<double>& var_sum = first ? var_sum1_ : var_sum2_; !var_sum.empty())
    for (std::int64_t j = 0; j < n; ++j)
      for (std::int64_t i = 0; i < n; ++i) var_sum[static_cast<std::size_t>(i + j * n)] += lhs(i, j);
  ++(first ? ncand1_ : ncand2_);
  if (!rows_) return;
  CandidateRow row{k + 1, first ? 1 : 2, w_, reliabilities(), 0.0, {}};
  // s = w' Var(û) w, so sd_index is the standard deviation of the index built from these weights.
  double s = 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    double lw = 0.0;
    for (std::int64_t j = 0; j < n; ++j) lw += lhs(i, j) * w_[j];
    s += w_[i] * lw;
  }
  row.sd_index = std::sqrt(s);
  rows_->push_back(std::move(row));
}

CandidateAverages WeightAverager::averages() const {
  const std::size_t n = k0_.size();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  CandidateAverages avg;
  avg.ncand1 = ncand1_;
  avg.ncand2 = ncand2_;
  avg.undetermined = undetermined_;
  avg.ill_conditioned = ill_conditioned_;
  avg.var_sum1 = var_sum1_;
  avg.var_sum2 = var_sum2_;
  avg.vv1.resize(n);
  avg.vv2.resize(n);
  avg.vv0.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    avg.vv1[i] = ncand1_ > 0 ? sum1_[i] / static_cast<double>(ncand1_) : nan;
    avg.vv2[i] = ncand2_ > 0 ? sum2_[i] / static_cast<double>(ncand2_) : nan;
    // With one group empty, the overall average is the other group's average; with both empty,
    // every entry stays NaN.
    if (ncand1_ == 0)
      avg.vv0[i] = avg.vv2[i];
    else if (ncand2_ == 0)
      avg.vv0[i] = avg.vv1[i];
    else
      avg.vv0[i] = (avg.vv1[i] + avg.vv2[i]) / 2;
  }
  return avg;
}

CandidateAverages average_weights(const CandidateSystems& systems, ConstMatView g0, const Pedigree& ped,
                                  const std::vector<double>& k0, std::vector<CandidateRow>* rows,
                                  StageObserver* stages, bool var_sums) {
  const Stage stage(stages, kWeightsStage);
  WeightAverager averager(g0, ped, k0, rows, var_sums);
  const std::size_t count = systems.candidates.size();
  for (std::size_t b = 0; b < count; ++b) {
    averager.add(systems.candidates[b], systems.var_of(b), systems.a_diag[b]);
    // Progress is the share of candidates done, for example 3 of 4 gives 0.75.
    stage.update(static_cast<double>(b + 1) / static_cast<double>(count));
  }
  return averager.averages();
}

}  // namespace gw
