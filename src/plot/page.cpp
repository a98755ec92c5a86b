/*
 * Turns the size and resolution texts given for a picture into a page in points, and records the
 * resolution in a PNG file. plot_page checks the dpi first, because a PNG size in pixels depends
 * on it. read_size then finds the unit, splits the width and height at the x, scales them to
 * points and checks them against the page bounds. A refused size or dpi comes back as a message in
 * the choice. with_resolution builds a pHYs chunk with its CRC and splices it into the PNG bytes.
 */
#include "plot/page.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include "plot/plot.hpp"

namespace gw {

namespace {

using plot::kCm;
using plot::kPointsPerInch;

constexpr double kMinDpi = 30, kMaxDpi = 1200;

// A positive decimal number that makes up the whole of `text`.
std::optional<double> number(std::string_view text) {
  // Only a digit or a point may start the number, so signs, blanks and words such as inf are
  // refused before from_chars.
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  // The parse must use up the whole text: the fixed format stops before an exponent, so 1e3 leaves
  // e3 and is refused. Zero and NaN fail v > 0.
  if (ec != std::errc() || end != text.data() + text.size() || !(v > 0) || !std::isfinite(v)) return std::nullopt;
  return v;
}

struct Unit {
  std::string_view name;
  double points;  // one of it in points; 0: pixels for PNG, points for SVG and PDF
};
// The empty name matches every text, so it must stay last; read_size relies on it to always find a
// unit.
constexpr Unit kUnits[] = {{"cm", kCm}, {"mm", kCm / 10}, {"in", kPointsPerInch}, {"pt", 1}, {"", 0}};

std::string text_of(double v) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 1);
  std::string s(buffer, end);
  // One decimal, with whole numbers shown bare: 96 gives 96, and 141.73 gives 141.7.
  if (s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

constexpr std::string_view kSizeForms =
    "write the width and height as WxH, in pixels for a .png picture and in points for .svg and .pdf, or with a "
    "unit: 16x10cm, 160x100mm, 6.3x4in or 450x280pt";

// The size of `text` in points, or why it is refused.
std::string read_size(PlotFormat format, std::string_view text, double dpi, PlotPage& page) {
  const Unit* unit = nullptr;
  for (const Unit& u : kUnits)
    if (text.ends_with(u.name)) {
      unit = &u;
      break;
    }
  const std::string_view pair = text.substr(0, text.size() - unit->name.size());
  const std::size_t x = pair.find_first_of("xX");
  const std::optional<double> w = x == std::string_view::npos ? std::nullopt : number(pair.substr(0, x));
  const std::optional<double> h = x == std::string_view::npos ? std::nullopt : number(pair.substr(x + 1));
  if (!w || !h) return "not a size; " + std::string(kSizeForms);
  // A bare pair means pixels only for PNG, and these are turned into points at `dpi`: 800x500 at
  // 96 dpi scales by 0.75 to 600 by 375 points. For SVG and PDF, a bare pair is already in points.
  const bool pixels = unit->points == 0 && format == PlotFormat::png;
  const double scale = unit->points != 0 ? unit->points : pixels ? kPointsPerInch / dpi : 1;
  page.width = *w * scale, page.height = *h * scale;
  // Turns points back into whole pixels for the message only: the least side, about 141.73 points,
  // is 189 pixels at 96 dpi.
  const auto pixel_text = [&](double points) { return text_of(std::round(points * dpi / kPointsPerInch)); };
  const std::string least = "5x5cm" + (format == PlotFormat::png ? " (" + pixel_text(plot::kMinSide) + "x" +
                                                                       pixel_text(plot::kMinSide) + " pixels at " +
                                                                       text_of(dpi) + " dpi)"
                                                                 : std::string(" (142x142 points)"));
  // The tolerance lets an exact 5 cm given another way, such as 50mm, pass despite rounding in the
  // scale.
  if (page.width < plot::kMinSide - 1e-9 || page.height < plot::kMinSide - 1e-9)
    return std::string(pixels ? "at " + text_of(dpi) + " dpi, that is " : "that is ") + text_of(page.width / kCm) +
           " x " + text_of(page.height / kCm) + " cm, too small for the panels; give at least " + least +
           (pixels ? ", or a lower --plot-dpi" : "");
  if (page.width > plot::kMaxSide || page.height > plot::kMaxSide)
    return "that is more than 100 inches a side; give at most 254x254cm";
  // This check can only refuse a size above 100 dpi, because 100 inches at 100 dpi is exactly
  // 10000 pixels.
  if (format == PlotFormat::png && std::max(page.width, page.height) * dpi / kPointsPerInch > plot::kMaxPixels)
    return "that is more than " + text_of(plot::kMaxPixels) + " pixels a side at " + text_of(dpi) +
           " dpi; give a smaller size or a lower --plot-dpi";
  // An empty message means the size is accepted, with `page` already set.
  return {};
}

}  // namespace

PlotPageChoice plot_page(PlotFormat format, std::string_view size, std::string_view dpi) {
  PlotPageChoice choice;
  if (!dpi.empty()) {
    const std::optional<double> v = number(dpi);
    // A dpi given for SVG or PDF is refused even when it reads as a number.
    if (format != PlotFormat::png)
      choice.dpi_fault = "the resolution is for a .png picture; a .svg or .pdf picture has none, leave it out";
    else if (!v || *v < kMinDpi || *v > kMaxDpi)
      choice.dpi_fault = "give the pixels per inch as a number from " + text_of(kMinDpi) + " to " +
                         text_of(kMaxDpi) + " (300 for print, 96 for a screen)";
    else
      choice.page.dpi = *v;
  }
  // The size is read only when the dpi passed, since a size in pixels depends on it. When no dpi
  // is given, the page's dpi stays as it is.
  if (!size.empty() && choice.dpi_fault.empty()) choice.size_fault = read_size(format, size, choice.page.dpi, choice.page);
  // A refused size leaves width and height at 0, which render_plot replaces with its defaults.
  if (!choice.size_fault.empty()) choice.page.width = choice.page.height = 0;
  return choice;
}

namespace plot {

namespace {

std::uint32_t crc32(std::string_view bytes) {
  // The bitwise CRC-32 that PNG chunks carry: start from all ones, shift out one bit at a time,
  // and complement at the end.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : bytes) {
    crc ^= static_cast<std::uint8_t>(ch);
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void append_be32(std::string& out, std::uint32_t v) {
  // Most significant byte first, as PNG stores its integers.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFFu);
}

}  // namespace

// The signature (8 bytes) and the header chunk (25 bytes) come first in
// every PNG file; pHYs may follow the header.
std::string with_resolution(std::string png, double dpi) {
  constexpr std::size_t kAfterHeader = 8 + 25;
  // Bytes too short to hold the signature and header are returned unchanged.
  if (png.size() < kAfterHeader) return png;
  std::string body = "pHYs";
  // Pixels per metre, rounded, the same for both axes: 96 dpi is 96 / 0.0254 ≈ 3779.5, which is
  // stored as 3780.
  const auto per_metre = static_cast<std::uint32_t>(std::lround(dpi / 0.0254));
  append_be32(body, per_metre);
  append_be32(body, per_metre);
  body += '\x01';  // the unit is the metre
  std::string chunk;
  // The length counts only the 9 data bytes. The CRC covers the type and the data but not the
  // length.
  append_be32(chunk, 9);
  chunk += body;
  append_be32(chunk, crc32(body));
  // The chunk is placed straight after the header chunk, at byte 33.
  png.insert(kAfterHeader, chunk);
  return png;
}

}  // namespace plot

}  // namespace gw
