/*
 * Reads table cells as numbers. plain_number checks the cell's syntax with the given decimal mark
 * and rewrites it in the form std::from_chars takes: a point, a lowercase e and no leading plus.
 * read_cell_number converts the result. When the syntax fails, the cell is tried again with the
 * other mark, which tells a wrong mark apart from text that is no number. number_fault_text turns
 * each fault into advice.
 */
#include "io/cell_number.hpp"

#include <charconv>
#include <optional>

namespace gw {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string replaced(std::string_view s, char from, std::string_view to) {
  std::string out;
  // Each occurrence of `from` becomes `to`; an empty `to` deletes it.
  for (const char c : s) out += c == from ? to : std::string_view(&c, 1);
  return out;
}

// `s` in the syntax std::from_chars reads, when it is a number with `mark`
// as its decimal mark.
std::optional<std::string> plain_number(std::string_view s, char mark) {
  std::string out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  // std::from_chars does not take a leading '+', so it is dropped and only '-' is copied.
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') out += '-';
    ++i;
  }
  std::size_t digits = 0;
  for (; i < n && is_digit(s[i]); ++i, ++digits) out += s[i];
  if (i < n && s[i] == mark) {
    out += '.';
    for (++i; i < n && is_digit(s[i]); ++i, ++digits) out += s[i];
  }
  // At least one digit is needed before or after the mark: "5." and ".5" pass, but "." and "-"
  // fail.
  if (digits == 0) return std::nullopt;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    out += 'e';
    // The exponent needs a digit, so "1e" and "1e+" are malformed.
    if (++i < n && (s[i] == '+' || s[i] == '-')) out += s[i++];
    const std::size_t start = i;
    for (; i < n && is_digit(s[i]); ++i) out += s[i];
    if (i == start) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  return out;
}

}  // namespace

CellNumber read_cell_number(std::string_view s, char mark) {
  const std::optional<std::string> plain = plain_number(s, mark);
  // For example, "0.25" with mark ',' fails but reads with '.', giving other_mark; "abc" fails
  // both ways and is malformed.
  if (!plain) return {0, plain_number(s, mark == ',' ? '.' : ',') ? NumberFault::other_mark : NumberFault::malformed};
  double value = 0;
  const auto [ptr, ec] = std::from_chars(plain->data(), plain->data() + plain->size(), value);
  // A syntactically valid number such as "1e400" that a double cannot hold.
  if (ec == std::errc::result_out_of_range) return {0, NumberFault::out_of_range};
  if (ec != std::errc() || ptr != plain->data() + plain->size()) return {0, NumberFault::malformed};
  return {value, NumberFault::none};
}

std::string number_fault_text(std::string_view text, char mark, NumberFault fault) {
  // With a decimal comma, a point may instead be separating thousands, so both readings are
  // offered: "1.500" gives "1,500" or "1500".
  if (fault == NumberFault::other_mark && mark == ',')
    return "has a point as the decimal mark, but the table separates its cells with semicolons and takes a "
           "decimal comma: write " + replaced(text, '.', ",") + " (or " + replaced(text, '.', "") +
           " if the point separates thousands)";
  if (fault == NumberFault::other_mark)
    return "has a decimal comma, but the table takes a point as the decimal mark: write " + replaced(text, ',', ".");
  if (fault == NumberFault::out_of_range)
    return "is beyond the range of the program's numbers (about 1e-308 to 1e308 in magnitude); give the value "
           "in another unit";
  return std::string("is not a number; write a number with ") +
         (mark == ',' ? "a decimal comma (as 0,25 or 1,5E-3)" : "a point as the decimal mark (as 0.25 or 1.5E-3)");
}

}  // namespace gw
