/*
 * Counts the values of a line in the value syntax. Each empty token counts 1, and each value
 * counts its repeat_count. A stop sets `slash` and ends the count.
 */
#include "syntax/values.hpp"

#include <algorithm>

namespace gw {

std::int64_t repeat_count(std::string_view token) {
  const std::size_t star = token.find('*');
  // "*5" has its star first and ")3*" has a non-digit, so each counts 1.
  if (star == std::string_view::npos || star == 0) return 1;
  const std::string_view digits = token.substr(0, star);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return 1;
  std::int64_t r = 0;
  // The count saturates at 2^31, so a long digit run cannot overflow. "12*" gives 12, and
  // "99999999999*" gives 2^31.
  for (const char d : digits) r = std::min<std::int64_t>(r * 10 + (d - '0'), std::int64_t{1} << 31);
  return r;
}

LineValues count_values(std::string_view text, TokenStart start) {
  LineValues out;
  Tokenizer tokens(kValueSyntax, text, start);
  for (;;) {
    const Token token = tokens.next();
    switch (token.kind) {
      case Token::Kind::value:
        out.count += repeat_count(token.text);
        break;
      case Token::Kind::empty:
        ++out.count;
        break;
      case Token::Kind::stop:
        out.slash = true;
        return out;
      case Token::Kind::end:
        return out;
    }
  }
}

LineValues line_values(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return count_values(line, TokenStart::line);
}

}  // namespace gw
