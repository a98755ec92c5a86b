// The fields of a pedigree with text identifiers, as prepare reads them:
// which identifiers stand for an unknown parent, and the names of the fields
// in messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/delimited.hpp"
#include "syntax/tokenizer.hpp"

namespace gw {

// One of the codes for an unknown parent: 0, NA, ., * or an empty field.
bool is_unknown(std::string_view field);

// How the lines of a source are split, and which of its columns hold the
// fields of the pedigree file.
struct FieldLayout {
  static constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);

  // The separator of the first line that is not blank or a comment
  // (detect_field_separator, syntax/delimited.hpp).
  Separator separator = Separator::free;
  // The fields of every source line; 0 until the first data line sets it.
  std::size_t source_fields = 0;
  // Before that, what a first line must have: `expected` fields when not
  // 0 (5 + the traits of the parameter file, in the usual layout).
  std::size_t expected = 0;
  // The 0-based source column of each field of the pedigree file
  // (identifier, sire, dam, candidate flag, group flag, record flags);
  // empty: the same positions. kNoColumn for the group flag: every animal
  // is in group 1.
  std::vector<std::size_t> columns;
  // The group column's two values (group 1, group 2); empty: numbers.
  std::vector<std::string> group_names;
  // Codes for an unknown parent beyond is_unknown's.
  std::vector<std::string> unknown_codes;

  bool mapped() const { return !columns.empty(); }
  // The 0-based source column of field j of the pedigree file.
  std::size_t column(std::size_t j) const { return mapped() ? columns[j] : j; }
  // The fewest fields a source line needs for the columns.
  std::size_t least_fields() const;
  // Whether a line of `count` fields has those every line needs.
  bool fits(std::size_t count) const;
  // A code for an unknown parent: is_unknown's, or one of unknown_codes.
  bool unknown(std::string_view field) const;
};

// How a source line was read.
enum class LineReading : std::uint8_t {
  separated,  // split by its separator (syntax/delimited.hpp)
  free,       // by blanks and commas, as prepare always read it: the separated fields do not fit the layout, these do
  two_ways,   // both readings fit the layout and differ: a fault
};

struct SourceLine {
  FieldSplit split;
  LineReading reading = LineReading::separated;
  bool unnamed_group = false;  // with group names: the group field is neither
};

// Splits source lines by a layout into the fields of the pedigree file.
// Fields are views into the line or into the splitter's own buffer, valid
// until the next split.
class SourceLineSplitter {
 public:
  explicit SourceLineSplitter(const FieldLayout& layout) : layout_(&layout) {}

  // Splits `line` into source() and, when it has the fields the layout
  // needs, maps them into fields(); otherwise fields() is source().
  SourceLine split(std::string_view line);

  // The fields of the line as split (with two_ways: as separated).
  const std::vector<std::string_view>& source() const { return source_; }
  // With two_ways: the fields by blanks and commas.
  const std::vector<std::string_view>& free_fields() const { return free_; }
  // The fields of the pedigree file: identifier, sire, dam, candidate
  // flag, group flag (1 or 2 for named groups), record flags.
  const std::vector<std::string_view>& fields() const { return fields_; }

 private:
  const FieldLayout* layout_;
  std::vector<std::string_view> source_, free_, fields_;
  std::string unquoted_;

  bool map_fields();
};

// "[DE 0512 001] [0] [] [1]": the fields as split, for messages, shortened
// (long fields and lines cut, marked by "...").
std::string shown_fields(const std::vector<std::string_view>& fields);

// A parent's identifier that looks like a code for an unknown parent without
// being one of the codes: no letter or digit at all (-, ?, --), only zeros
// (00, 0.0), or a word for "unknown" in any case (na, n/a, null, none, ...).
bool looks_unknown(std::string_view id);

// Digits with an optional sign: an integer, if perhaps out of range.
bool looks_integer(std::string_view s);

// The name of 0-based field j > 0 in messages ("sire", "candidate flag", ...).
std::string field_name(std::size_t j);

// "FILE line N".
std::string where(const std::string& name, std::int64_t line);

// The fault of field `field` (0-based) of line `line` of `name` whose
// quotes cannot be read (`kind` not none), and what to do.
std::string quote_fault_text(const std::string& name, std::int64_t line, std::size_t field, QuoteFault kind);

// "3, 7, 12" and ", ..." when `total` is more than the lines given.
std::string line_list(const std::vector<std::int64_t>& lines, std::int64_t total);

// Appends the decimal digits of `value`.
void append_number(std::string& s, std::int64_t value);

}  // namespace gw
