// The picture of a run's candidates: one panel per trait, each candidate's
// weight against the reliability of its predicted breeding value, coloured
// by group, with the two group averages and the reference weight as
// horizontal lines labelled at their ends, and the candidates farthest from
// their group's average labelled by identifier; and one panel of bars with
// the group, overall and reference weights of every trait side by side.
// Drawn with cairo as PNG and PDF, written as SVG with its texts as text.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gw {

enum class PlotFormat { png, svg, pdf };

// The format that the file name's ending asks for (".png", ".svg" or
// ".pdf", in any case); nothing for another ending.
std::optional<PlotFormat> plot_format(const std::filesystem::path& file);

struct PlotCandidate {
  std::string id;
  int group = 1;            // 1 or 2
  std::vector<double> w;    // one weight per trait (not drawn when not finite)
  std::vector<double> rel;  // one reliability per trait
};

struct PlotInput {
  std::vector<std::string> titles;  // one per trait
  std::array<std::string, 2> groups{"group 1", "group 2"};  // the groups' names in the legend
  std::vector<PlotCandidate> candidates;
  std::vector<double> vv1, vv2;  // the group averages per trait (NaN: no average)
  // The overall and the reference weights per trait; empty (or NaN): none
  // drawn.
  std::vector<double> overall, reference;
  int left_out = 0;  // candidates without weights, not drawn
};

// The picture's size in points (1/72 inch) and a PNG picture's resolution.
// A width or height of 0 is the default: 16 cm wide, and 7 cm for every row
// of panels below the legend.
struct PlotPage {
  double width = 0, height = 0;
  double dpi = 300;
};

// The page that the texts of --plot-size (WxH: pixels for PNG, points for
// SVG and PDF, or with a unit, 16x10cm, 160x100mm, 6.3x4in, 450x280pt) and
// --plot-dpi (pixels per inch of a PNG picture) ask for, empty for the
// default; where a text is refused, why and what to write instead.
struct PlotPageChoice {
  PlotPage page;
  std::string size_fault, dpi_fault;
};
PlotPageChoice plot_page(PlotFormat format, std::string_view size, std::string_view dpi);

// Panels and labels of the picture, for tests: the legend's texts (the
// two groups', then the reference's when drawn), which candidates got a
// label in each panel, whether the panel's weight axis is logarithmic, the
// texts of the weight axis' ticks drawn, in the order they are drawn, the
// reliability axis' range and tick texts, the labels at the ends of the
// lines with where they stand, the size of the picture (points; PNG:
// pixels) and the bar panel's legend.
struct PlotLayout {
  struct LineLabel {
    std::string text;
    double line_y, label_y;  // the line's height and the label's middle, points from the top
  };
  std::vector<std::string> legend;
  std::vector<std::vector<std::string>> labelled;     // per trait
  std::vector<bool> symmetric_log;                    // per trait
  std::vector<std::vector<std::string>> tick_labels;  // per trait
  std::vector<std::pair<double, double>> reliability_range;     // per trait
  std::vector<std::vector<std::string>> reliability_ticks;      // per trait
  std::vector<std::vector<LineLabel>> line_labels;              // per trait, top to bottom
  double width = 0, height = 0;
  std::vector<std::string> bar_legend;
};

// Whether a file that starts with `start` is a picture as this program
// draws them (PNG, SVG or PDF by their signatures), which a run may replace.
bool is_picture(std::string_view start);

// The picture's bytes in `format`. Throws FatalError (exit status 3) when
// the drawing library fails.
std::string render_plot(const PlotInput& in, PlotFormat format, PlotLayout* layout = nullptr,
                        const PlotPage& page = {});

}  // namespace gw
