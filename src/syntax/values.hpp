// The values of the two input files, counted as a read counts them: an
// empty value counts 1, a repeat r*v or r* counts r, a slash ends them.
#pragma once

#include <cstdint>
#include <string_view>

#include "syntax/tokenizer.hpp"

namespace gw {

// The number of values of a piece of a line (at most 2^31 a repeat), and
// whether a slash ends them.
struct LineValues {
  std::int64_t count = 0;
  bool slash = false;
};

// The values of `text` in the value syntax, as the tokenizer starting at
// `start` splits it: a whole line, or the part of a line after a read, which
// starts right after a value.
LineValues count_values(std::string_view text, TokenStart start);

// The values a read takes from `line` (a whole line, without its line end;
// a CR left at its end is dropped).
LineValues line_values(std::string_view line);

// The count r of a repeat r*v or r* (digits before the first asterisk, at
// most 2^31), or 1 for a token that is not a repeat.
std::int64_t repeat_count(std::string_view token);

}  // namespace gw
