// The one tokenizer of the input lines, under each syntax the program
// reads: the values of the input files, blank-separated words, and the
// fields of a pedigree that prepare reads with each separator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/tokenizer.hpp"

namespace gw {
namespace {

// The tokens of `line`, joined by '|': a value as its text, an empty token
// as "()", a stop as "/".
std::string tokens_of(const Syntax& syntax, std::string_view line, TokenStart start = TokenStart::line) {
  Tokenizer tokenizer(syntax, line, start);
  std::string out;
  for (Token token = tokenizer.next(); token.kind != Token::Kind::end; token = tokenizer.next()) {
    if (!out.empty()) out += '|';
    if (token.kind == Token::Kind::value) out += token.text;
    if (token.kind == Token::Kind::empty) out += "()";
    if (token.kind == Token::Kind::stop) out += '/';
  }
  return out;
}

struct Case {
  const char* syntax_name;
  const Syntax* syntax;
  std::string line;
  std::string tokens;
};

TEST(Tokenizer, SplitsEachSyntaxByItsRules) {
  const Case cases[] = {
      // The values of the input files.
      {"values", &kValueSyntax, "5,10,3,1", "5|10|3|1"},
      {"values", &kValueSyntax, "  5 , 10,3 ,\t1  ", "5|10|3|1"},
      {"values", &kValueSyntax, ",5", "()|5"},
      {"values", &kValueSyntax, " , ,3", "()|()|3"},
      {"values", &kValueSyntax, "5,,6", "5|()|6"},
      {"values", &kValueSyntax, "5, ", "5"},
      {"values", &kValueSyntax, "1,2/3", "1|2|/"},
      {"values", &kValueSyntax, "1 / 2,", "1|/"},
      {"values", &kValueSyntax, "3*,7 2*/", "3*|7|2*|/"},
      {"values", &kValueSyntax, "a;b\tc", "a;b|c"},
      {"values", &kValueSyntax, " \t ", ""},
      // Words separated by blanks alone, up to a slash.
      {"words", &kWordSyntax, "20 6400,5", "20|6400,5"},
      {"words", &kWordSyntax, ",1,,2\t3 ", ",1,,2|3"},
      {"words", &kWordSyntax, "a b/ c", "a|b|/"},
      // Prepare's fields: no stop, and blanks that are not ASCII dropped.
      {"free", &kFreeFieldSyntax, "B , NA ,\t.\t,0,1,1", "B|NA|.|0|1|1"},
      {"free", &kFreeFieldSyntax, ",A,B,,1,", "()|A|B|()|1"},
      {"free", &kFreeFieldSyntax, "a/b c;d", "a/b|c;d"},
      {"free", &kFreeFieldSyntax, "\xC2\xA0" "A\xE2\x80\x8B,B \xE3\x80\x80", "A|B|"},
      {"semicolon", &kSemicolonFieldSyntax, "A;B;;1; ", "A|B|()|1"},
      {"semicolon", &kSemicolonFieldSyntax, ";A; B ,C", "()|A|B|C"},
      {"tab", &kTabFieldSyntax, "A\tB\t\t1", "A|B|()|1"},
      {"tab", &kTabFieldSyntax, "\tA\tB\t  ", "()|A|B|()"},
      {"tab", &kTabFieldSyntax, "A B\t C", "A|B|C"},
      {"tab", &kTabFieldSyntax, "A,\tB,C,", "A|()|B|C"},
      {"tab", &kTabFieldSyntax, "A;B\tC/D", "A;B|C/D"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tokens_of(*c.syntax, c.line), c.tokens) << c.syntax_name << ": \"" << c.line << '"';
}

// Right after a token a comma only separates; the rest of a line is what
// the tokenizer has not split yet.
TEST(Tokenizer, StartsAfterATokenAndGivesTheRest) {
  EXPECT_EQ(tokens_of(kValueSyntax, ",5", TokenStart::after_token), "5");
  EXPECT_EQ(tokens_of(kValueSyntax, " ,,5", TokenStart::after_token), "()|5");
  Tokenizer tokenizer(kValueSyntax, "1 2, 3/4");
  tokenizer.next();
  EXPECT_EQ(tokenizer.next().text, "2");
  EXPECT_EQ(tokenizer.rest(), ", 3/4");
  EXPECT_EQ(tokenizer.next().text, "3");
  EXPECT_EQ(tokenizer.next().kind, Token::Kind::stop);
  EXPECT_EQ(tokenizer.next().kind, Token::Kind::end);
  EXPECT_EQ(tokenizer.rest(), "");
}

TEST(Tokenizer, SplitLineCountsTheFieldsWithWideBlanks) {
  std::vector<std::string_view> fields;
  const SplitLine split =
      split_line(kFreeFieldSyntax, "A \xC2\xA0" "B C\xEF\xBB\xBF \xE2\x80\xAF" "D\xE2\x81\xA0 E", fields);
  EXPECT_EQ(fields, (std::vector<std::string_view>{"A", "B", "C", "D", "E"}));
  EXPECT_EQ(split.trimmed, 3);
  EXPECT_EQ(split.first, 1u);
  EXPECT_EQ(split_line(kValueSyntax, "1,,2/3", fields).trimmed, 0);
  EXPECT_EQ(fields, (std::vector<std::string_view>{"1", "", "2"}));
}

TEST(Tokenizer, TrimsEveryBlankThatIsNotAsciiAtTheEndsOnly) {
  const std::vector<std::string> blanks = {"\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x8B",
                                           "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE2\x81\xA0", "\xE3\x80\x80",
                                           "\xEF\xBB\xBF"};
  for (const std::string& b : blanks) {
    bool trimmed = false;
    EXPECT_EQ(trim_wide_blanks(b + b + "A" + b + "B" + b, trimmed), "A" + b + "B");
    EXPECT_TRUE(trimmed);
  }
  bool trimmed = false;
  // U+00A1 and U+2010 are not blanks.
  EXPECT_EQ(trim_wide_blanks("\xC2\xA1" "A\xE2\x80\x90", trimmed), "\xC2\xA1" "A\xE2\x80\x90");
  EXPECT_FALSE(trimmed);
}

TEST(Tokenizer, DetectsTheSeparatorOfTheFirstDataLine) {
  EXPECT_EQ(detect_separator("A;B,C\tD"), Separator::semicolon);
  EXPECT_EQ(detect_separator("A\tB\tC"), Separator::tab);
  EXPECT_EQ(detect_separator("A\tB,C"), Separator::free);
  EXPECT_EQ(detect_separator("A B C"), Separator::free);
  EXPECT_EQ(&field_syntax(Separator::tab), &kTabFieldSyntax);
}

}  // namespace
}  // namespace gw
