// The elimination order of the mixed-model equations, with and without a
// dense block: a permutation, the block's unknowns last as one front, and
// equations that the solver can analyse and factorise in that order as
// they stand.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "cholmod/factor.hpp"
#include "sparse/cholmod_handles.hpp"
#include "sparse/ordering.hpp"

namespace gw {
namespace {

// A symmetric positive definite matrix of order n: a random sparse
// pattern (a few entries a column), and a dense block joining the unknowns
// `dense`, diagonally dominant.
SparseLower equations(std::int64_t n, const std::vector<std::int64_t>& dense, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::set<std::int64_t>> rows(static_cast<std::size_t>(n));
  for (std::int64_t j = 0; j + 1 < n; ++j)
    for (int k = 0; k < 2; ++k) rows[static_cast<std::size_t>(j)].insert(j + 1 + static_cast<std::int64_t>(rng() % static_cast<unsigned>(std::min<std::int64_t>(n - j - 1, 40))));
  for (std::size_t a = 0; a < dense.size(); ++a)
    for (std::size_t b = a + 1; b < dense.size(); ++b) rows[static_cast<std::size_t>(dense[a])].insert(dense[b]);
  SparseLower m;
  m.n = n;
  m.colptr.push_back(0);
  for (std::int64_t j = 0; j < n; ++j) {
    m.rowind.push_back(j);
    m.values.push_back(static_cast<double>(n));
    for (const std::int64_t r : rows[static_cast<std::size_t>(j)]) {
      m.rowind.push_back(r);
      m.values.push_back(-0.5);
    }
    m.colptr.push_back(static_cast<std::int64_t>(m.rowind.size()));
  }
  return m;
}

struct Case {
  const char* name;
  Ordering ordering;
  int dense;  // unknowns in the dense block, every third from the 10th
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EliminationOrderCase : public ::testing::TestWithParam<Case> {};

TEST_P(EliminationOrderCase, PutsTheBlockLastAsOneFront) {
  const std::int64_t n = 600;
  std::vector<std::int64_t> dense;
  for (int k = 0; k < GetParam().dense; ++k) dense.push_back(10 + 3 * k);
  const SparseLower c = equations(n, dense, 7);
  const EliminationOrder order = elimination_order(c, dense, GetParam().ordering);

  std::vector<std::int64_t> sorted = order.perm;
  std::sort(sorted.begin(), sorted.end());
  for (std::int64_t k = 0; k < n; ++k) ASSERT_EQ(sorted[static_cast<std::size_t>(k)], k);
  EXPECT_TRUE(std::equal(dense.begin(), dense.end(), order.perm.end() - static_cast<std::ptrdiff_t>(dense.size())));

  // The permuted equations, analysed in their own order, factorise.
  Cholmod cm;
  CholmodSparse a = permuted(cm, to_cholmod(cm, c), order.perm);
  Analysis analysis = analyse_in_order(cm, a.get());
  const SupernodalView f = supernodal_view(*analysis.factor);
  EXPECT_FALSE(factorise(cm, a.get(), analysis.factor.get()).has_value());
  if (!dense.empty()) {
    // The block's unknowns end up in the last supernode.
    EXPECT_GE(f.ncols(f.nsuper - 1), static_cast<std::int64_t>(dense.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EliminationOrderCase,
                         ::testing::Values(Case{"least_memory", Ordering::least_memory, 0},
                                           Case{"least_memory_block", Ordering::least_memory, 60},
                                           Case{"amd_block", Ordering::amd, 60},
                                           Case{"metis_block", Ordering::metis, 60}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gw
