// What the sparse path hands its caller about each candidate's Var(û) where
// G0 A0(c, c) - PEV_c would cancel: the candidates recomputed without the
// subtraction, Var(û) symmetric bit for bit, exact zeros without a recorded
// relative, and an estimated error within the promise; and which candidates
// the cap on the solves keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cholmod/cholmod_solver.hpp"
#include "io/inputs.hpp"
#include "kit/herd.hpp"
#include "sparse/precise_variances.hpp"
#include "sparse/sparse_engine.hpp"

namespace gw {
namespace {

class PreciseVariances : public ::testing::TestWithParam<herd::LowReliabilityCase> {};

TEST_P(PreciseVariances, AreSymmetricExactWithoutInformationAndWithinThePromise) {
  const herd::LowReliabilityCase& c = GetParam();
  const Parameters par = read_parameters({"GParameter.csv", c.parameters});
  const int nt = par.ntrait;
  const Pedigree ped = read_pedigree({"Pedigree&Record.csv", c.pedigree}, nt);
  // G0 from the diagonal and below of the covariance table, R0 from above
  // it and the phenotypic variances.
  Matrix<double> g0(nt, nt), r0(nt, nt);
  for (int i = 0; i < nt; ++i)
    for (int j = 0; j < nt; ++j) {
      g0(i, j) = i >= j ? par.gp(i, j) : par.gp(j, i);
      r0(i, j) = i == j ? par.wvp[i] - par.gp(i, i) : i < j ? par.gp(i, j) : par.gp(j, i);
    }
  const std::vector<int> candidates = ped.candidates();
  // Whether each animal has a recorded relative: an ancestor or descendant
  // of a recorded animal's ancestors (these pedigrees have parents first).
  std::vector<char> ancestor(static_cast<std::size_t>(ped.nanim), 0), related(ancestor.size(), 0);
  for (int k = ped.nanim - 1; k >= 0; --k) {
    ancestor[k] = ancestor[k] || ped.nonr(k, 0) == 1;
    if (ancestor[k])
      for (const int p : {ped.id1[k], ped.id2[k]})
        if (p > 0) ancestor[p - 1] = 1;
  }
  for (int k = 0; k < ped.nanim; ++k) {
    related[k] = ancestor[k];
    for (const int p : {ped.id1[k], ped.id2[k]})
      if (p > 0 && related[p - 1]) related[k] = 1;
  }
  SparseStats stats;
  SparseEngine engine(make_cholmod_solver(), &stats);
  const CandidateSystems cv = engine.systems(EngineInput{g0.cview(), r0.cview(), ped});
  for (std::size_t b = 0; b < candidates.size(); ++b) {
    const double* var = cv.var.data() + b * nt * nt;
    for (int i = 0; i < nt; ++i)
      for (int j = 0; j < nt; ++j) {
        EXPECT_EQ(var[i + j * nt], var[j + i * nt]) << "line " << candidates[b] + 1;
        if (!related[candidates[b]]) {
          EXPECT_EQ(var[i + j * nt], 0.0) << "line " << candidates[b] + 1;
        }
      }
    EXPECT_LE(cv.error[b], kPromisedAccuracy) << "line " << candidates[b] + 1;
    if (!related[candidates[b]]) {
      EXPECT_EQ(cv.error[b], 0.0) << "line " << candidates[b] + 1;
    }
  }
  // Every case has candidates of tiny reliability.
  EXPECT_GT(stats.precise_candidates, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PreciseVariances, ::testing::ValuesIn(herd::low_reliability_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct CapCase {
  const char* name;
  std::vector<std::size_t> wanted;
  std::vector<double> cheap_error;  // of every candidate
  double factor_flops;
  std::vector<std::size_t> chosen;
};

void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class SolveCap : public ::testing::TestWithParam<CapCase> {};

// A factor of 10^6 values and 3 traits: a candidate's solves cost 6e6
// operations, so the cap is the larger of 64 candidates, the factorisation's
// operations and 2e9 (333 candidates) over that.
TEST_P(SolveCap, KeepsTheLargestEstimatedErrorsInOrder) {
  const CapCase& c = GetParam();
  EXPECT_EQ(solves_within_cap(c.wanted, c.cheap_error, c.factor_flops, 1e6, 3), c.chosen);
}

std::vector<std::size_t> first(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

// 400 candidates whose errors rise with their position, but for the first,
// the largest.
std::vector<double> rising(std::size_t n) {
  std::vector<double> e(n);
  for (std::size_t i = 0; i < n; ++i) e[i] = i == 0 ? 1.0 : 1e-9 * static_cast<double>(i);
  return e;
}

std::vector<std::size_t> first_and_last(std::size_t n, std::size_t keep) {
  std::vector<std::size_t> v{0};
  for (std::size_t i = n - (keep - 1); i < n; ++i) v.push_back(i);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SolveCap,
    ::testing::Values(CapCase{"all_within_the_floor", first(300), rising(300), 0, first(300)},
                      CapCase{"largest_errors_first_in_order", first(400), rising(400), 0, first_and_last(400, 333)},
                      CapCase{"ties_in_order", first(400), std::vector<double>(400, 1e-8), 0, first(333)},
                      CapCase{"the_factorisation_allows_more", first(400), rising(400), 3e9, first(400)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gw
