#include "pedigree/fields.hpp"

#include <charconv>

#include "base/text.hpp"

namespace gw {

bool is_unknown(std::string_view field) {
  return field.empty() || field == "0" || field == "NA" || field == "." || field == "*";
}

bool looks_integer(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string field_name(std::size_t j) {
  if (j == 1) return "sire";
  if (j == 2) return "dam";
  if (j == 3) return "candidate flag";
  if (j == 4) return "group flag";
  return "record flag of trait " + std::to_string(j - 4);
}

bool looks_unknown(std::string_view id) {
  if (is_unknown(id)) return false;
  bool letter_or_digit = false, other_than_zero = false;
  std::string lower;
  for (const char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    letter_or_digit = letter_or_digit || alnum;
    other_than_zero = other_than_zero || (alnum && c != '0');
    lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  }
  if (!letter_or_digit || !other_than_zero) return true;
  for (const std::string_view word : {"na", "n/a", "n.a.", "n.a", "#n/a", "nan", "null", "nil", "none", "unknown",
                                      "unk", "missing"})
    if (lower == word) return true;
  return false;
}

void append_number(std::string& s, std::int64_t value) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  s.append(buf, end);
}

std::string where(const std::string& name, std::int64_t line) { return name + " line " + std::to_string(line); }

std::string line_list(const std::vector<std::int64_t>& lines, std::int64_t total) {
  std::string s;
  for (const std::int64_t l : lines) {
    if (!s.empty()) s += ", ";
    s += std::to_string(l);
  }
  if (total > static_cast<std::int64_t>(lines.size())) s += ", ...";
  return s;
}

}  // namespace gw
