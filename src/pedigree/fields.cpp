/*
 * Reads and shows the fields of pedigree source lines. FieldLayout answers how many fields a line
 * needs and which codes stand for an unknown parent. SourceLineSplitter splits a line by the
 * layout's separator and falls back to the free blank-and-comma reading when only that fits the
 * layout. map_fields then picks the pedigree fields out of the source columns and turns named
 * groups into 1 or 2. The splitter reuses its vectors, so its views last only until the next
 * split; the remaining functions build message text.
 */
#include "pedigree/fields.hpp"

#include <algorithm>
#include <charconv>

#include "base/text.hpp"

namespace gw {

bool is_unknown(std::string_view field) {
  return field.empty() || field == "0" || field == "NA" || field == "." || field == "*";
}

std::size_t FieldLayout::least_fields() const {
  // Without columns, the usual layout needs identifier, sire, dam, candidate flag and group flag.
  if (!mapped()) return 5;
  std::size_t least = 0;
  for (const std::size_t c : columns)
    if (c != kNoColumn) least = std::max(least, c + 1);
  return least;
}

bool FieldLayout::fits(std::size_t count) const {
  // Once the first data line sets source_fields, each line must match it exactly. Before that,
  // `expected` must match exactly when set; otherwise the line only needs least_fields.
  if (source_fields > 0) return count == source_fields;
  if (expected > 0) return count == expected;
  return count >= least_fields();
}

bool FieldLayout::unknown(std::string_view field) const {
  return is_unknown(field) || std::find(unknown_codes.begin(), unknown_codes.end(), field) != unknown_codes.end();
}

SourceLine SourceLineSplitter::split(std::string_view line) {
  SourceLine out;
  out.split = split_fields(layout_->separator, line, source_, unquoted_);
  // Where the free rules split the line otherwise, the reading that fits
  // the layout is taken, and a line that fits both ways is a fault.
  if (out.split.free_differs && !out.split.quoted) {
    const SplitLine free = split_line(field_syntax(layout_->separator), line, free_);
    // The free reading replaces the separated one only when it fits and the separated one does
    // not. If both fit, two_ways is reported only once source_fields is known, and source_ keeps
    // the separated fields with free_ holding the other.
    if (free_ != source_ && layout_->fits(free_.size())) {
      if (!layout_->fits(source_.size())) {
        // After the swap, free_ holds the separated fields, and both buffers keep their capacity.
        source_.swap(free_);
        out.reading = LineReading::free;
        out.split.trimmed = free.trimmed;
        out.split.first_trimmed = free.first;
      } else if (layout_->source_fields > 0) {
        out.reading = LineReading::two_ways;
      }
    }
  }
  // map_fields returns false only with two group names and a group field that matches neither.
  out.unnamed_group = !map_fields();
  return out;
}

bool SourceLineSplitter::map_fields() {
  const FieldLayout& layout = *layout_;
  // A line too short for the columns is not mapped, so fields() shows its raw fields and their
  // count.
  if (layout.mapped() && source_.size() >= layout.least_fields()) {
    fields_.resize(layout.columns.size());
    for (std::size_t j = 0; j < fields_.size(); ++j)
      fields_[j] = layout.columns[j] == FieldLayout::kNoColumn ? std::string_view("1") : source_[layout.columns[j]];
  } else {
    fields_.assign(source_.begin(), source_.end());
  }
  // Group names apply only when exactly two are given and the line has a group field.
  if (layout.group_names.size() != 2 || fields_.size() < 5) return true;
  if (fields_[4] == layout.group_names[0]) fields_[4] = "1";
  else if (fields_[4] == layout.group_names[1]) fields_[4] = "2";
  else return false;
  return true;
}

std::string shown_fields(const std::vector<std::string_view>& fields) {
  constexpr std::size_t kFieldChars = 24, kFields = 12;
  std::string s;
  for (std::size_t j = 0; j < fields.size() && j < kFields; ++j) {
    std::string_view f = fields[j];
    const bool cut = f.size() > kFieldChars;
    if (cut) {
      std::size_t end = kFieldChars;
      while (end > 0 && (static_cast<unsigned char>(f[end]) & 0xC0) == 0x80) --end;
      f = f.substr(0, end);
    }
    s += (j == 0 ? "[" : " [");
    s += f;
    s += cut ? "...]" : "]";
  }
  // For example, 15 fields show the first 12, then " ... (15 fields)".
  if (fields.size() > kFields) s += " ... (" + std::to_string(fields.size()) + " fields)";
  return s;
}

bool looks_integer(std::string_view s) {
  // A lone "+" or "-" is empty after this and so is not an integer.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string field_name(std::size_t j) {
  if (j == 1) return "sire";
  if (j == 2) return "dam";
  if (j == 3) return "candidate flag";
  if (j == 4) return "group flag";
  // For example, j = 5 gives "record flag of trait 1".
  return "record flag of trait " + std::to_string(j - 4);
}

bool looks_unknown(std::string_view id) {
  // Real codes are excluded; only near-misses are flagged.
  if (is_unknown(id)) return false;
  bool letter_or_digit = false, other_than_zero = false;
  std::string lower;
  for (const char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up count as letters, so non-ASCII identifiers never look like bare
    // punctuation. OR-ing with 0x20 folds ASCII capitals for the range test.
    const bool alnum = c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    letter_or_digit = letter_or_digit || alnum;
    other_than_zero = other_than_zero || (alnum && c != '0');
    lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  }
  // "-" has no letter or digit, and "0.0" has no letter or digit other than 0, so both are
  // flagged.
  if (!letter_or_digit || !other_than_zero) return true;
  // The comparison uses the lower-cased text, so "NULL" and "Null" both match.
  for (const std::string_view word : {"na", "n/a", "n.a.", "n.a", "#n/a", "nan", "null", "nil", "none", "unknown",
                                      "unk", "missing"})
    if (lower == word) return true;
  return false;
}

void append_number(std::string& s, std::int64_t value) {
  char buf[24];
  // 24 characters hold any int64 with its sign.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  s.append(buf, end);
}

std::string where(const std::string& name, std::int64_t line) { return name + " line " + std::to_string(line); }

std::string quote_fault_text(const std::string& name, std::int64_t line, std::size_t field, QuoteFault kind) {
  // The field is shown 1-based.
  const std::string head = where(name, line) + ": field " + std::to_string(field + 1);
  if (kind == QuoteFault::unterminated)
    return head + " opens a double quote that is not closed on the line; close it (a quoted field cannot run over a "
                  "line end)";
  return head + " has text after its closing double quote; quote the whole field, and write a quote within it as "
                "two (\"\")";
}

std::string line_list(const std::vector<std::int64_t>& lines, std::int64_t total) {
  std::string s;
  for (const std::int64_t l : lines) {
    if (!s.empty()) s += ", ";
    s += std::to_string(l);
  }
  // For example, lines {3,7} with total 5 give "3, 7, ...".
  if (total > static_cast<std::int64_t>(lines.size())) s += ", ...";
  return s;
}

}  // namespace gw
