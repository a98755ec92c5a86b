#include "plot/plot.hpp"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>

#include "base/fatal.hpp"

namespace gw {

namespace {

// Sizes in points (PNG: pixels).
constexpr double kPanelWidth = 440, kPanelHeight = 330;
constexpr double kLeft = 72, kRight = 16, kTop = 30, kBottom = 46;  // inside a panel
constexpr double kLegend = 34;                                       // above the panels
constexpr double kAxisTitle = 24;  // a panel's left edge to right of its rotated axis title
constexpr int kColumns = 3;
constexpr int kLabelsPerPanel = 6;
constexpr double kFontSize = 11, kTitleSize = 13;
// A weight axis turns logarithmic (both signs) when the largest weight is
// this many times the typical (median) one.
constexpr double kLogSpan = 50;

struct Rgb {
  double r, g, b;
};
constexpr Rgb kGroupColour[2] = {{0.12, 0.42, 0.71}, {0.85, 0.37, 0.01}};

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

[[noreturn]] void drawing_failed(cairo_status_t status) {
  throw FatalError::diagnostic(std::string("the picture cannot be drawn: ") + cairo_status_to_string(status),
                               ExitStatus::resource);
}

void check(cairo_t* c) {
  if (const cairo_status_t s = cairo_status(c); s != CAIRO_STATUS_SUCCESS) drawing_failed(s);
}

// The weight axis: linear, or sign(y) log10(1 + |y| / c) when the weights
// span orders of magnitude, so that neither the many small weights nor the
// few large ones vanish.
struct WeightScale {
  bool log = false;
  double c = 1;  // where the logarithmic axis leaves its linear part
  double lo = 0, hi = 1;
  // A linear axis: the distance between ticks, or nothing when the weights
  // are one value, or too close together for ticks 1, 2 or 5 times a power
  // of ten apart; then the axis has one tick, at `single`.
  double step = 0;
  std::optional<double> single;

  double map(double y) const {
    if (!log) return y;
    const double r = std::fabs(y) / c;
    // Past the largest double, 1 + r and r are the same to log10.
    return std::copysign(std::isfinite(r) ? std::log10(1 + r) : std::log10(std::fabs(y)) - std::log10(c), y);
  }
  // Where y is on the axis: 0 at lo, 1 at hi. Near the largest double hi - lo
  // overflows, and the halves of the ends give the same fraction.
  double fraction(double y) const {
    const double m = map(y);
    if (std::isfinite(hi - lo)) return (m - lo) / (hi - lo);
    return (m / 2 - lo / 2) / (hi / 2 - lo / 2);
  }
};

constexpr double kLargest = std::numeric_limits<double>::max();
// Ticks of a linear axis are at least this many times the precision of its
// largest value apart: closer ones, rounded to doubles, would sit unevenly
// or on one another.
constexpr double kMinStepPrecisions = 4;
// A bound on the ticks of either kind of axis, far above what fits.
constexpr int kMaxTicks = 64, kMaxDecades = 700;

// A step of 1, 2 or 5 times a power of ten that gives about `count` ticks
// from lo to hi; 0 when there is none (a span of zero, or one so small that
// its power of ten is below the normal doubles).
double nice_step(double lo, double hi, int count) {
  const double span = hi - lo;
  const double raw = std::isfinite(span) ? span / count : (hi / 2 - lo / 2) / (count / 2.0);
  if (!(raw > 0) || !std::isfinite(raw)) return 0;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  if (!std::isnormal(power)) return 0;
  for (const double m : {1.0, 2.0, 5.0})
    if (m * power >= raw) return m * power;
  return 10 * power;
}

WeightScale weight_scale(std::vector<double> values) {
  WeightScale s;
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
               values.end());
  if (values.empty()) {
    s.lo = -1, s.hi = 1;
    s.step = nice_step(s.lo, s.hi, 6);
    return s;
  }
  std::vector<double> mag;
  for (const double v : values)
    if (v != 0.0) mag.push_back(std::fabs(v));
  double largest = 0;
  for (const double m : mag) largest = std::max(largest, m);
  if (!mag.empty()) {
    std::nth_element(mag.begin(), mag.begin() + static_cast<std::ptrdiff_t>(mag.size() / 2), mag.end());
    const double median = mag[mag.size() / 2];
    if (largest > kLogSpan * median) {
      s.log = true;
      // Not below 1e-307, so that c and its multiples by ten are normal
      // doubles for a median down among the subnormal ones.
      s.c = std::max(std::pow(10.0, std::floor(std::log10(median))), 1e-307);
    }
  }
  double lo = s.map(values[0]), hi = lo;
  for (const double v : values) lo = std::min(lo, s.map(v)), hi = std::max(hi, s.map(v));
  // Zero is on the axis unless the weights keep well clear of it.
  if (s.log || lo <= 0.5 * hi) lo = std::min(lo, 0.0);
  if (s.log || hi >= 0.5 * lo) hi = std::max(hi, 0.0);
  const double span = hi - lo;
  const double pad = std::isfinite(span) ? 0.06 * span : 0.06 * hi - 0.06 * lo;
  s.lo = lo == 0.0 ? lo : std::max(lo - pad, -kLargest);
  s.hi = hi == 0.0 ? hi : std::min(hi + pad, kLargest);
  if (s.log) return s;
  s.step = nice_step(s.lo, s.hi, 6);
  if (s.step < kMinStepPrecisions * std::numeric_limits<double>::epsilon() * std::max(-s.lo, s.hi)) s.step = 0;
  if (s.step > 0) return s;
  // One value, or values a few units of the last place apart: one tick at
  // their middle, half way up an axis wide enough to hold them all.
  const double v = std::isfinite(span) ? lo + span / 2 : lo / 2 + hi / 2;
  const double half = v == 0.0 && span == 0.0
                          ? 1.0
                          : std::max({std::fabs(v) / 2, span, std::numeric_limits<double>::min()});
  s.single = v;
  s.lo = std::max(v - half, -kLargest);
  s.hi = std::min(v + half, kLargest);
  return s;
}

// Ticks of the weight axis: positions in data units. Counted by index, so
// that every range ends after a bounded number.
std::vector<double> weight_ticks(const WeightScale& s) {
  std::vector<double> t;
  if (!s.log) {
    if (s.single) return {*s.single};
    const double first = std::ceil(s.lo / s.step), last = std::floor(s.hi / s.step + 1e-9);
    if (!(first <= last)) return t;
    const int count = static_cast<int>(std::min(last - first, static_cast<double>(kMaxTicks)));
    for (int k = 0; k <= count; ++k) {
      const double v = (first + k) * s.step;
      t.push_back(std::fabs(v) < 1e-9 * s.step ? 0.0 : v);
    }
    return t;
  }
  t.push_back(0.0);
  double m = s.c;
  for (int k = 0; k < kMaxDecades && std::isfinite(m); ++k, m *= 10) {
    bool inside = false;
    if (s.map(m) <= s.hi) t.push_back(m), inside = true;
    if (s.map(-m) >= s.lo) t.push_back(-m), inside = true;
    if (!inside) break;
  }
  std::sort(t.begin(), t.end());
  return t;
}

// A tick's text: `digits` significant digits, as printf's %g; zero as "0".
std::string tick_text(double v, int digits) {
  if (v == 0.0) return "0";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
  return buffer;
}

// The ticks drawn and their texts, and the significant digits these show.
struct TickTexts {
  std::vector<std::pair<double, std::string>> ticks;
  int digits = 0;
};

constexpr int kTickDigits = 6;

// The texts of the ticks drawn: six significant digits, as the program's
// other numbers, or as many more (up to 17) as tell every tick apart; a tick
// whose text is still another's is left out. The one tick of an axis of one
// value shows that value in full: the fewest digits that read back as the
// same double.
TickTexts tick_texts(const std::vector<double>& ticks, bool single) {
  constexpr int kMaxDigits = std::numeric_limits<double>::max_digits10;
  TickTexts out;
  if (single) {
    out.digits = kTickDigits;
    for (const double v : ticks) {
      int digits = kTickDigits;
      while (digits < kMaxDigits && std::strtod(tick_text(v, digits).c_str(), nullptr) != v) ++digits;
      out.ticks.emplace_back(v, tick_text(v, digits));
      out.digits = std::max(out.digits, digits);
    }
    return out;
  }
  for (out.digits = kTickDigits; out.digits <= kMaxDigits; ++out.digits) {
    out.ticks.clear();
    std::vector<std::string> texts;
    for (const double v : ticks) {
      out.ticks.emplace_back(v, tick_text(v, out.digits));
      texts.push_back(out.ticks.back().second);
    }
    std::sort(texts.begin(), texts.end());
    if (std::adjacent_find(texts.begin(), texts.end()) == texts.end()) return out;
  }
  out.digits = kMaxDigits;
  std::vector<std::pair<double, std::string>> kept;
  for (auto& tick : out.ticks)
    if (std::none_of(kept.begin(), kept.end(), [&](const auto& k) { return k.second == tick.second; }))
      kept.push_back(std::move(tick));
  out.ticks = std::move(kept);
  return out;
}

struct Box {
  double x0, y0, x1, y1;
  bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  bool inside(const Box& o) const { return x0 >= o.x0 && x1 <= o.x1 && y0 >= o.y0 && y1 <= o.y1; }
};

void text_at(cairo_t* c, double x, double y, const std::string& text, double align_x, double align_y) {
  cairo_text_extents_t e;
  cairo_text_extents(c, text.c_str(), &e);
  cairo_move_to(c, x - align_x * e.width - e.x_bearing, y - align_y * e.height - e.y_bearing);
  cairo_show_text(c, text.c_str());
}

class Painter {
 public:
  Painter(cairo_t* c, const PlotInput& in, PlotLayout* layout) : c_(c), in_(in), layout_(layout) {}

  void figure(double width, double height) {
    cairo_set_source_rgb(c_, 1, 1, 1);
    cairo_paint(c_);
    cairo_select_font_face(c_, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    legend(width);
    const auto nt = static_cast<int>(in_.titles.size());
    for (int t = 0; t < nt; ++t)
      panel(t, (t % kColumns) * kPanelWidth, kLegend + (t / kColumns) * kPanelHeight);
    (void)height;
    check(c_);
  }

 private:
  void legend(double width) {
    cairo_set_font_size(c_, kFontSize);
    int count[2] = {0, 0};
    for (const PlotCandidate& p : in_.candidates) ++count[p.group == 1 ? 0 : 1];
    double x = kLeft;
    for (int g = 0; g < 2; ++g) {
      const Rgb& col = kGroupColour[g];
      cairo_set_source_rgb(c_, col.r, col.g, col.b);
      cairo_new_path(c_);
      cairo_arc(c_, x, kLegend / 2, 4, 0, 2 * M_PI);
      cairo_fill(c_);
      cairo_move_to(c_, x + 12, kLegend / 2);
      cairo_line_to(c_, x + 34, kLegend / 2);
      cairo_set_dash(c_, nullptr, 0, 0);
      cairo_set_line_width(c_, 1.5);
      const double dash[] = {6, 3};
      cairo_set_dash(c_, dash, 2, 0);
      cairo_stroke(c_);
      cairo_set_dash(c_, nullptr, 0, 0);
      cairo_set_source_rgb(c_, 0.1, 0.1, 0.1);
      const std::string text = in_.groups[static_cast<std::size_t>(g)] + ": " +
                               (count[g] == 0 ? std::string("no candidates")
                                              : std::to_string(count[g]) + " candidates, dashed: average");
      text_at(c_, x + 40, kLegend / 2, text, 0, 0.5);
      if (layout_) layout_->legend.push_back(text);
      cairo_text_extents_t e;
      cairo_text_extents(c_, text.c_str(), &e);
      x += 40 + e.x_advance + 30;
    }
    if (in_.left_out > 0) {
      cairo_set_source_rgb(c_, 0.3, 0.3, 0.3);
      text_at(c_, std::max(x, width - kRight - 8), kLegend / 2,
              std::to_string(in_.left_out) + " without weights, not shown", x < width - kRight - 8 ? 1 : 0, 0.5);
    }
  }

  // The place of a panel's plot area and its scales.
  struct Area {
    double x0, x1, y0, y1;
    const WeightScale& s;
    double px(double rel) const { return x0 + std::clamp(rel, 0.0, 1.0) * (x1 - x0); }
    double py(double w) const { return y1 - s.fraction(w) * (y1 - y0); }
  };

  void panel(int t, double ox, double oy) {
    const double y0 = oy + kTop, y1 = oy + kPanelHeight - kBottom;
    std::vector<double> values;
    for (const PlotCandidate& p : in_.candidates) values.push_back(p.w[t]);
    for (const std::vector<double>* avg : {&in_.vv1, &in_.vv2})
      if (std::isfinite((*avg)[t])) values.push_back((*avg)[t]);
    const WeightScale s = weight_scale(values);
    const TickTexts texts = drawn_ticks(s, Area{0, 0, y0, y1, s});
    const Area area{ox + left_margin(texts), ox + kPanelWidth - kRight, y0, y1, s};
    axes(t, ox, oy, area, texts);
    const double avg[2] = {in_.vv1[t], in_.vv2[t]};
    points(t, area, avg);
    const auto px = [&](double rel) { return area.px(rel); };
    const auto py = [&](double w) { return area.py(w); };
    labels(t, s, Box{area.x0, y0, area.x1, y1}, px, py, avg);
  }

  // The ticks of the weight axis that are drawn, with their texts: a tick
  // closer than a line of text to one already drawn is left out; zero and
  // the larger magnitudes go first.
  static TickTexts drawn_ticks(const WeightScale& s, const Area& area) {
    std::vector<double> ticks = weight_ticks(s), drawn, drawn_y;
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
    return tick_texts(drawn, s.single.has_value());
  }

  // Texts with more digits than the usual six widen the left margin, so
  // that they stay right of the axis title, up to half the panel.
  double left_margin(const TickTexts& texts) {
    cairo_set_font_size(c_, kFontSize);
    double left = kLeft;
    if (texts.digits > kTickDigits)
      for (const auto& tick : texts.ticks) {
        cairo_text_extents_t e;
        cairo_text_extents(c_, tick.second.c_str(), &e);
        left = std::clamp(e.x_advance + 6 + kAxisTitle, left, kPanelWidth / 2);
      }
    return left;
  }

  // Frame, grid, ticks and titles of trait t's panel at (ox, oy).
  void axes(int t, double ox, double oy, const Area& area, const TickTexts& texts) {
    const double x0 = area.x0, x1 = area.x1, y0 = area.y0, y1 = area.y1;
    cairo_set_line_width(c_, 1);
    for (int k = 0; k <= 5; ++k) {
      const double rel = k / 5.0, x = area.px(rel);
      grid_line(x, y0, x, y1);
      cairo_set_source_rgb(c_, 0.2, 0.2, 0.2);
      char text[8];
      std::snprintf(text, sizeof text, "%.1f", rel);
      text_at(c_, x, y1 + 5, text, 0.5, 0);
    }
    std::vector<std::string> tick_labels;
    for (const auto& [v, text] : texts.ticks) {
      const double y = area.py(v);
      grid_line(x0, y, x1, y);
      cairo_set_source_rgb(c_, 0.2, 0.2, 0.2);
      text_at(c_, x0 - 6, y, text, 1, 0.5);
      tick_labels.push_back(text);
    }
    if (layout_) layout_->tick_labels.push_back(tick_labels);
    cairo_set_source_rgb(c_, 0.4, 0.4, 0.4);
    cairo_rectangle(c_, x0, y0, x1 - x0, y1 - y0);
    cairo_stroke(c_);
    cairo_set_source_rgb(c_, 0.1, 0.1, 0.1);
    cairo_set_font_size(c_, kTitleSize);
    text_at(c_, (x0 + x1) / 2, oy + kTop / 2, in_.titles[t], 0.5, 0.5);
    cairo_set_font_size(c_, kFontSize);
    text_at(c_, (x0 + x1) / 2, y1 + 24, "reliability of the predicted breeding value", 0.5, 0);
    cairo_save(c_);
    cairo_translate(c_, ox + 14, (y0 + y1) / 2);
    cairo_rotate(c_, -M_PI / 2);
    text_at(c_, 0, 0, area.s.log ? "weight (logarithmic both ways)" : "weight", 0.5, 0.5);
    cairo_restore(c_);
    if (std::none_of(in_.candidates.begin(), in_.candidates.end(),
                     [&](const PlotCandidate& p) { return std::isfinite(p.w[t]); })) {
      cairo_set_source_rgb(c_, 0.4, 0.4, 0.4);
      text_at(c_, (x0 + x1) / 2, (y0 + y1) / 2, "no candidate has a weight", 0.5, 0.5);
    }
  }

  // The candidates' points of trait t, then the group averages above them.
  void points(int t, const Area& area, const double (&avg)[2]) {
    cairo_save(c_);
    cairo_rectangle(c_, area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0);
    cairo_clip(c_);
    const double radius = in_.candidates.size() > 1000 ? 1.6 : 2.6;
    for (const PlotCandidate& p : in_.candidates) {
      if (!std::isfinite(p.w[t]) || !std::isfinite(p.rel[t])) continue;
      const Rgb& col = kGroupColour[p.group == 1 ? 0 : 1];
      cairo_set_source_rgba(c_, col.r, col.g, col.b, 0.7);
      cairo_new_sub_path(c_);
      cairo_arc(c_, area.px(p.rel[t]), area.py(p.w[t]), radius, 0, 2 * M_PI);
      cairo_fill(c_);
    }
    const double dash[] = {6, 3};
    for (int g = 0; g < 2; ++g) {
      if (!std::isfinite(avg[g])) continue;
      const Rgb& col = kGroupColour[g];
      cairo_set_source_rgb(c_, col.r, col.g, col.b);
      cairo_set_line_width(c_, 1.5);
      cairo_set_dash(c_, dash, 2, 0);
      cairo_move_to(c_, area.x0, area.py(avg[g]));
      cairo_line_to(c_, area.x1, area.py(avg[g]));
      cairo_stroke(c_);
      cairo_set_dash(c_, nullptr, 0, 0);
    }
    cairo_restore(c_);
  }

  void grid_line(double xa, double ya, double xb, double yb) {
    cairo_set_source_rgb(c_, 0.9, 0.9, 0.9);
    cairo_move_to(c_, xa, ya);
    cairo_line_to(c_, xb, yb);
    cairo_stroke(c_);
  }

  // The candidates farthest from their group's average on the drawn axis,
  // each labelled beside its point where the label overlaps no other label
  // and stays inside the panel; a candidate whose label finds no place goes
  // without.
  template <class Px, class Py>
  void labels(int t, const WeightScale& s, const Box& area, const Px& px, const Py& py, const double* avg) {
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
    cairo_set_font_size(c_, kFontSize - 1);
    for (const std::size_t i : order) {
      if (static_cast<int>(labelled.size()) == kLabelsPerPanel || distance[i] == 0.0) break;
      const PlotCandidate& p = in_.candidates[i];
      const double x = px(p.rel[t]), y = py(p.w[t]);
      cairo_text_extents_t e;
      cairo_text_extents(c_, p.id.c_str(), &e);
      const double w = e.x_advance, h = kFontSize;
      // A point that an earlier label or its circle covers is not labelled
      // again: the two would only crowd each other.
      const Box dot{x - 3.5, y - 3.5, x + 3.5, y + 3.5};
      if (std::any_of(taken.begin(), taken.end(), [&](const Box& o) { return o.overlaps(dot); })) continue;
      // Right, left, above, below the point.
      const Box tries[] = {{x + 5, y - h / 2, x + 5 + w, y + h / 2},
                           {x - 5 - w, y - h / 2, x - 5, y + h / 2},
                           {x - w / 2, y - 5 - h, x + w / 2, y - 5},
                           {x - w / 2, y + 5, x + w / 2, y + 5 + h}};
      for (const Box& b : tries) {
        if (!b.inside(area) || std::any_of(taken.begin(), taken.end(), [&](const Box& o) { return o.overlaps(b); }))
          continue;
        taken.push_back(b);
        taken.push_back(dot);
        labelled.push_back(p.id);
        cairo_set_source_rgb(c_, 0.05, 0.05, 0.05);
        cairo_new_path(c_);
        cairo_arc(c_, x, y, 3.4, 0, 2 * M_PI);
        cairo_set_line_width(c_, 1);
        cairo_stroke(c_);
        // A light backing keeps the label readable over the points.
        cairo_set_source_rgba(c_, 1, 1, 1, 0.75);
        cairo_rectangle(c_, b.x0 - 1, b.y0, b.x1 - b.x0 + 2, b.y1 - b.y0);
        cairo_fill(c_);
        cairo_set_source_rgb(c_, 0.05, 0.05, 0.05);
        text_at(c_, b.x0, (b.y0 + b.y1) / 2, p.id, 0, 0.5);
        break;
      }
    }
    if (layout_) {
      layout_->labelled.push_back(labelled);
      layout_->symmetric_log.push_back(s.log);
    }
  }

  cairo_t* c_;
  const PlotInput& in_;
  PlotLayout* layout_;
};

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

std::string render_plot(const PlotInput& in, PlotFormat format, PlotLayout* layout) {
  const auto nt = static_cast<int>(in.titles.size());
  const int columns = std::min(nt, kColumns), rows = (nt + kColumns - 1) / kColumns;
  const double width = std::max(1, columns) * kPanelWidth, height = kLegend + std::max(1, rows) * kPanelHeight;
  std::string bytes;
  Surface surface;
  switch (format) {
    case PlotFormat::png:
      surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(height)));
      break;
    case PlotFormat::svg:
      surface.reset(cairo_svg_surface_create_for_stream(append_bytes, &bytes, width, height));
      break;
    case PlotFormat::pdf:
      surface.reset(cairo_pdf_surface_create_for_stream(append_bytes, &bytes, width, height));
      break;
  }
  if (const cairo_status_t st = cairo_surface_status(surface.get()); st != CAIRO_STATUS_SUCCESS) drawing_failed(st);
  {
    Context c(cairo_create(surface.get()));
    Painter(c.get(), in, layout).figure(width, height);
  }
  if (format == PlotFormat::png) {
    if (const cairo_status_t st = cairo_surface_write_to_png_stream(surface.get(), append_bytes, &bytes);
        st != CAIRO_STATUS_SUCCESS)
      drawing_failed(st);
  }
  cairo_surface_finish(surface.get());
  if (const cairo_status_t st = cairo_surface_status(surface.get()); st != CAIRO_STATUS_SUCCESS) drawing_failed(st);
  surface.reset();
  return bytes;
}

}  // namespace gw
