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
                                                    "group 2: 10 candidates, dotted: average"}));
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

namespace gw {
namespace {

// One trait whose candidates have the reliabilities `rel` (weights 1, 2, 3,
// ...), drawn as SVG.
PlotLayout reliability_layout(const std::vector<double>& rel) {
  PlotInput in;
  in.titles = {"trait"};
  for (std::size_t k = 0; k < rel.size(); ++k)
    in.candidates.push_back({"C-" + std::to_string(k), 1, {1.0 + static_cast<double>(k)}, {rel[k]}});
  in.vv1 = {2.0};
  in.vv2 = {NAN};
  PlotLayout layout;
  render_plot(in, PlotFormat::svg, &layout);
  return layout;
}

struct ReliabilityCase {
  const char* name;
  std::vector<double> rel;
  double lo, hi;                   // the axis' range
  std::vector<std::string> ticks;  // the texts drawn; empty: two or more
};

void PrintTo(const ReliabilityCase& c, std::ostream* os) { *os << c.name; }

class ReliabilityAxis : public ::testing::TestWithParam<ReliabilityCase> {};

// The axis holds every reliability with a margin, stays inside 0 to 1 where
// the reliabilities do, and has distinct ticks at round values.
TEST_P(ReliabilityAxis, FitsThePanelsReliabilities) {
  const ReliabilityCase& c = GetParam();
  const PlotLayout layout = reliability_layout(c.rel);
  ASSERT_EQ(layout.reliability_range.size(), 1u);
  const auto [lo, hi] = layout.reliability_range[0];
  EXPECT_NEAR(lo, c.lo, 1e-12 * std::max(1.0, std::fabs(c.lo)));
  EXPECT_NEAR(hi, c.hi, 1e-12 * std::max(1.0, std::fabs(c.hi)));
  for (const double r : c.rel) EXPECT_TRUE(!std::isfinite(r) || (lo <= r && r <= hi)) << r;
  const std::vector<std::string>& texts = layout.reliability_ticks[0];
  if (c.ticks.empty())
    EXPECT_GE(texts.size(), 2u) << ::testing::PrintToString(texts);
  else
    EXPECT_EQ(texts, c.ticks);
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), texts.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReliabilityAxis,
    ::testing::Values(
        ReliabilityCase{"low_reliabilities", {0.010, 0.012, 0.014}, 0.009, 0.015, {"0.01", "0.012", "0.014"}},
        ReliabilityCase{"the_whole_range", {0.0, 0.5, 1.0}, 0.0, 1.0, {"0", "0.2", "0.4", "0.6", "0.8", "1"}},
        ReliabilityCase{"one_value", {0.3, 0.3, 0.3}, 0.294, 0.306, {"0.295", "0.3", "0.305"}},
        ReliabilityCase{"all_zero", {0.0, 0.0}, 0.0, 0.001, {}},
        ReliabilityCase{"all_one", {1.0, 1.0}, 0.98, 1.0, {}},
        ReliabilityCase{"none_finite", {NAN, INFINITY}, 0.0, 1.0, {}},
        ReliabilityCase{"huge_one_value", {1e300, 1e300}, 0.98e300, 1.02e300, {}},
        ReliabilityCase{"largest_both_signs",
                        {-std::numeric_limits<double>::max(), std::numeric_limits<double>::max()},
                        -std::numeric_limits<double>::max(),
                        std::numeric_limits<double>::max(),
                        {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Group averages and the reference weight that coincide, or nearly do, each
// get their line's label, moved apart so that none overlaps another.
TEST(Plot, CoincidingLinesAreEachLabelled) {
  for (const double apart : {0.0, 1e-4}) {
    PlotInput in = small_input();
    in.groups = {"Eber", "Sau"};
    in.vv1 = {0.06, 6.9};
    in.vv2 = {0.06 + apart, 4.2};
    in.reference = {0.06 - apart, NAN};
    PlotLayout layout;
    render_plot(in, PlotFormat::svg, &layout);
    ASSERT_EQ(layout.line_labels.size(), 2u);
    const std::vector<PlotLayout::LineLabel>& labels = layout.line_labels[0];
    ASSERT_EQ(labels.size(), 3u) << apart;
    std::set<std::string> texts;
    for (std::size_t k = 0; k < labels.size(); ++k) {
      texts.insert(labels[k].text);
      EXPECT_LT(std::fabs(labels[k].label_y - labels[k].line_y), 10.0) << labels[k].text;
      if (k > 0) {
        EXPECT_GE(labels[k].label_y - labels[k - 1].label_y, 6.5) << apart;
      }
    }
    EXPECT_EQ(texts, (std::set<std::string>{"Eber", "Sau", "reference"}));
    // Far apart, each label stays at its line.
    for (const PlotLayout::LineLabel& l : layout.line_labels[1]) EXPECT_EQ(l.label_y, l.line_y) << l.text;
    EXPECT_EQ(layout.legend.back(), "reference: an animal with its own records of every trait and no relatives");
  }
}

// The SVG picture holds its texts as <text> elements: the traits' and the
// groups' names, the identifiers, escaped where XML needs it.
TEST(Plot, SvgKeepsItsTextsAsText) {
  PlotInput in = small_input();
  in.groups = {"Eber & Co", "Sau <2>"};
  in.overall = {0.06, 5.5};
  in.reference = {0.05, 3.0};
  PlotLayout layout;
  const std::string svg = render_plot(in, PlotFormat::svg, &layout);
  for (const char* text : {">gain</text>", ">litter size</text>", ">Eber &amp; Co</text>", ">Sau &lt;2&gt;</text>",
                           ">B-0300</text>", ">overall</text>", ">reference</text>"})
    EXPECT_NE(svg.find(text), std::string::npos) << text;
  EXPECT_EQ(svg.find("<path"), std::string::npos);
  EXPECT_EQ(svg.find("<use"), std::string::npos);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  EXPECT_EQ(layout.bar_legend, (std::vector<std::string>{"Eber & Co", "Sau <2>", "overall", "reference"}));
}

struct PageCase {
  const char* name;
  PlotFormat format;
  const char* size;
  const char* dpi;
  double width, height;  // points; 0: the default
  std::string fault;     // the start of the size's or the resolution's fault
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class Page : public ::testing::TestWithParam<PageCase> {};

TEST_P(Page, SizeAndResolution) {
  const PageCase& c = GetParam();
  const PlotPageChoice choice = plot_page(c.format, c.size, c.dpi);
  const std::string fault = choice.size_fault + choice.dpi_fault;
  if (!c.fault.empty()) {
    EXPECT_EQ(fault.substr(0, c.fault.size()), c.fault) << fault;
    return;
  }
  EXPECT_EQ(fault, "");
  EXPECT_NEAR(choice.page.width, c.width, 1e-9);
  EXPECT_NEAR(choice.page.height, c.height, 1e-9);
}

constexpr PlotFormat kPng = PlotFormat::png, kSvg = PlotFormat::svg, kPdf = PlotFormat::pdf;

INSTANTIATE_TEST_SUITE_P(
    Cases, Page,
    ::testing::Values(
        PageCase{"defaults", kPng, "", "", 0, 0, ""},
        PageCase{"png_pixels_at_300_dpi", kPng, "1500x1200", "", 360, 288, ""},
        PageCase{"png_pixels_at_96_dpi", kPng, "960x600", "96", 720, 450, ""},
        PageCase{"svg_points", kSvg, "600x400", "", 600, 400, ""},
        PageCase{"centimetres", kPdf, "16x10cm", "", 16 * 72 / 2.54, 10 * 72 / 2.54, ""},
        PageCase{"millimetres_decimals", kPng, "160.5x100mm", "150", 160.5 * 72 / 25.4, 100 * 72 / 25.4, ""},
        PageCase{"inches_capital_x", kSvg, "6.5X4in", "", 468, 288, ""},
        PageCase{"points", kPng, "450x280pt", "", 450, 280, ""},
        PageCase{"no_height", kPng, "800x", "", 0, 0, "not a size; write the width and height as WxH"},
        PageCase{"no_x", kPng, "800", "", 0, 0, "not a size"},
        PageCase{"negative", kPng, "-800x600", "", 0, 0, "not a size"},
        PageCase{"exponent", kSvg, "1e3x500", "", 0, 0, "not a size"},
        PageCase{"unknown_unit", kSvg, "16x10km", "", 0, 0, "not a size"},
        PageCase{"blank", kSvg, "16 x 10cm", "", 0, 0, "not a size"},
        PageCase{"too_small", kPdf, "3x3cm", "", 0, 0, "that is 3 x 3 cm, too small for the panels; give at least 5x5cm"},
        PageCase{"too_few_pixels", kPng, "400x300", "", 0, 0, "at 300 dpi, that is 3.4 x 2.5 cm, too small"},
        PageCase{"too_large", kSvg, "300x10cm", "", 0, 0, "that is more than 100 inches a side"},
        PageCase{"too_many_pixels", kPng, "100x50cm", "", 0, 0, "that is more than 10000 pixels a side at 300 dpi"},
        PageCase{"dpi_not_a_number", kPng, "", "high", 0, 0, "give the pixels per inch as a number from 30 to 1200"},
        PageCase{"dpi_too_high", kPng, "", "2400", 0, 0, "give the pixels per inch"},
        PageCase{"dpi_zero", kPng, "", "0", 0, 0, "give the pixels per inch"},
        PageCase{"dpi_for_svg", kSvg, "", "300", 0, 0, "the resolution is for a .png picture"}),
    [](const auto& info) { return std::string(info.param.name); });

// A PNG picture has the pixels its page asks for and says its resolution
// in a pHYs chunk after the header; texts and lines keep their size in
// points.
TEST(Plot, PngPixelsAndResolution) {
  struct {
    PlotPage page;
    unsigned width, height, per_metre;
  } cases[] = {{{360, 288, 300}, 1500, 1200, 11811}, {{720, 450, 96}, 960, 600, 3780}};
  for (const auto& c : cases) {
    PlotLayout layout;
    const std::string png = render_plot(small_input(), PlotFormat::png, &layout, c.page);
    const auto be32 = [&](std::size_t at) {
      unsigned v = 0;
      for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(png[at + k]);
      return v;
    };
    EXPECT_EQ(be32(16), c.width);
    EXPECT_EQ(be32(20), c.height);
    EXPECT_EQ(png.substr(37, 4), "pHYs");
    EXPECT_EQ(be32(41), c.per_metre);
    EXPECT_EQ(layout.width, c.width);
    EXPECT_EQ(layout.height, c.height);
  }
}

}  // namespace
}  // namespace gw
