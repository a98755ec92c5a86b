// The text of the parameter file: values beyond those the run reads are
// warned about; numbers written with a decimal comma (which the value syntax
// reads as two values) and values separated by semicolons, as spreadsheets
// of many countries write them, are refused with what to write instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/inputs.hpp"
#include "io/input_file.hpp"
#include "base/fatal.hpp"

namespace gw {
namespace {

// One case of the table: the text given as the parameter file, the warnings a successful read must
// produce, and the refusal text; an empty refusal means the file must be read, not refused.
struct TextCase {
  const char* name;
  std::string parameters;
  std::vector<std::string> warnings;  // each warning in full, in order
  std::string refusal = {};           // the diagnostic in full, when the file is refused
};

// GoogleTest calls this to print a parameter, so a failing case is shown by its name rather than
// by the raw bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ParameterText : public ::testing::TestWithParam<TextCase> {};

// A case passes in one of two ways: the read succeeds, no refusal is expected, and the warnings
// match; or the read throws a FatalError with status bad_input and exactly the expected refusal. A
// case that expects a refusal but reads fails the check below, and an unexpected refusal fails the
// text comparison against an empty string.
TEST_P(ParameterText, WarnsOfValuesTheRunDoesNotReadAndRefusesDecimalCommas) {
  const TextCase& c = GetParam();
  try {
    // Each expected message begins with GParameter.csv, so those texts depend on the file name
    // passed here.
    const Parameters par = read_parameters(InputText{kParameterFileName, c.parameters});
    EXPECT_EQ(c.refusal, "") << "not refused";
    // The warnings are compared whole and in order, so one extra, missing or reordered warning
    // fails the case.
    EXPECT_EQ(par.warnings, c.warnings);
  } catch (const FatalError& e) {
    // A refused file must end the run with the bad-input status, whatever its text says.
    EXPECT_EQ(e.status(), ExitStatus::bad_input);
    EXPECT_EQ(e.text(), c.refusal);
  }
}

// Builds n lines of n+3 values each: target 1, variance 10, a row of n covariance values with 2 on
// the diagonal, and a trailing 99. For n=2 this gives "1 10 2 0 99\n1 10 0 2 99\n". The expected
// warnings take the trait count from the number of lines, so each line holds one value more than
// the n+2 that are read.
std::string lines_with_an_extra_value(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += "1 10";
    // Puts 2 at column i and 0 elsewhere, so line i carries the diagonal entry of trait i.
    for (int j = 0; j < n; ++j) s += j == i ? " 2" : " 0";
    // The 99 is the one value beyond what the run reads.
    s += " 99\n";
  }
  return s;
}

// The explanation ending each warning for a one-line file: with one trait, a line gives 3 values.
const std::string kOneTrait = " (with 1 trait, one a line, a line gives 3 values: the target, the phenotypic variance "
                              "and 1 of the covariance table)";

INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterText,
    ::testing::Values(
        TextCase{"decimal_comma_and_more_values", "20 6400 1920 37,229 0\n", {},
                 "GParameter.csv line 1: \"37,229\" looks like a number written with a decimal comma, which would be "
                 "read as two values; write 37.229 (the file takes a point as the decimal mark, and a comma or blanks "
                 "between values)"},
        TextCase{"decimal_comma_alone", "20 6400,5\n", {},
                 "GParameter.csv line 1: \"6400,5\" looks like a number written with a decimal comma, which would be "
                 "read as two values; write 6400.5 (the file takes a point as the decimal mark, and a comma or "
                 "blanks between values)"},
        TextCase{"semicolons", "5;10;3;1\n2;20;0,5;4\n", {},
                 "GParameter.csv line 1 separates its values with semicolons (\"5;10;3;1\"), as spreadsheets set to a "
                 "decimal comma write CSV files; the file takes commas (or blanks) between values and a point as the "
                 "decimal mark: write \"5,10,3,1\""},
        TextCase{"semicolons_on_a_later_line", "5,10,3,1\n2;20;0,5;4\n", {},
                 "GParameter.csv line 2 separates its values with semicolons (\"2;20;0,5;4\"), as spreadsheets set to "
                 "a decimal comma write CSV files; the file takes commas (or blanks) between values and a point as the "
                 "decimal mark: write \"2,20,0.5,4\""},
        TextCase{"one_value_more", "5,10,3,1,9\n2,20,0.5,4\n",
                 {"GParameter.csv line 1 holds 1 value more than the run reads; it is ignored (with 2 traits, one a "
                  "line, a line gives 4 values: the target, the phenotypic variance and 2 of the covariance table)"}},
        TextCase{"a_repeat_counts_its_copies", "5 10 3 3*0\n",
                 {"GParameter.csv line 1 holds 3 values more than the run reads; they are ignored" + kOneTrait}},
        TextCase{"mixed_commas_and_blanks", "5 10 3,1 2\n2,20,0.5,4 0 0\n", {},
                 "GParameter.csv line 1: \"3,1\" looks like a number written with a decimal comma, which would be read "
                 "as two values; write 3.1 (the file takes a point as the decimal mark, and a comma or blanks between "
                 "values)"},
        TextCase{"commas_and_blanks_without_decimal_comma", "5 10 3 1 2\n2,20,0.5,4 0 0\n",
                 {"GParameter.csv line 1 holds 1 value more than the run reads; it is ignored (with 2 traits, one a "
                  "line, a line gives 4 values: the target, the phenotypic variance and 2 of the covariance table)",
                  "GParameter.csv line 2 holds 2 values more than the run reads; they are ignored (with 2 traits, one "
                  "a line, a line gives 4 values: the target, the phenotypic variance and 2 of the covariance "
                  "table)"}},
        TextCase{"commas", "5,10,3,1\n2,20,0.5,4\n", {}},
        TextCase{"commas_and_blanks", "5, 10, 3, 1\n2 ,20 , 0.5 ,4\n", {}},
        TextCase{"a_comma_at_the_end_and_a_slash", "5,10,3,1,\n2,20,0.5,4 / the second trait 7,5\n", {}},
        TextCase{"ten_lines_then_a_count", lines_with_an_extra_value(12),
                 [] {
                   std::vector<std::string> w;
                   for (int i = 1; i <= 10; ++i)
                     w.push_back("GParameter.csv line " + std::to_string(i) +
                                 " holds 1 value more than the run reads; it is ignored (with 12 traits, one a line, a "
                                 "line gives 14 values: the target, the phenotypic variance and 12 of the covariance "
                                 "table)");
                   // 12 lines minus the 10 warned about leaves the 2 counted here.
                   w.push_back(
                       "GParameter.csv: 2 more lines with more values than the run reads");
                   return w;
                 }()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gw
