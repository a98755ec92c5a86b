// What the picture is drawn on: a few drawing steps in points (1/72 inch)
// that both of the picture's drawing back ends take. cairo draws PNG and
// PDF; SVG is written as SVG elements, its texts as <text>, so that a
// report's editor can change and search them (cairo's SVG writes every
// glyph as an outline). Both measure texts alike, with cairo and its
// metrics unhinted, so that a picture has one layout in every format.
#pragma once

#include <cairo.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace gw::plot {

struct Rgb {
  double r, g, b;
};

struct Point {
  double x, y;
};

struct Box {
  double x0, y0, x1, y1;
  bool overlaps(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  bool inside(const Box& o) const { return x0 >= o.x0 && x1 <= o.x1 && y0 >= o.y0 && y1 <= o.y1; }
};

// How a line is stroked: colour, width in points and dash pattern (lengths
// of the strokes and gaps, in points; empty: solid).
struct Pen {
  Rgb colour;
  double width = 1;
  std::span<const double> dash = {};
};

// A text's font size in points, and which point of the text's ink is at the
// position given: align_x 0 its left, 0.5 its middle, 1 its right end;
// align_y likewise from its top to its bottom. `angle` turns it about that
// point (radians, counter-clockwise).
struct TextStyle {
  double size;
  Rgb colour;
  double align_x = 0, align_y = 0;
  double angle = 0;
};

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// Throws FatalError (exit status 3) for a cairo status that is not success.
void check_status(cairo_status_t status);

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD
// and control characters by blanks: what both cairo and SVG can hold.
std::string printable(std::string_view text);

// Measures texts in the picture's font with unhinted metrics.
class TextMeasure {
 public:
  TextMeasure();
  // The width of `text`'s advance and the extents of its ink at `size`.
  cairo_text_extents_t operator()(const std::string& text, double size) const;
  // `text`, cut short with an ellipsis where it is wider than `width`.
  std::string fitted(const std::string& text, double size, double width) const;

 private:
  Surface surface_;
  Context c_;
};

class Canvas {
 public:
  Canvas() = default;
  virtual ~Canvas() = default;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  virtual void fill_box(const Box& b, const Rgb& colour, double alpha = 1) = 0;
  virtual void stroke_box(const Box& b, const Pen& pen) = 0;
  virtual void line(Point a, Point b, const Pen& pen) = 0;
  virtual void dot(Point centre, double radius, const Rgb& colour, double alpha = 1) = 0;
  virtual void ring(Point centre, double radius, const Pen& pen) = 0;
  // `text` (valid UTF-8, see printable) placed as `style` says.
  virtual void text(Point at, const std::string& text, const TextStyle& style) = 0;
  // Whatever is drawn up to the next unclip is cut to `b`.
  virtual void clip(const Box& b) = 0;
  virtual void unclip() = 0;

  const TextMeasure measure;
};

// Draws on a cairo context whose user space is in points.
class CairoCanvas final : public Canvas {
 public:
  explicit CairoCanvas(cairo_t* c);
  void fill_box(const Box& b, const Rgb& colour, double alpha) override;
  void stroke_box(const Box& b, const Pen& pen) override;
  void line(Point a, Point b, const Pen& pen) override;
  void dot(Point centre, double radius, const Rgb& colour, double alpha) override;
  void ring(Point centre, double radius, const Pen& pen) override;
  void text(Point at, const std::string& text, const TextStyle& style) override;
  void clip(const Box& b) override;
  void unclip() override;

 private:
  void use(const Pen& pen);
  cairo_t* c_;
};

// Writes an SVG document of `width` by `height` points.
class SvgCanvas final : public Canvas {
 public:
  SvgCanvas(double width, double height);
  void fill_box(const Box& b, const Rgb& colour, double alpha) override;
  void stroke_box(const Box& b, const Pen& pen) override;
  void line(Point a, Point b, const Pen& pen) override;
  void dot(Point centre, double radius, const Rgb& colour, double alpha) override;
  void ring(Point centre, double radius, const Pen& pen) override;
  void text(Point at, const std::string& text, const TextStyle& style) override;
  void clip(const Box& b) override;
  void unclip() override;
  // The document, closed.
  std::string finish();

 private:
  std::string out_;
  int clips_ = 0, open_clips_ = 0;
};

}  // namespace gw::plot
