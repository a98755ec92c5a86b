/*
 * Splits a line into tokens under a Syntax, and strips a set of multi-byte UTF-8 blanks from token
 * ends. split_line runs a Tokenizer until a stop or the line end and keeps value and empty tokens.
 * trim_wide_blanks is shared with syntax/delimited.cpp.
 */
#include "syntax/tokenizer.hpp"

namespace gw {

namespace {

// Length of a blank that is not ASCII (U+00A0, U+1680, U+2000 to U+200B,
// U+202F, U+205F, U+2060, U+3000, U+FEFF in UTF-8) at the start of `s`, or 0.
std::size_t wide_blank_at_start(std::string_view s) {
  // Bytes past the end read as 0, which matches no pattern, so a short string returns 0 instead of
  // reading out of range.
  const auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  if (b(0) == 0xC2 && b(1) == 0xA0) return 2;
  if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (b(0) == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8B) || b(2) == 0xAF)) return 3;
  if (b(0) == 0xE2 && b(1) == 0x81 && (b(2) == 0x9F || b(2) == 0xA0)) return 3;
  if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return 3;
  return 0;
}

// The same at the end of `s`.
std::size_t wide_blank_at_end(std::string_view s) {
  // Only the last 2 or 3 bytes are tried, since every matched blank is 2 or 3 bytes long.
  for (const std::size_t len : {std::size_t{2}, std::size_t{3}})
    if (s.size() >= len && wide_blank_at_start(s.substr(s.size() - len)) == len) return len;
  return 0;
}

}  // namespace

std::string_view trim_wide_blanks(std::string_view token, bool& trimmed) {
  // The loops remove runs of several such blanks. `trimmed` is only ever set here, so the caller
  // must start it false.
  for (std::size_t n; (n = wide_blank_at_start(token)) > 0; trimmed = true) token.remove_prefix(n);
  for (std::size_t n; (n = wide_blank_at_end(token)) > 0; trimmed = true) token.remove_suffix(n);
  return token;
}

Separator detect_separator(std::string_view line) {
  if (line.find(';') != std::string_view::npos) return Separator::semicolon;
  // One comma makes a tab line free. detect_field_separator instead still picks tab when there are
  // four or more tabs.
  if (line.find('\t') != std::string_view::npos && line.find(',') == std::string_view::npos) return Separator::tab;
  return Separator::free;
}

SplitLine split_line(const Syntax& syntax, std::string_view line, std::vector<std::string_view>& tokens) {
  tokens.clear();
  SplitLine split;
  Tokenizer tokenizer(syntax, line);
  // A stop token ends the loop, so tokens after a slash are never added.
  for (Token token = tokenizer.next(); token.kind == Token::Kind::value || token.kind == Token::Kind::empty;
       token = tokenizer.next()) {
    // The post-increment is 0 only for the first trimmed token, so `first` holds that token's
    // index.
    if (token.trimmed && split.trimmed++ == 0) split.first = tokens.size();
    tokens.push_back(token.text);
  }
  return split;
}

}  // namespace gw
