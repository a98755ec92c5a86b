// Parameters that describe no population: which lines, with which numbers
// and what to do, and nothing for the parameter files that come with the
// program and its tests; bending to the nearest positive definite matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "io/inputs.hpp"
#include "index/bending.hpp"
#include "index/parameter_checks.hpp"
#include "index/traits.hpp"
#include "dense/record_matrix.hpp"
#include "io/input_file.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;

ParameterReview review_of(const std::string& parameters) {
  const Parameters par = read_parameters(InputText{kParameterFileName, parameters});
  const TraitMatrices t = trait_matrices(par);
  return review_parameters(par.k0, par.wvp, t.g0.cview(), t.r0.cview(), kParameterFileName);
}

// n traits whose genetic variance exceeds the phenotypic one.
std::string too_heritable(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += "1,1";
    for (int j = 0; j < n; ++j) s += j == i ? ",2" : ",0";
    s += "\n";
  }
  return s;
}

struct Case {
  const char* name;
  std::string parameters;
  std::vector<std::string> faults;    // each fault begins with its entry, in this order
  std::vector<std::string> warnings;  // the same for the warnings
  bool bendable = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ParameterReviews : public ::testing::TestWithParam<Case> {};

TEST_P(ParameterReviews, NameTheLineTheTraitsTheValuesAndTheFix) {
  const Case& c = GetParam();
  const ParameterReview got = review_of(c.parameters);
  const auto expect_lines = [](const std::vector<std::string>& got, const std::vector<std::string>& want) {
    ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].rfind(want[i], 0), 0u) << got[i];
  };
  expect_lines(got.faults, c.faults);
  expect_lines(got.warnings, c.warnings);
  EXPECT_EQ(got.bendable, c.bendable);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterReviews,
    ::testing::Values(
        Case{"plausible", "5,10,3,1\n2,20,0.5,4\n", {}, {}},
        // Perfectly correlated traits: a correlation of 1 to rounding and a
        // G0 that is singular but positive semi-definite, which a
        // population can have.
        Case{"correlation_one", "1,10,2,0\n1,10,2.449489742783178,3\n", {},
             {"GParameter.csv: the genetic covariance matrix is singular: traits 1 and 2 have a genetic correlation "
              "of 1 (covariance 2.44949, genetic variances 2 and 3)"}},
        Case{"heritability_one", "1,10,10,0\n1,20,0.5,4\n", {}, {}},
        Case{"genetic_above_phenotypic", "5,10,30,1\n2,20,0.5,4\n",
             {"line 1: the genetic variance of trait 1 (30) is greater than its phenotypic variance (10): "
              "heritability 3, outside (0, 1]; correct fields 2 and 3"},
             {}},
        Case{"negative_genetic", "5,10,3,1\n2,20,0.5,-4\n",
             {"line 2: the genetic variance of trait 2 (-4) is not positive: heritability -0.2, outside (0, 1]; "
              "correct field 4"},
             {}},
        Case{"phenotypic_zero", "1,0,0\n", {"line 1: the phenotypic variance of trait 1 (0) is not positive"}, {}},
        // The correlation explains why G0 is not positive semi-definite:
        // no line of its own for that.
        Case{"genetic_correlation", "1,10,3,0\n1,10,4,2\n",
             {"line 2: the genetic correlation of traits 1 and 2 is r_g = 1.63299 (covariance 4 in field 3, genetic "
              "variances 3 and 2), outside [-1, 1]; correct field 3 to a covariance between -2.44949 and 2.44949"},
             {},
             true},
        Case{"residual_correlation", "5,10,3,100\n2,20,0.5,4\n",
             {"line 1: the residual correlation of traits 1 and 2 is r_e = 9.44911 (covariance 100 in field 4, "
              "residual variances 7 and 16), outside [-1, 1]"},
             {},
             true},
        Case{"genetic_not_semidefinite", "1,10,1,0,0\n1,10,0.9,1,0\n1,10,0.9,-0.9,1\n",
             {"the genetic covariance matrix is not positive semi-definite: the genetic (co)variances of traits 1, "
              "2 and 3 cannot hold together"},
             {},
             true},
        // The same correlations for a trait in tiny units beside one in
        // large units: definiteness does not depend on the units.
        Case{"genetic_not_semidefinite_in_mixed_units", "1,1e-8,1e-9,0,0\n1,1e4,9e-4,1e3,0\n1,1e4,9e-4,-900,1e3\n",
             {"the genetic covariance matrix is not positive semi-definite: the genetic (co)variances of traits 1, "
              "2 and 3 cannot hold together"},
             {},
             true},
        // Residual variances 9, correlations 0.9, 0.9 and -0.9; trait 4 is
        // unrelated and left out of the line.
        Case{"residual_not_semidefinite", "1,10,1,8.1,0,8.1\n1,10,0,1,0,-8.1\n1,10,0,0,1,0\n1,10,0,0,0,1\n",
             {"the residual covariance matrix is not positive semi-definite: the residual (co)variances of traits "
              "1, 2 and 4 cannot hold together"},
             {},
             true},
        // Heritability 1 leaves no residual variance, and then no residual
        // covariance either.
        Case{"residual_covariance_without_variance", "5,10,10,1\n2,20,0.5,4\n",
             {"the residual covariance matrix is not positive semi-definite: the residual covariance of traits 1 "
              "and 2 (1) is not possible with their variances (0 and 16)"},
             {},
             true},
        Case{"phenotypes_fix_one_another", "1,10,3,7\n1,10,3,3\n",
             {"the phenotypic covariance matrix is singular: the phenotypes of traits 1 and 2 fix one another"}, {}},
        Case{"targets_all_zero", "0,10,3,1\n0,20,0.5,4\n", {},
             {"GParameter.csv: the target value K0 (field 1) is 0 for every trait, so every weight is 0"}},
        // Thirty such traits: ten lines and a count of the rest.
        Case{"many", too_heritable(30),
             {"line 1: the genetic variance of trait 1 (2)", "line 2:", "line 3:", "line 4:", "line 5:", "line 6:",
              "line 7:", "line 8:", "line 9:", "line 10:",
              "20 more traits with an impossible phenotypic or genetic variance (not listed)"},
             {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Bending: the nearest correlation matrix of a known example (Higham 2002,
// section 4: [1 1 0; 1 1 1; 0 1 1], whose nearest correlation matrix has
// off-diagonal elements 0.7607 and 0.1573 to four decimals), and of a pair
// with a correlation beyond 1 (1 - floor exactly).
TEST(Bending, FindsTheNearestCorrelationMatrix) {
  Matrix<double> c(3, 3);
  const double v[9] = {1, 1, 0, 1, 1, 1, 0, 1, 1};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) c(i, j) = v[i + 3 * j];
  const Matrix<double> x = nearest_correlation(c.cview(), 0.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(x(i, i), 1.0);
  EXPECT_NEAR(x(0, 1), 0.7607, 5e-5);
  EXPECT_NEAR(x(1, 2), 0.7607, 5e-5);
  EXPECT_NEAR(x(0, 2), 0.1573, 5e-5);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(x(i, j), x(j, i));

  Matrix<double> pair(2, 2);
  pair(0, 0) = pair(1, 1) = 1.0;
  pair(0, 1) = pair(1, 0) = 1.1547;
  const Matrix<double> y = nearest_correlation(pair.cview(), kBendFloor);
  EXPECT_NEAR(y(0, 1), 1.0 - kBendFloor, 1e-12);
}

// Bending the table: only the covariances move, rounded to correlations of
// 6 decimals; a matrix that is positive definite stays as it is; impossible
// variances are left to the refusal; the bent table passes the review.
TEST(Bending, ChangesOnlyTheCovariancesThatMustChange) {
  Parameters par = read_parameters(InputText{kParameterFileName, "5,10,3,1\n2,20,4,4\n"});
  const std::vector<BentValue> bent = bend_parameters(par);
  ASSERT_EQ(bent.size(), 1u);
  EXPECT_EQ(bent[0].line, 2);
  EXPECT_EQ(bent[0].field, 3);
  EXPECT_TRUE(bent[0].genetic);
  EXPECT_EQ(bent[0].before, 4.0);
  EXPECT_EQ(bent[0].r_after, 0.999);
  EXPECT_EQ(bent[0].after, 0.999 * (std::sqrt(3.0) * std::sqrt(4.0)));
  EXPECT_EQ(par.gp(1, 0), bent[0].after);
  EXPECT_EQ(par.gp(0, 1), 1.0);  // the residual covariance stays
  EXPECT_EQ(par.gp(0, 0), 3.0);
  EXPECT_EQ(par.wvp[1], 20.0);
  const TraitMatrices t = trait_matrices(par);
  EXPECT_TRUE(review_parameters(par.k0, par.wvp, t.g0.cview(), t.r0.cview(), kParameterFileName).faults.empty());

  for (const char* unchanged : {"5,10,3,1\n2,20,0.5,4\n", "5,10,30,1\n2,20,4,4\n"}) {
    Parameters p = read_parameters(InputText{kParameterFileName, unchanged});
    EXPECT_TRUE(bend_parameters(p).empty()) << unchanged;
  }

  // Three traits that cannot hold together, and a residual covariance of a
  // trait with heritability 1: every bent table passes the review.
  for (const char* table : {"1,10,1,0,0\n1,10,0.9,1,0\n1,10,0.9,-0.9,1\n", "5,10,10,1\n2,20,0.5,4\n",
                            "1,10,1,8.1,0,8.1\n1,10,0,1,0,-8.1\n1,10,0,0,1,0\n1,10,0,0,0,1\n"}) {
    Parameters p = read_parameters(InputText{kParameterFileName, table});
    EXPECT_FALSE(bend_parameters(p).empty()) << table;
    const TraitMatrices m = trait_matrices(p);
    const ParameterReview review =
        review_parameters(p.k0, p.wvp, m.g0.cview(), m.r0.cview(), kParameterFileName);
    EXPECT_TRUE(review.faults.empty()) << table << ::testing::PrintToString(review.faults);
  }
}

// The parameter files of the examples and of the end-to-end fixtures are
// plausible: a run on them writes nothing on standard error.
TEST(ParameterReviews, NothingForTheBundledParameterFiles) {
  std::vector<fs::path> dirs;
  for (const char* root : {GAINWEIGHTS_EXAMPLES, GAINWEIGHTS_TEST_DATA "/e2e"})
    for (const auto& e : fs::directory_iterator(root))
      if (fs::exists(e.path() / kParameterFileName)) dirs.push_back(e.path());
  ASSERT_GE(dirs.size(), 10u);
  for (const fs::path& dir : dirs) {
    const Parameters par = read_parameters(load_input_file(dir, kParameterFileName));
    const TraitMatrices t = trait_matrices(par);
    const ParameterReview review = review_parameters(par.k0, par.wvp, t.g0.cview(), t.r0.cview(), kParameterFileName);
    EXPECT_EQ(review.faults, std::vector<std::string>{}) << dir;
    EXPECT_EQ(review.warnings, std::vector<std::string>{}) << dir;
  }
}

// Large matrices: three traits among 300 that cannot hold together are
// found and named alone; a positive definite matrix and a singular positive
// semi-definite one (rank 40) pass.
TEST(IndefiniteTraits, FindsTheTraitsInvolvedAmongMany) {
  const int n = 300;
  Matrix<double> m(n, n);
  for (int i = 0; i < n; ++i) {
    m(i, i) = 2.0;
    if (i + 1 < n) m(i, i + 1) = m(i + 1, i) = 0.5;  // diagonally dominant
  }
  ASSERT_EQ(indefinite_traits(m.cview()), std::nullopt);
  for (const int i : {49, 119, 169})
    for (int j = 0; j < n; ++j)
      if (j != i) m(i, j) = m(j, i) = 0.0;
  m(49, 119) = m(119, 49) = 1.8;
  m(49, 169) = m(169, 49) = 1.8;
  m(119, 169) = m(169, 119) = -1.8;
  EXPECT_EQ(indefinite_traits(m.cview()), (std::vector<int>{49, 119, 169}));

  Matrix<double> b(n, 40), s(n, n);
  for (int j = 0; j < 40; ++j)
    for (int i = 0; i < n; ++i) b(i, j) = std::sin(1.0 + i * 0.37 + j * 1.91);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      for (int l = 0; l < 40; ++l) s(i, j) += b(i, l) * b(j, l);
  EXPECT_EQ(indefinite_traits(s.cview()), std::nullopt);
}

}  // namespace
}  // namespace gw
