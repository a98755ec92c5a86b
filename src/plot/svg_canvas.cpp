/*
 * Builds an SVG document as text in out_, with sizes in points. The constructor writes the opening
 * svg element with its width, height and view box. Each drawing call appends one element. clip
 * opens a clipped group that unclip closes. finish must come last: it closes any groups still open
 * and moves the text out. Texts stay text, placed from cairo's measured extents.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "plot/canvas.hpp"

namespace gw::plot {

namespace {

// A coordinate or length in points to two decimals, without trailing
// zeros, whatever the locale.
std::string num(double v) {
  // Non-finite values are written as 0, so no "nan" or "inf" reaches an attribute.
  if (!std::isfinite(v)) v = 0;
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 2);
  // If to_chars fails the text is empty, and it is returned as "0".
  std::string s(buffer, ec == std::errc() ? end : buffer);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  // For example -0.001 prints as "-0.00" and trims to "-0", which becomes "0"; 12.50 gives "12.5".
  return s == "-0" || s.empty() ? "0" : s;
}

std::string hex(const Rgb& c) {
  // Each channel is clamped to 0..1 and rounded to 0..255, so 0.5 gives 128, written "80".
  const auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
  return buffer;
}

// Only these four characters are replaced; the apostrophe is kept, since every attribute here is
// in double quotes.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += ch;
    }
  }
  return out;
}

std::string stroke(const Pen& pen) {
  std::string s = " fill=\"none\" stroke=\"" + hex(pen.colour) + "\" stroke-width=\"" + num(pen.width) + "\"";
  // The dash lengths go into one space-separated list, each trimmed by num.
  if (!pen.dash.empty()) {
    s += " stroke-dasharray=\"";
    for (std::size_t k = 0; k < pen.dash.size(); ++k) {
      if (k > 0) s += ' ';
      s += num(pen.dash[k]);
    }
    s += "\"";
  }
  return s;
}

std::string fill(const Rgb& colour, double alpha) {
  std::string s = " fill=\"" + hex(colour) + "\"";
  // An alpha of 1 or more writes no opacity, which SVG then takes as opaque.
  if (alpha < 1) s += " fill-opacity=\"" + num(alpha) + "\"";
  return s;
}

std::string rect(const Box& b) {
  return "<rect x=\"" + num(b.x0) + "\" y=\"" + num(b.y0) + "\" width=\"" + num(b.x1 - b.x0) + "\" height=\"" +
         num(b.y1 - b.y0) + "\"";
}

std::string circle(Point c, double r) {
  return "<circle cx=\"" + num(c.x) + "\" cy=\"" + num(c.y) + "\" r=\"" + num(r) + "\"";
}

}  // namespace

SvgCanvas::SvgCanvas(double width, double height) {
  out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         num(width) + "pt\" height=\"" + num(height) + "pt\" viewBox=\"0 0 " + num(width) + " " + num(height) +
         "\" font-family=\"DejaVu Sans, Verdana, sans-serif\">\n";
}

void SvgCanvas::fill_box(const Box& b, const Rgb& colour, double alpha) { out_ += rect(b) + fill(colour, alpha) + "/>\n"; }

void SvgCanvas::stroke_box(const Box& b, const Pen& pen) { out_ += rect(b) + stroke(pen) + "/>\n"; }

void SvgCanvas::line(Point a, Point b, const Pen& pen) {
  out_ += "<line x1=\"" + num(a.x) + "\" y1=\"" + num(a.y) + "\" x2=\"" + num(b.x) + "\" y2=\"" + num(b.y) + "\"" +
          stroke(pen) + "/>\n";
}

void SvgCanvas::dot(Point centre, double radius, const Rgb& colour, double alpha) {
  out_ += circle(centre, radius) + fill(colour, alpha) + "/>\n";
}

void SvgCanvas::ring(Point centre, double radius, const Pen& pen) { out_ += circle(centre, radius) + stroke(pen) + "/>\n"; }

// The text's anchor is its start, middle or end as align_x asks, placed so
// that its ink lands where cairo puts it; a viewer without the font keeps
// the alignment.
void SvgCanvas::text(Point at, const std::string& text, const TextStyle& style) {
  const cairo_text_extents_t e = measure(text, style.size);
  const double ax = style.align_x;
  // Only an align_x of exactly 0.5 or 1 picks a middle or end anchor; any other value keeps the
  // start anchor and shifts x by -align_x times the width.
  const char* anchor = ax == 0.5 ? "middle" : ax == 1 ? "end" : "start";
  const double x = ax == 0.5 || ax == 1 ? ax * e.x_advance - e.x_bearing - ax * e.width
                                        : -ax * e.width - e.x_bearing;
  // With align_y 0 the top of the ink lands at at.y, and with 1 the bottom does, since y_bearing
  // is the ink's top relative to the baseline.
  const double y = -style.align_y * e.height - e.y_bearing;
  out_ += "<text transform=\"translate(" + num(at.x) + " " + num(at.y) + ")";
  if (style.angle != 0) out_ += " rotate(" + num(-style.angle * 180 / M_PI) + ")";
  out_ += "\" x=\"" + num(x) + "\" y=\"" + num(y) + "\" font-size=\"" + num(style.size) + "\"" + fill(style.colour, 1);
  // "start" is SVG's default anchor, so it is not written.
  if (anchor[0] != 's') out_ += std::string(" text-anchor=\"") + anchor + "\"";
  out_ += '>';
  out_ += escaped(text);
  out_ += "</text>\n";
}

void SvgCanvas::clip(const Box& b) {
  // The counter is never reset, so every clip path in the document has its own id.
  const std::string id = "clip" + std::to_string(++clips_);
  out_ += "<clipPath id=\"" + id + "\">" + rect(b) + "/></clipPath>\n<g clip-path=\"url(#" + id + ")\">\n";
  ++open_clips_;
}

void SvgCanvas::unclip() {
  // An unclip without an open clip writes nothing, so the group tags stay balanced.
  if (open_clips_ == 0) return;
  --open_clips_;
  out_ += "</g>\n";
}

std::string SvgCanvas::finish() {
  while (open_clips_ > 0) unclip();
  return std::move(out_) + "</svg>\n";
}

}  // namespace gw::plot
