#include "plot/plot.hpp"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>
#include <optional>
#include <utility>

#include "plot/canvas.hpp"
#include "plot/page.hpp"
#include "plot/scale.hpp"

namespace gw {

namespace {

using plot::Box;
using plot::Canvas;
using plot::Pen;
using plot::Point;
using plot::Rgb;
using plot::Scale;
using plot::TextMeasure;
using plot::TextStyle;
using plot::TickTexts;

// Sizes in points.
constexpr double kFontSize = 7.5, kLabelSize = 6.5, kTitleSize = 9;
constexpr double kTop = 18, kBottom = 30;  // inside a panel: the title; the ticks and the axis title
constexpr double kAxisTitle = 14;          // a panel's left edge to right of its rotated axis title
constexpr double kLegendLine = 12, kLegendPad = 6;
constexpr double kMinPanelWidth = 200;  // a row of panels holds as many as are this wide
constexpr int kLabelsPerPanel = 6;

constexpr Rgb kGroupColour[2] = {{0.12, 0.42, 0.71}, {0.85, 0.37, 0.01}};
constexpr Rgb kReferenceColour{0.15, 0.15, 0.15}, kOverallColour{0.55, 0.55, 0.55};
constexpr Rgb kInk{0.1, 0.1, 0.1}, kTickInk{0.2, 0.2, 0.2}, kGrid{0.9, 0.9, 0.9}, kFrame{0.4, 0.4, 0.4};
// The lines of the group averages and of the reference weight: each its
// own dash pattern, so that lines that coincide still show both.
constexpr double kDash1[] = {5, 2.5}, kDash2[] = {1.2, 1.8}, kDashReference[] = {7, 2, 1.5, 2};
const Pen kGroupPen[2] = {{kGroupColour[0], 1.2, kDash1}, {kGroupColour[1], 1.5, kDash2}};
const Pen kReferencePen{kReferenceColour, 1, kDashReference};

constexpr const char* kReferenceName = "reference";

// One horizontal line of a panel: a group average or the reference weight.
struct Level {
  std::string name;
  double value;
  Pen pen;
};

// The lines of trait t that have a value.
std::vector<Level> levels_of(const PlotInput& in, int t) {
  std::vector<Level> out;
  const auto value = [&](const std::vector<double>& v) {
    return static_cast<std::size_t>(t) < v.size() ? v[static_cast<std::size_t>(t)] : NAN;
  };
  const double group[2] = {value(in.vv1), value(in.vv2)};
  for (int g = 0; g < 2; ++g)
    if (std::isfinite(group[g])) out.push_back({in.groups[static_cast<std::size_t>(g)], group[g], kGroupPen[g]});
  if (const double r = value(in.reference); std::isfinite(r)) out.push_back({kReferenceName, r, kReferencePen});
  return out;
}

bool has_reference(const PlotInput& in) {
  return std::any_of(in.reference.begin(), in.reference.end(), [](double v) { return std::isfinite(v); });
}

// The legend above the panels: what the dots and lines of each group and
// the reference line are, in items that wrap to the picture's width.
struct Legend {
  struct Item {
    int kind;  // 0, 1: a group; 2: the reference; 3: the candidates left out
    std::string text;
    Point at;
  };
  std::vector<Item> items;
  double height = 0;
};

Legend lay_out_legend(const PlotInput& in, double width, const TextMeasure& measure) {
  Legend legend;
  int count[2] = {0, 0};
  for (const PlotCandidate& p : in.candidates) ++count[p.group == 1 ? 0 : 1];
  for (int g = 0; g < 2; ++g)
    legend.items.push_back({g,
                            in.groups[static_cast<std::size_t>(g)] + ": " +
                                (count[g] == 0 ? std::string("no candidates")
                                               : std::to_string(count[g]) + " candidates, " +
                                                     (g == 0 ? "dashed" : "dotted") + ": average"),
                            {}});
  if (has_reference(in))
    legend.items.push_back({2, std::string(kReferenceName) + ": an animal with its own records of every trait "
                                   "and no relatives", {}});
  if (in.left_out > 0) legend.items.push_back({3, std::to_string(in.left_out) + " without weights, not shown", {}});
  double x = kLegendPad, y = kLegendPad + kLegendLine / 2;
  for (Legend::Item& item : legend.items) {
    const double w = (item.kind == 3 ? 0 : 30) + measure(item.text, kFontSize).x_advance + 16;
    if (x > kLegendPad && x + w > width - kLegendPad) x = kLegendPad, y += kLegendLine;
    item.at = {x, y};
    x += w;
  }
  legend.height = y + kLegendLine / 2 + kLegendPad;
  return legend;
}

// Where the panels go: a grid of `columns` below the legend.
struct Grid {
  double width, height, top, panel_width, panel_height;
  int columns;
  Point origin(int k) const { return {(k % columns) * panel_width, top + (k / columns) * panel_height}; }
};

Grid grid_of(int panels, const PlotPage& page, double legend_height) {
  Grid g{};
  g.width = page.width > 0 ? page.width : plot::kDefaultWidth;
  g.columns = std::clamp(static_cast<int>(g.width / kMinPanelWidth), 1, std::max(panels, 1));
  const int rows = (panels + g.columns - 1) / g.columns;
  g.height = page.height > 0
                 ? page.height
                 : legend_height + rows * std::min(plot::kDefaultRowHeight, (plot::kMaxSide - legend_height) / rows);
  g.top = legend_height;
  g.panel_width = g.width / g.columns;
  g.panel_height = (g.height - legend_height) / rows;
  return g;
}

// The place of a panel's plot area and its scales.
struct Area {
  double x0, x1, y0, y1;
  const Scale& weights;
  const Scale* reliability = nullptr;
  double px(double rel) const { return x0 + std::clamp(reliability->fraction(rel), 0.0, 1.0) * (x1 - x0); }
  double py(double w) const { return y1 - weights.fraction(w) * (y1 - y0); }
  Box box() const { return {x0, y0, x1, y1}; }
};

// The ticks of the weight axis that are drawn, with their texts: a tick
// closer than a line of text to one already drawn is left out; zero and
// the larger magnitudes go first.
TickTexts drawn_weight_ticks(const Scale& s, const Area& area) {
  std::vector<double> ticks = plot::ticks(s), drawn, drawn_y;
  std::stable_sort(ticks.begin(), ticks.end(), [](double a, double b) {
    return a == 0.0 ? b != 0.0 : b != 0.0 && std::fabs(a) > std::fabs(b);
  });
  for (const double v : ticks) {
    const double y = area.py(v);
    if (!std::isfinite(y) || y < area.y0 - 0.5 || y > area.y1 + 0.5 ||
        std::any_of(drawn_y.begin(), drawn_y.end(), [&](double d) { return std::fabs(y - d) < kFontSize + 3; }))
      continue;
    drawn.push_back(v);
    drawn_y.push_back(y);
  }
  return plot::tick_texts(drawn, s.single.has_value());
}

// Texts of the weight axis' ticks push the plot area right of them, up to
// half the panel.
double left_margin(const TickTexts& texts, const TextMeasure& measure, double panel_width) {
  double widest = measure("-0.00", kFontSize).x_advance;
  for (const auto& tick : texts.ticks) widest = std::max(widest, measure(tick.second, kFontSize).x_advance);
  return std::min(kAxisTitle + widest + 5, panel_width / 2);
}

// Labels at the right ends of lines: each at its line's height where it
// can; labels that would overlap form a run `gap` apart, centred on their
// lines' heights and kept between top and bottom.
std::vector<double> spread(const std::vector<double>& wanted, double gap, double top, double bottom) {
  std::vector<std::size_t> order(wanted.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return wanted[a] < wanted[b]; });
  struct Run {
    std::size_t first, count;
    double sum, start;
  };
  std::vector<Run> runs;
  const auto place = [&](Run& r) {
    const double span = static_cast<double>(r.count - 1) * gap;
    r.start = std::max(std::min(r.sum / static_cast<double>(r.count) - span / 2, bottom - span), top);
  };
  for (std::size_t k = 0; k < order.size(); ++k) {
    runs.push_back({k, 1, wanted[order[k]], 0});
    place(runs.back());
    while (runs.size() > 1) {
      Run& last = runs.back();
      Run& before = runs[runs.size() - 2];
      if (before.start + static_cast<double>(before.count) * gap <= last.start) break;
      before.count += last.count, before.sum += last.sum;
      runs.pop_back();
      place(runs.back());
    }
  }
  std::vector<double> y(wanted.size());
  for (const Run& r : runs)
    for (std::size_t k = 0; k < r.count; ++k) y[order[r.first + k]] = r.start + static_cast<double>(k) * gap;
  return y;
}

class Painter {
 public:
  Painter(Canvas& canvas, const PlotInput& in, PlotLayout* layout) : c_(canvas), in_(in), layout_(layout) {}

  void figure(const Legend& legend, const Grid& grid) {
    c_.fill_box({0, 0, grid.width, grid.height}, {1, 1, 1});
    draw_legend(legend);
    const auto nt = static_cast<int>(in_.titles.size());
    for (int t = 0; t < nt; ++t) scatter_panel(t, grid.origin(t), grid.panel_width, grid.panel_height);
    bar_panel(grid.origin(nt), grid.panel_width, grid.panel_height);
  }

 private:
  void draw_legend(const Legend& legend) {
    for (const Legend::Item& item : legend.items) {
      const double x = item.at.x, y = item.at.y;
      if (item.kind < 2) c_.dot({x + 3, y}, 2.6, kGroupColour[item.kind]);
      if (item.kind < 3) c_.line({x + 9, y}, {x + 27, y}, item.kind < 2 ? kGroupPen[item.kind] : kReferencePen);
      const double text_x = item.kind == 3 ? x : x + 30;
      c_.text({text_x, y}, plot::printable(item.text), {kFontSize, item.kind == 3 ? kFrame : kInk, 0, 0.5});
      if (layout_ && item.kind < 3) layout_->legend.push_back(item.text);
    }
  }

  void scatter_panel(int t, Point origin, double width, double height) {
    const double y0 = origin.y + kTop, y1 = origin.y + height - kBottom;
    std::vector<double> values, rels;
    for (const PlotCandidate& p : in_.candidates)
      if (std::isfinite(p.w[t])) values.push_back(p.w[t]), rels.push_back(p.rel[t]);
    const std::vector<Level> levels = levels_of(in_, t);
    for (const Level& level : levels) values.push_back(level.value);
    const Scale ws = plot::weight_scale(values);
    const Scale rs = plot::reliability_scale(rels);
    const TickTexts texts = drawn_weight_ticks(ws, Area{0, 0, y0, y1, ws});
    double right = 8;
    for (const Level& level : levels)
      right = std::max(right, c_.measure(plot::printable(level.name), kLabelSize).x_advance + 10);
    right = std::min(right, 0.3 * width);
    const Area area{origin.x + left_margin(texts, c_.measure, width), origin.x + width - right, y0, y1, ws, &rs};
    weight_axis(area, texts, origin.x);
    reliability_axis(area);
    frame_and_title(area, origin.y, plot::printable(in_.titles[t]));
    if (std::none_of(in_.candidates.begin(), in_.candidates.end(),
                     [&](const PlotCandidate& p) { return std::isfinite(p.w[t]); }))
      c_.text({(area.x0 + area.x1) / 2, (y0 + y1) / 2}, "no candidate has a weight", {kFontSize, kFrame, 0.5, 0.5});
    points(t, area);
    lines(area, levels, right);
    labels(t, area);
  }

  // Grid and tick texts of the weight axis, and its title turned upright;
  // the texts go to the layout for a trait's panel (`record`).
  void weight_axis(const Area& area, const TickTexts& texts, double panel_x, bool record = true) {
    std::vector<std::string> tick_labels;
    for (const auto& [v, text] : texts.ticks) {
      const double y = area.py(v);
      c_.line({area.x0, y}, {area.x1, y}, {kGrid, 0.5});
      c_.text({area.x0 - 3, y}, text, {kFontSize, kTickInk, 1, 0.5});
      tick_labels.push_back(text);
    }
    if (layout_ && record) layout_->tick_labels.push_back(tick_labels);
    const char* title = area.weights.log ? "weight (logarithmic both ways)" : "weight";
    c_.text({panel_x + 7, (area.y0 + area.y1) / 2}, title, {kFontSize, kInk, 0.5, 0.5, M_PI / 2});
  }

  // Grid and tick texts of the reliability axis; a tick whose text would
  // touch the one before it is left out.
  void reliability_axis(const Area& area) {
    const Scale& s = *area.reliability;
    const TickTexts texts = plot::tick_texts(plot::ticks(s), s.single.has_value());
    std::vector<std::string> drawn;
    double free_from = -INFINITY;
    for (const auto& [v, text] : texts.ticks) {
      const double x = area.px(v), w = c_.measure(text, kFontSize).x_advance;
      if (x - w / 2 < free_from) continue;
      c_.line({x, area.y0}, {x, area.y1}, {kGrid, 0.5});
      c_.text({x, area.y1 + 3}, text, {kFontSize, kTickInk, 0.5, 0});
      drawn.push_back(text);
      free_from = x + w / 2 + 4;
    }
    c_.text({(area.x0 + area.x1) / 2, area.y1 + 15}, "reliability of the predicted breeding value",
            {kFontSize, kInk, 0.5, 0});
    if (layout_) {
      layout_->reliability_ticks.push_back(drawn);
      layout_->reliability_range.emplace_back(s.lo, s.hi);
    }
  }

  void frame_and_title(const Area& area, double top, const std::string& title) {
    c_.stroke_box(area.box(), {kFrame, 0.6});
    c_.text({(area.x0 + area.x1) / 2, top + kTop / 2}, c_.measure.fitted(title, kTitleSize, area.x1 - area.x0),
            {kTitleSize, kInk, 0.5, 0.5});
  }

  // The candidates' points of trait t.
  void points(int t, const Area& area) {
    c_.clip(area.box());
    const double radius = in_.candidates.size() > 1000 ? 1.1 : 1.8;
    for (const PlotCandidate& p : in_.candidates) {
      if (!std::isfinite(p.w[t]) || !std::isfinite(p.rel[t])) continue;
      c_.dot({area.px(p.rel[t]), area.py(p.w[t])}, radius, kGroupColour[p.group == 1 ? 0 : 1], 0.6);
    }
    c_.unclip();
  }

  // The group averages and the reference weight as lines across the plot
  // area, each named at its right end in the margin of width `right`; a
  // name moved off its line's height is joined to the line by a short
  // stroke.
  void lines(const Area& area, const std::vector<Level>& levels, double right) {
    std::vector<double> wanted;
    for (const Level& level : levels) wanted.push_back(area.py(level.value));
    const std::vector<double> at = spread(wanted, kLabelSize + 1.5, area.y0, area.y1);
    std::vector<PlotLayout::LineLabel> drawn;
    c_.clip(area.box());
    for (const Level& level : levels) c_.line({area.x0, area.py(level.value)}, {area.x1, area.py(level.value)}, level.pen);
    c_.unclip();
    for (std::size_t k = 0; k < levels.size(); ++k) {
      const Level& level = levels[k];
      const std::string name = c_.measure.fitted(plot::printable(level.name), kLabelSize, right - 8);
      if (std::fabs(at[k] - wanted[k]) > 0.5)
        c_.line({area.x1, wanted[k]}, {area.x1 + 4, at[k]}, {level.pen.colour, 0.6});
      c_.text({area.x1 + 5, at[k]}, name, {kLabelSize, level.pen.colour, 0, 0.5});
      drawn.push_back({name, wanted[k], at[k]});
    }
    std::sort(drawn.begin(), drawn.end(), [](const auto& a, const auto& b) { return a.label_y < b.label_y; });
    if (layout_) layout_->line_labels.push_back(drawn);
  }

  void labels(int t, const Area& area);
  void bar_panel(Point origin, double width, double height);
  void bars(const Area& area, double slot);

  Canvas& c_;
  const PlotInput& in_;
  PlotLayout* layout_;
};

// The candidates farthest from their group's average on the drawn axis,
// each labelled beside its point where the label overlaps no other label
// and stays inside the panel; a candidate whose label finds no place goes
// without.
void Painter::labels(int t, const Area& area) {
  const Scale& s = area.weights;
  const double avg[2] = {in_.vv1[t], in_.vv2[t]};
  std::vector<std::size_t> order;
  std::vector<double> distance(in_.candidates.size(), 0.0);
  for (std::size_t i = 0; i < in_.candidates.size(); ++i) {
    const PlotCandidate& p = in_.candidates[i];
    const double a = avg[p.group == 1 ? 0 : 1];
    if (!std::isfinite(p.w[t]) || !std::isfinite(p.rel[t]) || !std::isfinite(a)) continue;
    distance[i] = std::fabs(s.map(p.w[t]) - s.map(a));
    order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return distance[a] > distance[b]; });
  std::vector<Box> taken;
  std::vector<std::string> labelled;
  for (const std::size_t i : order) {
    if (static_cast<int>(labelled.size()) == kLabelsPerPanel || distance[i] == 0.0) break;
    const PlotCandidate& p = in_.candidates[i];
    const double x = area.px(p.rel[t]), y = area.py(p.w[t]);
    const std::string id = plot::printable(p.id);
    const double w = c_.measure(id, kLabelSize).x_advance, h = kLabelSize + 1;
    // A point that an earlier label or its circle covers is not labelled
    // again: the two would only crowd each other.
    const Box dot{x - 2.5, y - 2.5, x + 2.5, y + 2.5};
    if (std::any_of(taken.begin(), taken.end(), [&](const Box& o) { return o.overlaps(dot); })) continue;
    // Right, left, above, below the point.
    const Box tries[] = {{x + 4, y - h / 2, x + 4 + w, y + h / 2},
                         {x - 4 - w, y - h / 2, x - 4, y + h / 2},
                         {x - w / 2, y - 4 - h, x + w / 2, y - 4},
                         {x - w / 2, y + 4, x + w / 2, y + 4 + h}};
    for (const Box& b : tries) {
      if (!b.inside(area.box()) || std::any_of(taken.begin(), taken.end(), [&](const Box& o) { return o.overlaps(b); }))
        continue;
      taken.push_back(b);
      taken.push_back(dot);
      labelled.push_back(p.id);
      c_.ring({x, y}, 2.4, {{0.05, 0.05, 0.05}, 0.6});
      // A light backing keeps the label readable over the points.
      c_.fill_box({b.x0 - 1, b.y0, b.x1 + 1, b.y1}, {1, 1, 1}, 0.75);
      c_.text({b.x0, (b.y0 + b.y1) / 2}, id, {kLabelSize, {0.05, 0.05, 0.05}, 0, 0.5});
      break;
    }
  }
  if (layout_) {
    layout_->labelled.push_back(labelled);
    layout_->symmetric_log.push_back(s.log);
  }
}

// The bars' series: the two groups, overall and the reference, each drawn
// when some trait has a value of it.
struct BarSeries {
  std::string name;
  Rgb colour;
  const std::vector<double>* values;
};

std::vector<BarSeries> bar_series(const PlotInput& in) {
  std::vector<BarSeries> all = {{in.groups[0], kGroupColour[0], &in.vv1},
                                {in.groups[1], kGroupColour[1], &in.vv2},
                                {"overall", kOverallColour, &in.overall},
                                {kReferenceName, kReferenceColour, &in.reference}};
  std::vector<BarSeries> out;
  for (const BarSeries& s : all)
    if (std::any_of(s.values->begin(), s.values->end(), [](double v) { return std::isfinite(v); })) out.push_back(s);
  return out;
}

// The weights of every trait side by side: per trait one bar for each
// series, from zero to the weight, with the series' names above the plot
// area and the traits' names below it.
void Painter::bar_panel(Point origin, double width, double height) {
  const std::vector<BarSeries> series = bar_series(in_);
  const double y0 = origin.y + kTop + kLegendLine, y1 = origin.y + height - kBottom;
  std::vector<double> values;
  for (const BarSeries& s : series) values.insert(values.end(), s.values->begin(), s.values->end());
  const Scale ws = plot::weight_scale(values);
  const TickTexts texts = drawn_weight_ticks(ws, Area{0, 0, y0, y1, ws});
  const Area area{origin.x + left_margin(texts, c_.measure, width), origin.x + width - 8, y0, y1, ws};
  weight_axis(area, texts, origin.x, false);
  frame_and_title(area, origin.y, "weights of every trait");
  double x = area.x0;
  for (const BarSeries& s : series) {
    const std::string name = plot::printable(s.name);
    c_.fill_box({x, y0 - kLegendLine + 3, x + 6, y0 - 3}, s.colour);
    c_.text({x + 8, y0 - kLegendLine / 2}, name, {kLabelSize, kInk, 0, 0.5});
    x += 8 + c_.measure(name, kLabelSize).x_advance + 8;
    if (layout_) layout_->bar_legend.push_back(s.name);
  }
  const auto nt = static_cast<double>(std::max<std::size_t>(in_.titles.size(), 1));
  bars(area, (area.x1 - area.x0) / nt);
  c_.line({area.x0, area.py(0)}, {area.x1, area.py(0)}, {kFrame, 0.6});
}

// Each trait's bars in its slot of the plot area, and its name below.
void Painter::bars(const Area& area, double slot) {
  const std::vector<BarSeries> series = bar_series(in_);
  const double bar = series.empty() ? 0 : 0.8 * slot / static_cast<double>(series.size());
  c_.clip(area.box());
  for (std::size_t t = 0; t < in_.titles.size(); ++t) {
    double x = area.x0 + static_cast<double>(t) * slot + 0.1 * slot;
    for (const BarSeries& s : series) {
      const double v = t < s.values->size() ? (*s.values)[t] : NAN;
      if (std::isfinite(v)) {
        const double a = area.py(0), b = area.py(v);
        c_.fill_box({x + 0.5, std::min(a, b), x + bar - 0.5, std::max(a, b)}, s.colour);
      }
      x += bar;
    }
  }
  c_.unclip();
  for (std::size_t t = 0; t < in_.titles.size(); ++t) {
    const double middle = area.x0 + (static_cast<double>(t) + 0.5) * slot;
    c_.text({middle, area.y1 + 3}, c_.measure.fitted(plot::printable(in_.titles[t]), kFontSize, slot - 2),
            {kFontSize, kTickInk, 0.5, 0});
  }
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Draws on a cairo surface (`scale` pixels a point) and finishes it.
void draw_with_cairo(cairo_surface_t* surface, double scale, const PlotInput& in, PlotLayout* layout,
                     const Legend& legend, const Grid& grid) {
  plot::check_status(cairo_surface_status(surface));
  const plot::Context c(cairo_create(surface));
  cairo_scale(c.get(), scale, scale);
  plot::CairoCanvas canvas(c.get());
  Painter(canvas, in, layout).figure(legend, grid);
  plot::check_status(cairo_status(c.get()));
}

}  // namespace

bool is_picture(std::string_view start) {
  return start.starts_with("\x89PNG\r\n\x1a\n") || start.starts_with("%PDF-") ||
         (start.starts_with("<?xml") && start.find("<svg") != std::string_view::npos);
}

std::optional<PlotFormat> plot_format(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (ext == ".png") return PlotFormat::png;
  if (ext == ".svg") return PlotFormat::svg;
  if (ext == ".pdf") return PlotFormat::pdf;
  return std::nullopt;
}

std::string render_plot(const PlotInput& in, PlotFormat format, PlotLayout* layout, const PlotPage& page) {
  const TextMeasure measure;
  const Legend legend = lay_out_legend(in, page.width > 0 ? page.width : plot::kDefaultWidth, measure);
  const Grid grid = grid_of(static_cast<int>(in.titles.size()) + 1, page, legend.height);
  std::string bytes;
  if (format == PlotFormat::svg) {
    plot::SvgCanvas canvas(grid.width, grid.height);
    Painter(canvas, in, layout).figure(legend, grid);
    bytes = canvas.finish();
  } else if (format == PlotFormat::pdf) {
    const plot::Surface surface(cairo_pdf_surface_create_for_stream(append_bytes, &bytes, grid.width, grid.height));
    draw_with_cairo(surface.get(), 1, in, layout, legend, grid);
    cairo_surface_finish(surface.get());
    plot::check_status(cairo_surface_status(surface.get()));
  } else {
    const double scale = page.dpi / plot::kPointsPerInch;
    const plot::Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24,
                                                           static_cast<int>(std::lround(grid.width * scale)),
                                                           static_cast<int>(std::lround(grid.height * scale))));
    draw_with_cairo(surface.get(), scale, in, layout, legend, grid);
    plot::check_status(cairo_surface_write_to_png_stream(surface.get(), append_bytes, &bytes));
    bytes = plot::with_resolution(std::move(bytes), page.dpi);
  }
  if (layout) {
    const double scale = format == PlotFormat::png ? page.dpi / plot::kPointsPerInch : 1;
    layout->width = std::lround(grid.width * scale);
    layout->height = std::lround(grid.height * scale);
  }
  return bytes;
}

}  // namespace gw
