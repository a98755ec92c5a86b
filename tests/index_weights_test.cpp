// Why a candidate's weights are not determined, in a breeder's words, and
// how well determined they are where they are.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "index/weights.hpp"

namespace gw {
namespace {

Matrix<double> matrix(int n, const std::vector<double>& by_columns) {
  Matrix<double> m(n, n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) m(i, j) = by_columns[static_cast<std::size_t>(i + j * n)];
  return m;
}

// Var(û) of rank 2 among 3 traits, in units of G0 = I: v1 = (1, 0.9, 0)
// and v2 = (0, 0.1, 0.3), so trait 1 is known best, trait 2 nearly as well
// through it, trait 3 a little.
const std::vector<double> kRankTwo = {1, 0.9, 0, 0.9, 0.82, 0.03, 0, 0.03, 0.09};

struct ReasonCase {
  const char* name;
  std::vector<bool> own;  // the traits the candidate has records of
  std::string reason;
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class UndeterminedReason : public ::testing::TestWithParam<ReasonCase> {};

// A trait the candidate has a record of is never the one named as known
// only through the others.
TEST_P(UndeterminedReason, NeverNamesATraitOfItsOwnRecords) {
  const ReasonCase& c = GetParam();
  const Matrix<double> var = matrix(3, kRankTwo), g0 = matrix(3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  const auto own = std::make_unique<bool[]>(3);
  for (int t = 0; t < 3; ++t) own[t] = c.own[static_cast<std::size_t>(t)];
  const std::optional<Undetermined> u = undetermined_traits(var.cview(), g0.cview(), 1.0, 7, own.get());
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->line, 7);
  EXPECT_EQ(u->reason(), c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndeterminedReason,
    ::testing::Values(
        ReasonCase{"no_own_record", {false, false, false},
                   "its breeding value for trait 2 is known only through the genetic correlations with traits 1 and 3"},
        ReasonCase{"own_record_of_the_trait_known_through_others", {false, true, false},
                   "its breeding value for trait 1 is known only through the genetic correlations with traits 2 and 3"},
        ReasonCase{"own_records_of_two", {false, true, true},
                   "its breeding value for trait 1 is known only through the genetic correlations with traits 2 and 3"}),
    [](const auto& info) { return std::string(info.param.name); });

// The scaled condition number does not depend on the units of the traits:
// for two traits whose predicted values correlate by r it is (1 + r) / (1 - r).
TEST(ScaledCondition, IsThatOfTheCorrelationsWhateverTheUnits) {
  for (const double r : {0.0, 0.5, 0.9999}) {
    for (const double unit : {1.0, 1e-6, 1e8}) {
      const Matrix<double> var = matrix(2, {4 * unit * unit, 2 * r * unit, 2 * r * unit, 1});
      EXPECT_NEAR(scaled_condition(var.cview()), (1 + r) / (1 - r), 1e-9 * (1 + r) / (1 - r)) << r << " " << unit;
    }
  }
  EXPECT_TRUE(std::isinf(scaled_condition(matrix(2, {1, 0, 0, 0}).cview())));
  EXPECT_TRUE(std::isinf(scaled_condition(matrix(2, {1, 1, 1, 1}).cview())));
}

}  // namespace
}  // namespace gw
