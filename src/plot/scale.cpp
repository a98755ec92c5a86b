#include "plot/scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace gw::plot {

namespace {

// An axis turns logarithmic (both signs) when the largest value is this
// many times the typical (median) one.
constexpr double kLogSpan = 50;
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

std::vector<double> finite(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
               values.end());
  return values;
}

// `share` of the span from lo to hi, also where hi - lo overflows.
double share_of_span(double lo, double hi, double share) {
  const double span = hi - lo;
  return std::isfinite(span) ? share * span : share * hi - share * lo;
}

// The step of a linear axis from s.lo to s.hi that the data lo to hi fill:
// about `count` ticks, or one tick at the data's middle, half way up an axis
// wide enough to hold them all, when they are one value or a few units of
// the last place apart.
void fit_linear(Scale& s, double lo, double hi, int count) {
  s.step = nice_step(s.lo, s.hi, count);
  if (s.step < kMinStepPrecisions * std::numeric_limits<double>::epsilon() * std::max(-s.lo, s.hi)) s.step = 0;
  if (s.step > 0) return;
  const double span = hi - lo;
  const double v = std::isfinite(span) ? lo + span / 2 : lo / 2 + hi / 2;
  const double half = v == 0.0 && span == 0.0
                          ? 1.0
                          : std::max({std::fabs(v) / 2, span, std::numeric_limits<double>::min()});
  s.single = v;
  s.lo = std::max(v - half, -kLargest);
  s.hi = std::min(v + half, kLargest);
}

}  // namespace

double Scale::map(double y) const {
  if (!log) return y;
  const double r = std::fabs(y) / c;
  // Past the largest double, 1 + r and r are the same to log10.
  return std::copysign(std::isfinite(r) ? std::log10(1 + r) : std::log10(std::fabs(y)) - std::log10(c), y);
}

// Near the largest double hi - lo overflows, and the halves of the ends
// give the same fraction.
double Scale::fraction(double y) const {
  const double m = map(y);
  if (std::isfinite(hi - lo)) return (m - lo) / (hi - lo);
  return (m / 2 - lo / 2) / (hi / 2 - lo / 2);
}

Scale weight_scale(std::vector<double> values) {
  Scale s;
  values = finite(std::move(values));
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
  const double pad = share_of_span(lo, hi, 0.06);
  s.lo = lo == 0.0 ? lo : std::max(lo - pad, -kLargest);
  s.hi = hi == 0.0 ? hi : std::min(hi + pad, kLargest);
  if (!s.log) fit_linear(s, lo, hi, 6);
  return s;
}

// The margin is a twentieth of the range, and at least a fiftieth of the
// largest magnitude and 0.001, so that one value, or values that hardly
// differ, still get an axis with a few round ticks around them.
Scale reliability_scale(std::vector<double> values) {
  Scale s;
  values = finite(std::move(values));
  if (values.empty()) {
    s.step = nice_step(0, 1, 5);
    return s;
  }
  const auto [lo_it, hi_it] = std::minmax_element(values.begin(), values.end());
  const double lo = *lo_it, hi = *hi_it;
  const double pad = std::max({share_of_span(lo, hi, 0.05), 0.02 * std::max(std::fabs(lo), std::fabs(hi)), 1e-3});
  s.lo = std::max(lo - pad, -kLargest);
  s.hi = std::min(hi + pad, kLargest);
  if (lo >= 0) s.lo = std::max(s.lo, 0.0);
  if (hi <= 1) s.hi = std::min(s.hi, 1.0);
  fit_linear(s, lo, hi, 5);
  return s;
}

std::vector<double> ticks(const Scale& s) {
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

namespace {

// A tick's text: `digits` significant digits, as printf's %g; zero as "0".
std::string tick_text(double v, int digits) {
  if (v == 0.0) return "0";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
  return buffer;
}

}  // namespace

TickTexts tick_texts(const std::vector<double>& values, bool single) {
  constexpr int kMaxDigits = std::numeric_limits<double>::max_digits10;
  TickTexts out;
  if (single) {
    out.digits = kTickDigits;
    for (const double v : values) {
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
    for (const double v : values) {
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

}  // namespace gw::plot
