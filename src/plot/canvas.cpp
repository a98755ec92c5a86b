/*
 * Draws the picture through cairo and prepares its texts for any canvas. Each cairo context here,
 * the measuring one in TextMeasure and the drawing one in CairoCanvas, gets the same font and
 * unhinted metrics from use_font, so a text's measured extents match what is drawn. printable uses
 * utf8_length to turn any bytes into valid UTF-8 before a text reaches a canvas. fitted shortens a
 * text by measuring it again and again. clip and unclip push and pop cairo's saved state, so each
 * clip needs one unclip after it.
 */
#include "plot/canvas.hpp"

#include <cmath>
#include <cstdint>

#include "base/fatal.hpp"

namespace gw::plot {

namespace {

constexpr const char* kFont = "DejaVu Sans";
constexpr const char* kEllipsis = "\xE2\x80\xA6";

// The font and unhinted metrics on `c`, so that a text measures the same on
// every surface.
void use_font(cairo_t* c) {
  cairo_select_font_face(c, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(c, options);
  cairo_font_options_destroy(options);
}

// The length of the UTF-8 sequence at the start of `s`; 0 when it is not
// one (a stray continuation byte, a sequence cut short, an overlong form,
// a surrogate or a code point beyond U+10FFFF).
std::size_t utf8_length(std::string_view s) {
  // Callers pass a non-empty `s`, as printable does: byte(0) reads the first byte without a check.
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b = byte(0);
  std::size_t n = 0;
  std::uint32_t min = 0, cp = 0;
  if (b < 0x80) return 1;
  // The lead byte gives the length, the least code point that length may hold and its payload
  // bits: C3 A9 gives n 2 and cp 3, then cp = 3<<6 | 0x29 = 0xE9, which is at least 0x80, so the
  // result is 2.
  if ((b & 0xE0) == 0xC0) n = 2, min = 0x80, cp = b & 0x1Fu;
  else if ((b & 0xF0) == 0xE0) n = 3, min = 0x800, cp = b & 0x0Fu;
  else if ((b & 0xF8) == 0xF0) n = 4, min = 0x10000, cp = b & 0x07u;
  else return 0;
  // A lead byte whose sequence runs past the end of `s` counts as invalid.
  if (s.size() < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(k) & 0x3Fu);
  }
  // An overlong form shows up as cp below `min`: C0 80 gives cp 0, so the result is 0.
  return cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? 0 : n;
}

}  // namespace

void check_status(cairo_status_t status) {
  if (status != CAIRO_STATUS_SUCCESS)
    throw FatalError::diagnostic(std::string("the picture cannot be drawn: ") + cairo_status_to_string(status),
                                 ExitStatus::resource);
}

std::string printable(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    // Only the one invalid byte is replaced and skipped, so a valid sequence right after it is
    // still read whole.
    const std::size_t n = utf8_length(text);
    if (n == 0) out += "\xEF\xBF\xBD";
    else if (n == 1 && (static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7F)) out += ' ';
    else out.append(text.substr(0, n));
    text.remove_prefix(n == 0 ? 1 : n);
  }
  return out;
}

// The 1x1 image surface only gives the context something to measure on; nothing is drawn on it.
TextMeasure::TextMeasure()
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)), c_(cairo_create(surface_.get())) {
  use_font(c_.get());
  check_status(cairo_status(c_.get()));
}

cairo_text_extents_t TextMeasure::operator()(const std::string& text, double size) const {
  // The size is set on the context at each call, so one TextMeasure serves any size.
  cairo_set_font_size(c_.get(), size);
  cairo_text_extents_t e;
  cairo_text_extents(c_.get(), text.c_str(), &e);
  return e;
}

std::string TextMeasure::fitted(const std::string& text, double size, double width) const {
  if ((*this)(text, size).x_advance <= width) return text;
  std::string cut = text;
  // Each round drops one character and measures the rest with the ellipsis. When nothing is left,
  // only the ellipsis is returned, even if it is wider than `width`.
  while (!cut.empty()) {
    // Drop one whole UTF-8 character from the end.
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
    if (!cut.empty()) cut.pop_back();
    if ((*this)(cut + kEllipsis, size).x_advance <= width) break;
  }
  return cut + kEllipsis;
}

// The canvas never destroys `c`, so `c` must outlive it.
CairoCanvas::CairoCanvas(cairo_t* c) : c_(c) { use_font(c_); }

void CairoCanvas::use(const Pen& pen) {
  cairo_set_source_rgb(c_, pen.colour.r, pen.colour.g, pen.colour.b);
  cairo_set_line_width(c_, pen.width);
  // An empty span turns dashing off, which gives a solid line.
  cairo_set_dash(c_, pen.dash.data(), static_cast<int>(pen.dash.size()), 0);
}

void CairoCanvas::fill_box(const Box& b, const Rgb& colour, double alpha) {
  cairo_set_source_rgba(c_, colour.r, colour.g, colour.b, alpha);
  cairo_rectangle(c_, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
  cairo_fill(c_);
}

void CairoCanvas::stroke_box(const Box& b, const Pen& pen) {
  use(pen);
  cairo_rectangle(c_, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
  cairo_stroke(c_);
}

void CairoCanvas::line(Point a, Point b, const Pen& pen) {
  use(pen);
  cairo_move_to(c_, a.x, a.y);
  cairo_line_to(c_, b.x, b.y);
  cairo_stroke(c_);
}

void CairoCanvas::dot(Point centre, double radius, const Rgb& colour, double alpha) {
  cairo_set_source_rgba(c_, colour.r, colour.g, colour.b, alpha);
  // Clears any leftover current point, which cairo_arc would otherwise join to the circle with a
  // straight segment.
  cairo_new_path(c_);
  cairo_arc(c_, centre.x, centre.y, radius, 0, 2 * M_PI);
  cairo_fill(c_);
}

void CairoCanvas::ring(Point centre, double radius, const Pen& pen) {
  use(pen);
  cairo_new_path(c_);
  cairo_arc(c_, centre.x, centre.y, radius, 0, 2 * M_PI);
  cairo_stroke(c_);
}

void CairoCanvas::text(Point at, const std::string& text, const TextStyle& style) {
  const cairo_text_extents_t e = measure(text, style.size);
  cairo_save(c_);
  cairo_set_font_size(c_, style.size);
  cairo_set_source_rgb(c_, style.colour.r, style.colour.g, style.colour.b);
  cairo_translate(c_, at.x, at.y);
  // cairo's y axis points down, so a negative angle turns the text counter-clockwise on the page.
  cairo_rotate(c_, -style.angle);
  // Puts the aligned point of the ink box at the origin. With align_x 0.5, width 20 and x_bearing
  // 1, the pen starts at -11 and the ink spans -10 to 10. With align_y 0, the ink's top lands on
  // the origin.
  cairo_move_to(c_, -style.align_x * e.width - e.x_bearing, -style.align_y * e.height - e.y_bearing);
  cairo_show_text(c_, text.c_str());
  cairo_restore(c_);
}

void CairoCanvas::clip(const Box& b) {
  // unclip's restore undoes this save, and with it any pen or colour set in between. Clips nest,
  // and each one needs its own unclip.
  cairo_save(c_);
  cairo_rectangle(c_, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
  cairo_clip(c_);
}

void CairoCanvas::unclip() { cairo_restore(c_); }

}  // namespace gw::plot
