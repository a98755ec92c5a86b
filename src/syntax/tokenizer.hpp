// The one tokenizer of the program's input lines.
//
// Every line the program reads is split into tokens here: the values of the
// two input files, the blank-separated words in which a number written with
// a decimal comma is looked for, and the fields of a pedigree that prepare
// reads. They differ only in their rules, which say what each character does:
// - a blank (a run of them separates, and blanks at either end of a line
//   are ignored);
// - a comma: separates, and ends an empty token where no token stands before
//   it since the line start or the last comma (",5" is an empty token and 5,
//   "5,,6" is 5, an empty token and 6); a comma at the end of a line makes no
//   empty token;
// - a hard separator (a tab of a tab-separated file): each one separates,
//   with an empty token between two of them, and one at the end of a line
//   ends an empty last token;
// - a stop (the slash of the input files): ends the tokens of the line;
// - anything else is part of a token, which ends at the next character that
//   is not.
// Rules may also drop blanks that are not ASCII at either end of a token.
//
// How a token is scanned is decided in Tokenizer::next() alone, and which
// rules a file's lines take in the named syntaxes below, so that a new kind
// of token or a separator detected from the text changes these two places.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace gw {

// What one character does in a syntax.
enum class CharRole : std::uint8_t { text, blank, comma, hard, stop };

// The characters of each role (each an ASCII character); every other
// character is text.
struct SeparatorRules {
  std::string_view blanks = {};
  std::string_view commas = {};
  std::string_view hard = {};
  std::string_view stops = {};
  bool trim_wide_blanks = false;
};

// A syntax: the role of every byte, looked up in a table.
class Syntax {
 public:
  constexpr explicit Syntax(const SeparatorRules& rules) : trim_wide_blanks_(rules.trim_wide_blanks) {
    roles_.fill(CharRole::text);
    set(rules.blanks, CharRole::blank);
    set(rules.commas, CharRole::comma);
    set(rules.hard, CharRole::hard);
    set(rules.stops, CharRole::stop);
  }
  constexpr CharRole role(char c) const { return roles_[static_cast<unsigned char>(c)]; }
  constexpr bool trims_wide_blanks() const { return trim_wide_blanks_; }

 private:
  std::array<CharRole, 256> roles_{};
  bool trim_wide_blanks_;

  constexpr void set(std::string_view chars, CharRole role) {
    for (const char c : chars) roles_[static_cast<unsigned char>(c)] = role;
  }
};

// The values of the two input files: blanks, tabs and commas separate, a
// slash ends the values of a line.
inline constexpr Syntax kValueSyntax{SeparatorRules{.blanks = " \t", .commas = ",", .stops = "/"}};

// Words separated by blanks and tabs alone (a comma is part of a word), up
// to a slash.
inline constexpr Syntax kWordSyntax{SeparatorRules{.blanks = " \t", .stops = "/"}};

// How the fields of a pedigree that prepare reads are separated:
// - free: blanks and tabs, and commas;
// - semicolon: a semicolon acts as a comma does;
// - tab: every tab separates one field from the next, blanks separate as
//   in free, and a comma too.
// In each, blanks that are not ASCII at either end of a field are dropped.
// A comma file is read as free fields here; syntax/delimited.hpp reads the
// fields of each separator as an export writes them, and these syntaxes
// are how prepare read a line before it.
enum class Separator { free, semicolon, tab, comma };

inline constexpr Syntax kFreeFieldSyntax{
    SeparatorRules{.blanks = " \t", .commas = ",", .trim_wide_blanks = true}};
inline constexpr Syntax kSemicolonFieldSyntax{
    SeparatorRules{.blanks = " \t", .commas = ",;", .trim_wide_blanks = true}};
inline constexpr Syntax kTabFieldSyntax{
    SeparatorRules{.blanks = " ", .commas = ",", .hard = "\t", .trim_wide_blanks = true}};

// The syntax of the fields separated by `separator`.
constexpr const Syntax& field_syntax(Separator separator) {
  if (separator == Separator::semicolon) return kSemicolonFieldSyntax;
  if (separator == Separator::tab) return kTabFieldSyntax;
  return kFreeFieldSyntax;
}

// The separator of a file whose first data line is `line`: semicolon when
// it holds a semicolon, tab when it holds a tab but no comma, free
// otherwise.
Separator detect_separator(std::string_view line);

// `token` without blanks that are not ASCII (U+00A0 and the other Unicode
// spaces, zero-width spaces, U+FEFF) at either end; `trimmed` tells whether
// there were any.
std::string_view trim_wide_blanks(std::string_view token, bool& trimmed);

struct Token {
  enum class Kind : std::uint8_t {
    value,  // `text` is the token
    empty,  // an empty token (two commas, a leading comma, two tabs)
    stop,   // a stop character: the tokens of the line end here
    end,    // the end of the line
  };
  Kind kind = Kind::end;
  std::string_view text;  // a view into the line; empty but for a value
  bool trimmed = false;   // blanks that are not ASCII were dropped from an end
};

// Where a tokenizer starts: at the start of a line, where a comma first ends
// an empty token, or right after a token, where a comma first only
// separates.
enum class TokenStart : std::uint8_t { line, after_token };

// The tokens of one line (without its line end), one at a time.
class Tokenizer {
 public:
  Tokenizer(const Syntax& syntax, std::string_view line, TokenStart start = TokenStart::line)
      : syntax_(&syntax), line_(line), expecting_(start == TokenStart::line) {}

  // The next token. After a stop or the end every further call returns the
  // end.
  Token next();

  // The part of the line not yet split.
  std::string_view rest() const { return line_.substr(pos_); }

 private:
  const Syntax* syntax_;
  std::string_view line_;
  std::size_t pos_ = 0;
  bool expecting_;          // no token since the start, the last comma or the last hard separator
  bool after_hard_ = false;  // the last separator was a hard one
};

// Inline: every value of the input files passes here.
inline Token Tokenizer::next() {
  const Syntax& syntax = *syntax_;
  for (;;) {
    while (pos_ < line_.size() && syntax.role(line_[pos_]) == CharRole::blank) ++pos_;
    if (pos_ == line_.size()) {
      // A hard separator last on the line ends an empty last token.
      if (!after_hard_) return {};
      after_hard_ = false;
      return {Token::Kind::empty, line_.substr(pos_, 0)};
    }
    const CharRole role = syntax.role(line_[pos_]);
    if (role == CharRole::stop) {
      pos_ = line_.size();
      after_hard_ = false;
      return {Token::Kind::stop, {}};
    }
    if (role == CharRole::comma || role == CharRole::hard) {
      const bool empty = expecting_;
      expecting_ = true;
      after_hard_ = role == CharRole::hard;
      if (empty) return {Token::Kind::empty, line_.substr(pos_++, 0)};
      ++pos_;
      continue;
    }
    const std::size_t begin = pos_;
    while (pos_ < line_.size() && syntax.role(line_[pos_]) == CharRole::text) ++pos_;
    expecting_ = after_hard_ = false;
    Token token{Token::Kind::value, line_.substr(begin, pos_ - begin)};
    if (syntax.trims_wide_blanks()) token.text = trim_wide_blanks(token.text, token.trimmed);
    return token;
  }
}

// Every token of `line` up to a stop or the end, with empty tokens as empty
// views into the line. Fields that had blanks that are not ASCII at an end:
// how many, and the index of the first of them.
struct SplitLine {
  std::int64_t trimmed = 0;
  std::size_t first = 0;
};
SplitLine split_line(const Syntax& syntax, std::string_view line, std::vector<std::string_view>& tokens);

}  // namespace gw
