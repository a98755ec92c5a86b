// The axes of the picture: where a value sits on an axis, which ticks the
// axis has and the texts of those ticks. An axis is safe for any doubles:
// one value, values a few units of the last place apart, the largest and
// the subnormal ones all give a bounded number of distinct ticks.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gw::plot {

// An axis: linear, or sign(y) log10(1 + |y| / c) when the values span
// orders of magnitude, so that neither the many small values nor the few
// large ones vanish.
struct Scale {
  bool log = false;
  double c = 1;  // where the logarithmic axis leaves its linear part
  double lo = 0, hi = 1;
  // A linear axis: the distance between ticks, or nothing when the values
  // are one value, or too close together for ticks 1, 2 or 5 times a power
  // of ten apart; then the axis has one tick, at `single`.
  double step = 0;
  std::optional<double> single;

  double map(double y) const;
  // Where y is on the axis: 0 at lo, 1 at hi.
  double fraction(double y) const;
};

// The weight axis of `values` (the non-finite ones left out): zero on it
// unless the values keep well clear of it, logarithmic when the largest
// magnitude is far above the median one.
Scale weight_scale(std::vector<double> values);

// The reliability axis of `values` (the non-finite ones left out): their
// range with a margin, kept inside 0 to 1 where they are; 0 to 1 without
// values.
Scale reliability_scale(std::vector<double> values);

// The ticks of an axis, in data units, ascending. Counted by index, so that
// every range ends after a bounded number.
std::vector<double> ticks(const Scale& s);

// The ticks drawn and their texts, and the significant digits these show.
struct TickTexts {
  std::vector<std::pair<double, std::string>> ticks;
  int digits = 0;
};

constexpr int kTickDigits = 6;

// The texts of `values`: six significant digits, or as many more as tell
// every tick apart (a tick whose text is still another's is left out); the
// one tick of an axis of one value (`single`) shows that value in full.
TickTexts tick_texts(const std::vector<double>& values, bool single);

}  // namespace gw::plot
