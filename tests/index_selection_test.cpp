// Selection on the index: the normal quantile and the selection intensity,
// the candidates' indexes and ranks from their EBVs, and the summary's
// numbers for two candidates worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "index/selection.hpp"

namespace gw {
namespace {

TEST(Selection, NormalQuantileAndIntensity) {
  // Quantiles to 1e-14 relative (published values), across the three
  // regions of the algorithm.
  const std::pair<double, double> quantiles[] = {
      {0.5, 0.0}, {0.975, 1.959963984540054}, {0.9, 1.2815515655446004}, {0.1, -1.2815515655446004},
      {1e-10, -6.361340902404056}, {1e-20, -9.262340089798408}};
  for (const auto& [p, z] : quantiles)
    EXPECT_NEAR(normal_quantile(p), z, 1e-13 * std::max(1.0, std::fabs(z))) << p;
  const std::pair<double, double> intensities[] = {{0.1, 1.7550}, {0.5, 0.7979}, {0.01, 2.6652}, {0.2, 1.3998}};
  for (const auto& [p, i] : intensities) EXPECT_NEAR(selection_intensity(p), i, 5e-5) << p;
}

TEST(Selection, SelectedCountIsTheCeilingOfTheShare) {
  const std::tuple<double, std::int64_t, std::int64_t> cases[] = {
      {0.1, 10, 1}, {0.1, 11, 2}, {0.7, 10, 7}, {0.5, 3, 2}, {0.1, 0, 0}, {0.3, 10, 3}, {0.01, 1, 1}};
  for (const auto& [p, n, k] : cases) EXPECT_EQ(selected_count(p, n), k) << p << " of " << n;
}

// Four candidates, two traits: group 1 lines 1, 2 and 4, group 2 line 3.
struct Fixture {
  std::vector<CandidateRow> rows;
  CandidateAverages avg;
  EbvTable ebv;
  std::vector<std::string> ids{"B", "A", "C", "D"};

  Fixture() {
    rows = {CandidateRow{1, 1, {1.0, 2.0}, {0.5, 0.4}, 1.0, {}}, CandidateRow{2, 1, {3.0, 0.0}, {0.3, 0.2}, 1.0, {}},
            CandidateRow{3, 2, {1.0, 1.0}, {0.6, 0.6}, 1.0, {}}, CandidateRow{4, 1, {0.0, 1.0}, {0.1, 0.1}, 1.0, {}}};
    avg.vv1 = {2.0, 1.0};
    avg.vv2 = {1.0, 1.0};
    avg.vv0 = {1.5, 1.0};
    avg.ncand1 = 3;
    avg.ncand2 = 1;
    avg.var_sum1 = {4.0, 1.0, 1.0, 2.0};  // column-major, symmetric
    avg.var_sum2 = {2.0, 0.5, 0.5, 1.0};
    ebv.ntrait = 2;
    // Lines 1 and 2 tie on group 1's index (2·1 + 1·2 = 2·2 + 1·0 = 4);
    // line 4 has no EBV of trait 2.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ebv.values = {1.0, 2.0, 2.0, 0.0, 5.0, -1.0, 9.0, nan};
  }
};

TEST(Selection, RanksWithinGroupsTiesByIdentifier) {
  Fixture f;
  rank_candidates(f.rows, f.ebv, f.avg, f.ids);
  EXPECT_EQ(f.rows[0].index, 4.0);
  EXPECT_EQ(f.rows[1].index, 4.0);
  EXPECT_EQ(f.rows[1].rank, 1) << "identifier A before B";
  EXPECT_EQ(f.rows[0].rank, 2);
  EXPECT_EQ(f.rows[0].index_own, 1.0 * 1.0 + 2.0 * 2.0);
  EXPECT_EQ(f.rows[1].index_own, 6.0);
  EXPECT_EQ(f.rows[2].index, 4.0);
  EXPECT_EQ(f.rows[2].rank, 1);
  EXPECT_EQ(f.rows[3].rank, 0) << "no EBV of trait 2";
  EXPECT_TRUE(std::isnan(f.rows[3].index) && std::isnan(f.rows[3].index_own));
}

TEST(Selection, SummaryOfTwoGroupsByHand) {
  Fixture f;
  rank_candidates(f.rows, f.ebv, f.avg, f.ids);
  const Summary s = summarize(f.rows, f.avg, 0.5, &f.ebv, f.ids);
  ASSERT_EQ(s.rows.size(), 3u);
  const double i = selection_intensity(0.5);
  // Group 1: S w = (4·2 + 1·1, 1·2 + 2·1) = (9, 4), w'Sw = 22, n = 3.
  const GroupSummary& g1 = s.rows[0];
  EXPECT_EQ(g1.group, 1);
  EXPECT_EQ(g1.candidates, 3);
  EXPECT_NEAR(g1.rel[0], 0.3, 1e-15);
  EXPECT_NEAR(g1.rel[1], 0.7 / 3, 1e-15);
  EXPECT_NEAR(g1.sd_index, std::sqrt(22.0 / 3), 1e-14);
  EXPECT_NEAR(g1.response[0], i * 3.0 / std::sqrt(22.0 / 3), 1e-14);
  EXPECT_NEAR(g1.response[1], i * (4.0 / 3) / std::sqrt(22.0 / 3), 1e-14);
  // Two of group 1 have EBVs: ⌈0.5 · 2⌉ = 1 selected, A (line 2).
  EXPECT_EQ(g1.selected, 1);
  EXPECT_EQ(g1.mean_ebv, (std::vector<double>{2.0, 0.0}));
  // Group 2: S w = (2.5, 1.5), w'Sw = 4, n = 1.
  const GroupSummary& g2 = s.rows[1];
  EXPECT_NEAR(g2.sd_index, 2.0, 1e-15);
  EXPECT_NEAR(g2.response[0], i * 2.5 / 2.0, 1e-15);
  EXPECT_EQ(g2.selected, 1);
  // All: S = (6, 1.5; 1.5, 3), w = (1.5, 1): S w = (10.5, 5.25), w'Sw =
  // 21, n = 4; ranked on w: 5·1.5 − 1 = 6.5 (C), 3.5 (B), 3 (A).
  const GroupSummary& all = s.rows[2];
  EXPECT_EQ(all.group, 0);
  EXPECT_EQ(all.candidates, 4);
  EXPECT_NEAR(all.sd_index, std::sqrt(21.0 / 4), 1e-14);
  EXPECT_NEAR(all.response[1], i * (5.25 / 4) / std::sqrt(21.0 / 4), 1e-14);
  EXPECT_EQ(all.selected, 2);
  EXPECT_EQ(all.mean_ebv, (std::vector<double>{3.0, 0.5}));
}

}  // namespace
}  // namespace gw
