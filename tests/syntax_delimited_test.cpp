// Delimited files split into rows: the separator each first line shows,
// quotes, blanks within and around fields, empty fields, the header, and
// the faults of quotes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/delimited.hpp"

namespace gw {
namespace {

// The rows as "LINE:[f1][f2]..." joined by ' '.
std::string rows_of(const std::vector<DelimitedRow>& rows) {
  std::string out;
  for (const DelimitedRow& row : rows) {
    // A space goes before every row but the first, so rows are joined by single spaces with none
    // trailing, and an empty vector gives "".
    if (!out.empty()) out += ' ';
    out += std::to_string(row.line) + ':';
    // Brackets keep empty fields visible: an empty field prints as "[]", and a field with blanks
    // inside keeps them.
    for (const std::string& f : row.fields) out += '[' + f + ']';
  }
  return out;
}

TEST(Delimited, ReadsEachSeparatorQuotesAndHeader) {
  struct Case {
    const char* name;
    std::string text;
    HeaderChoice header;
    char separator;
    // header_row is "" when no header is expected; rows holds every data row in the rows_of form.
    std::string header_row, rows;
  };
  const Case cases[] = {
      {"semicolons_blanks_within_decimal_comma", "DE 0512 001; 0 ;;Eber;12,5;\n", HeaderChoice::none, ';', "",
       "1:[DE 0512 001][0][][Eber][12,5][]"},
      {"tabs_with_a_comma_field", "a b\t1,5\t\t2\t3\n", HeaderChoice::none, '\t', "", "1:[a b][1,5][][2][3]"},
      {"commas_quotes", "\"A \"\"x\"\"\", \"B;C\" ,\"\"\n", HeaderChoice::none, ',', "", "1:[A \"x\"][B;C][]"},
      {"blanks", "A  B \"C D\"  E\n", HeaderChoice::none, ' ', "", "1:[A][B][C D][E]"},
      {"bom_crlf_comments_blank_lines", "\xEF\xBB\xBF# note\r\n\r\nx;1\r\n  # more\r\ny;2\r\n", HeaderChoice::none,
       ';', "", "3:[x][1] 5:[y][2]"},
      {"wide_blanks_trimmed", "\xC2\xA0" "A;B\xE2\x80\x8B\n", HeaderChoice::none, ';', "", "1:[A][B]"},
      {"header_given", "# c\nid;value\nA;1\n", HeaderChoice::given, ';', "2:[id][value]", "3:[A][1]"},
      {"header_detected", "id;value\nA;1\nB;2\n", HeaderChoice::detect, ';', "1:[id][value]", "2:[A][1] 3:[B][2]"},
      {"no_header_detected_among_words", "A;B\nC;D\n", HeaderChoice::detect, ';', "", "1:[A][B] 2:[C][D]"},
      {"no_header_detected_with_a_number", "id;7\nA;1\n", HeaderChoice::detect, ';', "", "1:[id][7] 2:[A][1]"},
  };
  // Each case runs through the whole reader, so separator detection, header choice, trimming and
  // quote handling are all checked together for one input.
  for (const Case& c : cases) {
    const DelimitedReading r = read_delimited("t.csv", c.text, c.header);
    EXPECT_TRUE(r.faults.empty()) << c.name;
    EXPECT_EQ(r.table.name, "t.csv");
    EXPECT_EQ(r.table.separator, c.separator) << c.name;
    // A missing header compares as ""; a present one is wrapped in a one-row vector so rows_of can
    // format it.
    EXPECT_EQ(r.table.header ? rows_of({*r.table.header}) : "", c.header_row) << c.name;
    EXPECT_EQ(rows_of(r.table.rows), c.rows) << c.name;
  }
}

TEST(Delimited, QuoteFaultsNameTheLineAndFieldAndLeaveTheRowOut) {
  const DelimitedReading r = read_delimited("t.csv", "a;b\n\"x;y\n1;\"2\"3\n4;5\n", HeaderChoice::none);
  ASSERT_EQ(r.faults.size(), 2u);
  EXPECT_EQ(r.faults[0].line, 2);
  EXPECT_EQ(r.faults[0].field, 1u);
  EXPECT_EQ(r.faults[0].kind, QuoteFault::unterminated);
  EXPECT_EQ(r.faults[1].line, 3);
  EXPECT_EQ(r.faults[1].field, 2u);
  EXPECT_EQ(r.faults[1].kind, QuoteFault::text_after_quote);
  EXPECT_EQ(rows_of(r.table.rows), "1:[a][b] 4:[4][5]");
}

TEST(Delimited, DetectsTheSeparatorOutsideQuotes) {
  // The semicolon inside quotes is not counted, so the comma outside decides.
  EXPECT_EQ(detect_field_separator("\"a;b\",c"), Separator::comma);
  // With one tab and one semicolon, the semicolon wins.
  EXPECT_EQ(detect_field_separator("a\tb;c"), Separator::semicolon);
  EXPECT_EQ(detect_field_separator("a\tb\tc"), Separator::tab);
  // A comma with fewer than four tabs: commas, as prepare has read it.
  EXPECT_EQ(detect_field_separator("B , NA ,\t.\t,0,1,1"), Separator::comma);
  // Four tabs outweigh one comma.
  EXPECT_EQ(detect_field_separator("a,1\tb\tc\td\te"), Separator::tab);
  // The quoted comma is ignored, leaving blanks only, so the free rules apply.
  EXPECT_EQ(detect_field_separator("a b \"c,d\""), Separator::free);
}

// Where the free rules would split a line otherwise, the split says so.
TEST(Delimited, TellsWhereTheFreeRulesDiffer) {
  // The same buffers are reused by every call below.
  std::vector<std::string_view> fields;
  std::string unquoted;
  EXPECT_FALSE(split_fields(Separator::comma, "A, B ,,1", fields, unquoted).free_differs);
  // Free rules would also split at the blank between A and B.
  EXPECT_TRUE(split_fields(Separator::comma, "A B,1", fields, unquoted).free_differs);
  // Free rules drop a trailing empty field, which the comma split keeps.
  EXPECT_TRUE(split_fields(Separator::comma, "A,1,", fields, unquoted).free_differs);
  EXPECT_TRUE(split_fields(Separator::semicolon, "A;1,5", fields, unquoted).free_differs);
  EXPECT_FALSE(split_fields(Separator::tab, "A\t1\t", fields, unquoted).free_differs);
  // A doubled quote inside a quoted field becomes one quote, and the split reports that quotes
  // were seen.
  const FieldSplit quoted = split_fields(Separator::comma, "\"a\"\"b\",\"c\"\"d\"", fields, unquoted);
  EXPECT_TRUE(quoted.quoted);
  EXPECT_EQ(fields, (std::vector<std::string_view>{"a\"b", "c\"d"}));
}

}  // namespace
}  // namespace gw
