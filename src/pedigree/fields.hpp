// The fields of a pedigree with text identifiers, as prepare reads them:
// which identifiers stand for an unknown parent, and the names of the fields
// in messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/tokenizer.hpp"

namespace gw {

// A line is split into fields by the tokenizer, with the field syntax of
// the separator (syntax/tokenizer.hpp) that the first data line shows
// (detect_separator).

// One of the codes for an unknown parent: 0, NA, ., * or an empty field.
bool is_unknown(std::string_view field);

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

// "3, 7, 12" and ", ..." when `total` is more than the lines given.
std::string line_list(const std::vector<std::int64_t>& lines, std::int64_t total);

// Appends the decimal digits of `value`.
void append_number(std::string& s, std::int64_t value);

}  // namespace gw
