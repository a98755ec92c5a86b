// The sizes of a page and what a PNG file says of its resolution.
#pragma once

#include <string>

namespace gw::plot {

constexpr double kPointsPerInch = 72, kCm = kPointsPerInch / 2.54;
// The default page: 16 cm wide (a report's text width), 7 cm a row of panels.
constexpr double kDefaultWidth = 16 * kCm, kDefaultRowHeight = 7 * kCm;
// The bounds of a page in points: 5 cm to 100 inches a side; a PNG
// picture has at most this many pixels a side.
constexpr double kMinSide = 5 * kCm, kMaxSide = 100 * kPointsPerInch;
constexpr double kMaxPixels = 10000;

// `png` (a PNG file as cairo writes it) with a pHYs chunk after its header
// that gives `dpi` pixels per inch, so that a report places it at its size.
std::string with_resolution(std::string png, double dpi);

}  // namespace gw::plot
