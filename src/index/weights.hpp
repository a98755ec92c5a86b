// The candidates' weights from the systems an engine formed, the same for
// every engine: each candidate's Var(û) tested for determinedness, the solve
// of Var(û) w = K0, the sums within the two groups and the averages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/matrix.hpp"
#include "base/stages.hpp"
#include "engine/engine.hpp"
#include "model/model.hpp"
#include "model/result.hpp"

namespace gw {

// A candidate's index weights are determined when its Var(û) is positive
// definite to working precision. The test is made on Var(û) scaled to
// reliabilities, S = D^-1/2 Var(û) D^-1/2 with D = diag(G0) A0(c, c), so
// that it does not depend on the units of the traits: the weights are
// determined when every pivot of a Cholesky factorisation of S with
// symmetric pivoting (largest remaining diagonal first) exceeds this.
inline constexpr double kDeterminedPivot = 1e-9;

// Why a candidate's weights are not determined: the traits of which the
// records present tell nothing (`unknown`), and those known only through
// their genetic correlation with the traits that are determined (`through`
// and `known`). Traits are 0-based and ascending.
struct Undetermined {
  int line = 0;  // 1-based line of the pedigree file
  std::vector<int> unknown, through, known;
  // Var(û) is not even positive semi-definite, which no population gives:
  // the parameters are not a proper covariance structure.
  bool indefinite = false;

  // In a breeder's words, for example "its breeding value for trait 2 is
  // known only through its genetic correlation with trait 1".
  std::string reason() const;
};

// The undetermined traits of the candidate on 1-based `line` with system
// matrix `var` (T x T) and relationship with itself `a_cc`; nothing when its
// weights are determined, or when `var` holds a value that is not finite
// (the solver then reports the system). `own` (T flags, optional): the
// traits the candidate has records of; they are taken as known first, so
// that a trait of its own is never named as known only through another.
std::optional<Undetermined> undetermined_traits(ConstMatView var, ConstMatView g0, double a_cc, int line,
                                                const bool* own = nullptr);

// The condition number (2-norm) of `var` scaled to unit diagonal,
// D^-1/2 var D^-1/2 with D = diag(var): how much the weights can move
// relative to a relative change of the elements of var, whatever the units
// of the traits. Infinite when var is not positive definite.
double scaled_condition(ConstMatView var);

// Beyond this scaled condition number a candidate's weights carry fewer
// digits than the two paths promise to agree on. The two paths' Var(û)
// agree to about kSystemAccuracy relative, element by element (measured:
// 1e-16 to 1e-14 on the bundled herd and the test herds), and their weights
// then differ by up to about the condition number times that (measured on
// the bundled herd with a genetic correlation of 0.9999: condition 3e7,
// weights 6e-8 apart).
inline constexpr double kSystemAccuracy = 1e-14;
inline constexpr double kConditionLimit = 1e-9 / kSystemAccuracy;

// A candidate whose system is too ill-conditioned for 1e-9.
struct IllConditioned {
  int line = 0;  // 1-based line of the pedigree file
  double condition = 0;
  // The significant digits of its weights that can be trusted.
  int digits() const;
};

struct CandidateAverages {
  std::vector<double> vv1;  // average weights of group 1 (NaN when the group is empty)
  std::vector<double> vv2;  // average weights of group 2 (NaN when the group is empty)
  std::vector<double> vv0;  // overall average: mean of the two group averages
  std::int64_t ncand1 = 0;  // candidates averaged in each group
  std::int64_t ncand2 = 0;
  // The candidates whose weights are not determined, in file order; they
  // are in neither group.
  std::vector<Undetermined> undetermined;
  // The candidates whose weights are determined, but to fewer digits than
  // the paths agree on (scaled condition number above kConditionLimit).
  std::vector<IllConditioned> ill_conditioned;
  // When asked for: the sums of the Var(û) of each group's averaged
  // candidates, T x T column-major, added in file order; empty otherwise.
  std::vector<double> var_sum1, var_sum2;
};

// Solves the candidates' systems Var(û) w = K0 one after another and sums
// the weight vectors within the two groups; averages() gives the group
// averages and the overall average. With `rows`, every candidate's own
// result is appended there as well; with `var_sums`, the Var(û) of the
// averaged candidates are summed within the groups too (for the summary).
class WeightAverager {
 public:
  WeightAverager(ConstMatView g0, const Pedigree& ped, const std::vector<double>& k0,
                 std::vector<CandidateRow>* rows = nullptr, bool var_sums = false);

  // Solves lhs w = K0 for the candidate on 0-based line k, whose
  // relationship with itself is a_kk = A0(k, k), and adds w to the sum of
  // its group. A candidate whose weights are not determined (see
  // undetermined_traits) is set aside instead, in no group, and its row
  // has no weights. A system that overflows or that the iteration finds
  // singular ends the run with a Failure naming the line.
  void add(int k, ConstMatView lhs, double a_kk);

  // An empty group has no average (NaN), and the overall average is then
  // the other group's average alone.
  CandidateAverages averages() const;

 private:
  ConstMatView g0_;
  const Pedigree& ped_;
  const std::vector<double>& k0_;
  std::vector<CandidateRow>* rows_;
  std::vector<double> rhs_, w_, sum1_, sum2_;
  std::vector<double> var_sum1_, var_sum2_;  // empty unless asked for
  std::int64_t ncand1_ = 0, ncand2_ = 0;
  std::vector<Undetermined> undetermined_;
  std::vector<IllConditioned> ill_conditioned_;
};

// The stage of the solves on the progress line.
inline constexpr const char* kWeightsStage = "computing the candidates' weights";

// Every candidate's weights from the systems an engine formed, in file
// order, and their averages (see WeightAverager, also for `var_sums`).
// `stages`, when given, is told the share of the candidates done.
CandidateAverages average_weights(const CandidateSystems& systems, ConstMatView g0, const Pedigree& ped,
                                  const std::vector<double>& k0, std::vector<CandidateRow>* rows = nullptr,
                                  StageObserver* stages = nullptr, bool var_sums = false);

}  // namespace gw
