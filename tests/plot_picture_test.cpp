// The picture of the candidates: each format is what its name says, the
// candidates farthest from their group's average carry labels that do not
// overlap, weights over orders of magnitude get a logarithmic axis, a group
// without candidates or a trait without finite weights draws, and the weight
// axis ends with distinct tick texts for weights of any size and spread.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>

#include "plot/plot.hpp"
#include "kit/process.hpp"

namespace gw {
namespace {

// Two traits, ten candidates in each group near their averages, and one
// candidate of group 1 far above them in trait 2.
PlotInput small_input() {
  PlotInput in;
  in.titles = {"gain", "litter size"};
  for (int k = 0; k < 20; ++k) {
    PlotCandidate c;
    c.id = "A-" + std::to_string(k);
    c.group = k < 10 ? 1 : 2;
    c.w = {0.05 + 0.001 * k, 4.0 + 0.1 * (k % 5)};
    c.rel = {0.3 + 0.01 * k, 0.1 + 0.005 * k};
    in.candidates.push_back(c);
  }
  in.candidates[3].w[1] = 32;
  in.candidates[3].id = "B-0300";
  in.vv1 = {0.0545, 6.9};
  in.vv2 = {0.0645, 4.2};
  return in;
}

TEST(Plot, EachFormatIsWhatItsNameSays) {
  struct {
    const char* name;
    std::string magic;
  } cases[] = {{"herd.png", "\x89PNG\r\n"}, {"herd.SVG", "<?xml"}, {"herd.pdf", "%PDF-"}};
  for (const auto& c : cases) {
    const std::optional<PlotFormat> f = plot_format(c.name);
    ASSERT_TRUE(f) << c.name;
    const std::string bytes = render_plot(small_input(), *f);
    EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic) << c.name;
    EXPECT_GT(bytes.size(), 1000u) << c.name;
  }
  for (const char* bad : {"herd.jpg", "herd", "png", "herd.png.txt"}) EXPECT_FALSE(plot_format(bad)) << bad;
}

TEST(Plot, LabelsTheCandidatesFarthestFromTheirAverage) {
  PlotLayout layout;
  render_plot(small_input(), PlotFormat::svg, &layout);
  ASSERT_EQ(layout.labelled.size(), 2u);
  ASSERT_FALSE(layout.labelled[1].empty());
  EXPECT_EQ(layout.labelled[1][0], "B-0300");
  EXPECT_LE(layout.labelled[0].size(), 6u);
  // Zero and the larger magnitudes first.
  using Labels = std::vector<std::string>;
  EXPECT_EQ(layout.tick_labels,
            (std::vector<Labels>{{"0.07", "0.065", "0.06", "0.055", "0.05"}, {"0", "30", "20", "10"}}));
}

// The legend names the groups as the run names them ("group 1" and
// "group 2" unless named), with their counts.
TEST(Plot, TheLegendNamesTheGroups) {
  PlotInput in = small_input();
  PlotLayout plain;
  render_plot(in, PlotFormat::svg, &plain);
  EXPECT_EQ(plain.legend, (std::vector<std::string>{"group 1: 10 candidates, dashed: average",
                                                    "group 2: 10 candidates, dashed: average"}));
  in.groups = {"Eber", "Sau"};
  in.candidates.resize(10);
  PlotLayout named;
  render_plot(in, PlotFormat::svg, &named);
  EXPECT_EQ(named.legend,
            (std::vector<std::string>{"Eber: 10 candidates, dashed: average", "Sau: no candidates"}));
}

// A few thousand candidates whose weights span six orders of magnitude, of
// both signs: the axis turns logarithmic, the labels stay few and apart,
// and an empty second group and an unfilled trait draw without trouble.
TEST(Plot, ManyCandidatesOverOrdersOfMagnitude) {
  std::mt19937_64 rng(5);
  std::lognormal_distribution<double> size(0.0, 2.5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  PlotInput in;
  in.titles = {"wide", "narrow", "nothing"};
  for (int k = 0; k < 3000; ++k) {
    PlotCandidate c;
    c.id = std::to_string(100000 + k);
    c.group = 1;
    c.w = {(unit(rng) < 0.3 ? -1 : 1) * size(rng), 1 + 0.1 * unit(rng), NAN};
    c.rel = {unit(rng), unit(rng), unit(rng)};
    in.candidates.push_back(c);
  }
  in.vv1 = {3.0, 1.05, NAN};
  in.vv2 = {NAN, NAN, NAN};
  in.left_out = 4;
  PlotLayout layout;
  const std::string png = render_plot(in, PlotFormat::png, &layout);
  EXPECT_EQ(png.substr(0, 4), "\x89PNG");
  ASSERT_EQ(layout.symmetric_log.size(), 3u);
  EXPECT_TRUE(layout.symmetric_log[0]);
  EXPECT_FALSE(layout.symmetric_log[1]);
  EXPECT_TRUE(layout.labelled[2].empty());
  EXPECT_GE(layout.labelled[0].size(), 3u);
  using Labels = std::vector<std::string>;
  EXPECT_EQ(layout.tick_labels, (std::vector<Labels>{{"0", "-1000", "1000", "-100", "100", "-10", "10", "-1", "1"},
                                                     {"1.1", "1.08", "1.06", "1.04", "1.02", "1"},
                                                     {"0", "-1", "1", "-0.5", "0.5"}}));
}

// One trait, three candidates and the two group averages.
struct TickCase {
  const char* name;
  double w[3];
  double vv1, vv2;
  std::vector<std::string> ticks;  // the texts drawn; empty: two or more
};

void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }

class WeightTicks : public ::testing::TestWithParam<TickCase> {};

// Each format is drawn first in a child process that an alarm ends after a
// second, with its memory bounded (not under the sanitizers, which reserve
// far more): a tick loop that stops advancing fails there instead of
// hanging the tests. Then the tick texts drawn all differ.
TEST_P(WeightTicks, EndWithinASecondAndDiffer) {
  const TickCase& c = GetParam();
  PlotInput in;
  in.titles = {c.name};
  for (int k = 0; k < 3; ++k) in.candidates.push_back({"C-" + std::to_string(k), 1 + k % 2, {c.w[k]}, {0.2 + 0.3 * k}});
  in.vv1 = {c.vv1};
  in.vv2 = {c.vv2};
  constexpr PlotFormat kFormats[] = {PlotFormat::png, PlotFormat::svg, PlotFormat::pdf};
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto draw_all = [&] {
    ::alarm(1);
    if (!gw::testing::sanitized()) {
      const rlimit memory{1ul << 30, 1ul << 30};
      ::setrlimit(RLIMIT_AS, &memory);
    }
    for (const PlotFormat f : kFormats) render_plot(in, f);
    std::_Exit(0);
  };
  EXPECT_EXIT(draw_all(), ::testing::ExitedWithCode(0), "");
  if (HasFailure()) return;
  for (const PlotFormat f : kFormats) {
    PlotLayout layout;
    render_plot(in, f, &layout);
    ASSERT_EQ(layout.tick_labels.size(), 1u);
    const std::vector<std::string>& texts = layout.tick_labels[0];
    if (c.ticks.empty())
      EXPECT_GE(texts.size(), 2u);
    else
      EXPECT_EQ(texts, c.ticks);
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), texts.size())
        << ::testing::PrintToString(texts);
  }
}

constexpr double kMax = std::numeric_limits<double>::max(), kSub = std::numeric_limits<double>::denorm_min();
const double kNear = 1.43323000000001, k03 = 0.1 + 0.2;  // 0.30000000000000004

INSTANTIATE_TEST_SUITE_P(
    Cases, WeightTicks,
    ::testing::Values(
        TickCase{"one_value", {kNear, kNear, kNear}, kNear, kNear, {"1.43323000000001"}},
        TickCase{"a_few_units_of_the_last_place",
                 {std::nextafter(k03, 0.0), k03, std::nextafter(k03, 1.0)},
                 std::nextafter(k03, 1.0),
                 std::nextafter(k03, 0.0),
                 {"0.30000000000000004"}},
        TickCase{"near_equal", {1.43323000000001, 1.43323000000003, 1.43323000000002}, kNear, 1.43323000000003, {}},
        TickCase{"zero", {0.0, -0.0, 0.0}, 0.0, NAN, {"0"}},
        TickCase{"huge_one_value", {1e300, 1e300, 1e300}, 1e300, 1e300, {"1e+300"}},
        TickCase{"huge_both_signs", {1e300, -2e300, 3e300}, 1e300, NAN, {}},
        TickCase{"tiny_one_value", {1e-300, 1e-300, 1e-300}, 1e-300, 1e-300, {"1e-300"}},
        TickCase{"tiny_both_signs", {1e-300, -2e-300, 3e-300}, NAN, -1e-300, {}},
        TickCase{"largest_one_value", {kMax, kMax, kMax}, kMax, kMax, {"1.7976931348623157e+308"}},
        TickCase{"largest_both_signs", {kMax, -kMax, kMax}, kMax, -kMax, {}},
        TickCase{"logarithmic_subnormal_to_largest", {kSub, kSub, kMax}, kSub, -kMax, {}},
        TickCase{"not_finite_left_out", {INFINITY, NAN, 2.0}, 2.0, -INFINITY, {"2"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gw
