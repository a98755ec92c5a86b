// The parameter table breeders write, turned into GParameter.csv: every form
// it takes gives the parameters it means, read back exactly from the text
// written; every fault is named with its file, line and cell.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "io/input_file.hpp"
#include "io/inputs.hpp"
#include "io/parameter_table.hpp"

namespace gw {
namespace {

// The rows of `text` as the reader of delimited files gives them: split at
// `separator`, blanks at either end of a field dropped, blank lines left out.
DelimitedTable table_of(const std::string& text, char separator = ',') {
  // "params.csv" is the file name with which every expected fault begins.
  DelimitedTable table{"params.csv", separator, std::nullopt, {}};
  std::istringstream lines(text);
  std::string line;
  // number counts every line read, skipped ones too, so each row keeps the line number it has in
  // the text and faults name that line.
  for (std::int64_t number = 1; std::getline(lines, line); ++number) {
    // Only lines of blanks and tabs are skipped; a line such as ";;;" is kept as a row of four
    // empty fields, which the converter itself must pass over.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    DelimitedRow row{number, {}};
    std::size_t start = 0;
    // Splits at every separator, with no quote handling; a trailing separator gives a last empty
    // field, so "trait;target;phenotypic variance;" has four fields.
    for (;;) {
      const std::size_t end = line.find(separator, start);
      // When no separator follows, the field runs to the end of the line.
      std::string field = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // Drops leading blanks and tabs, so " Phenotypic_Variance" becomes "Phenotypic_Variance"; a
      // field of blanks only is cleared whole here, since npos as a count erases to the end.
      field.erase(0, field.find_first_not_of(" \t"));
      // On an empty field find_last_not_of gives npos, and npos + 1 wraps to 0, so nothing is
      // erased.
      field.erase(field.find_last_not_of(" \t") + 1);
      row.fields.push_back(field);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    table.rows.push_back(row);
  }
  return table;
}

// Values derived as the table's rules derive them.
double covariance(double r, double vi, double vj) { return r * std::sqrt(vi * vj); }

// One table that must convert, with the separator to split it at, an optional trait order from the
// caller, and what must come out.
struct ValidCase {
  const char* name;
  std::string table;
  char separator = ',';
  std::optional<TraitOrder> order;
  // The trait names that out.traits must give, in the caller's order when one is given, else in
  // the trait block's.
  std::vector<std::string> traits;
  // Per trait in the output order: k0 holds the targets and wvp the phenotypic variances.
  std::vector<double> k0, wvp;
  // It holds genetic covariances on and below the diagonal and residual covariances above it;
  // residual variances are not stored. In covariances, {{3, 1}, {0.5, 4}} means genetic variances
  // 3 and 4, genetic covariance 0.5 and residual covariance 1.
  std::vector<std::vector<double>> gp;  // the covariance table, row by row
};

void PrintTo(const ValidCase& c, std::ostream* os) { *os << c.name; }

class ValidTable : public ::testing::TestWithParam<ValidCase> {};

// Each case is checked twice: the text written is read back as the parameter file and compared
// value for value, and out.parameters must hold the same numbers.
TEST_P(ValidTable, WritesTheParametersItMeans) {
  const ValidCase& c = GetParam();
  // The case's separator both splits the text and travels in the table, which decides the decimal
  // mark the converter expects.
  const ConvertedParameters out = convert_parameter_table(table_of(c.table, c.separator), c.order);
  // On failure the faults are printed.
  ASSERT_TRUE(out.ok()) << ::testing::PrintToString(out.faults);
  EXPECT_EQ(out.traits, c.traits);
  const Parameters read = read_parameters(InputText{kParameterFileName, out.text});
  // Reading what was written must raise no warning.
  EXPECT_TRUE(read.warnings.empty()) << out.text;
  // Asserted first, so the loops below cannot index past the expected vectors.
  ASSERT_EQ(read.ntrait, static_cast<int>(c.k0.size())) << out.text;
  EXPECT_EQ(read.k0, c.k0) << out.text;
  EXPECT_EQ(read.wvp, c.wvp) << out.text;
  for (int i = 0; i < read.ntrait; ++i)
    for (int j = 0; j < read.ntrait; ++j) {
      // The failure message places gp(i, j) as field j+3 of line i+1 in the text written.
      EXPECT_EQ(read.gp(i, j), c.gp[i][j]) << "line " << i + 1 << ", field " << j + 3 << "\n" << out.text;
      EXPECT_EQ(out.parameters.gp(i, j), c.gp[i][j]);
    }
}

// Two traits in covariances: the trait and the genetic block, and the
// residual block, which fault cases leave out or give twice.
const std::string kTwoTraits =
    "trait,target,phenotypic variance\n"
    "gain,5,10\n"
    "fat,2,20\n"
    "genetic covariance,gain,fat\n"
    "gain,3,0.5\n"
    "fat,0.5,4\n";
// Its diagonal, 7 and 16, is each trait's phenotypic less genetic variance (10 - 3, 20 - 4); fault
// cases change or repeat this block.
const std::string kResidual =
    "residual covariance,gain,fat\n"
    "gain,7,1\n"
    "fat,1,16\n";

// Gain's genetic variance in heritabilities_and_correlations: heritability 0.7 times phenotypic
// variance 3, leaving a residual variance of 3 minus this product.
const double kGainGenetic = 0.7 * 3.0;  // 2.0999999999999996: 17 digits to read back
// Fat's genetic variance, 0.2 times 20; its residual variance is then 20 - 4 = 16.
const double kFatGenetic = 0.2 * 20.0;

// An empty residual correlation diagonal is taken as 1 and an empty residual covariance diagonal
// as phenotypic less genetic variance; a pair may be given in one cell only, as gain,3 then
// fat,0.5,4. Rows and columns may come in any order, and keywords may differ in case, blanks,
// underscores and a plural. A semicolon table reads 1,25E3 as 1250 and passes over a row of empty
// cells. With the caller's order fat, gain every vector and the matrix are swapped. A correlation
// of -1 and a target written +1.5 are accepted.
INSTANTIATE_TEST_SUITE_P(
    Forms, ValidTable,
    ::testing::Values(
        ValidCase{"covariances", kTwoTraits + kResidual, ',', std::nullopt, {"gain", "fat"}, {5, 2}, {10, 20},
                  {{3, 1}, {0.5, 4}}},
        ValidCase{"heritabilities_and_correlations",
                  "trait,target,phenotypic variance,heritability\n"
                  "gain,5,3,0.7\n"
                  "fat,-2,20,0.2\n"
                  "genetic correlation,gain,fat\n"
                  "gain,1,0.25\n"
                  "fat,0.25,1\n"
                  "residual correlation,gain,fat\n"
                  "gain,,-0.1\n"
                  "fat,-0.1,\n",
                  ',', std::nullopt, {"gain", "fat"}, {5, -2}, {3, 20},
                  {{kGainGenetic, covariance(-0.1, 3 - kGainGenetic, 20 - kFatGenetic)},
                   {covariance(0.25, kGainGenetic, kFatGenetic), kFatGenetic}}},
        ValidCase{"rows_and_columns_in_another_order_and_keywords_as_written",
                  "Traits , Phenotypic_Variance, TARGET\n"
                  "gain,10,5\n"
                  "fat,20,2\n"
                  "Residual Covariances,fat,gain\n"
                  "fat,16,1\n"
                  "gain,1,7\n"
                  "genetic  covariance,fat,gain\n"
                  "gain,0.5,3\n"
                  "fat,4,0.5\n",
                  ',', std::nullopt, {"gain", "fat"}, {5, 2}, {10, 20}, {{3, 1}, {0.5, 4}}},
        ValidCase{"one_triangle_each_and_empty_residual_diagonal",
                  "trait,target,phenotypic variance\n"
                  "gain,5,10\n"
                  "fat,2,20\n"
                  "genetic covariance,gain,fat\n"
                  "gain,3\n"
                  "fat,0.5,4\n"
                  "residual covariance,gain,fat\n"
                  "gain,,1\n"
                  "fat,,\n",
                  ',', std::nullopt, {"gain", "fat"}, {5, 2}, {10, 20}, {{3, 1}, {0.5, 4}}},
        ValidCase{"in_the_callers_order", kTwoTraits + kResidual, ',',
                  TraitOrder{"the header of records.csv", {"fat", "gain"}}, {"fat", "gain"}, {2, 5}, {20, 10},
                  {{4, 1}, {0.5, 3}}},
        ValidCase{"semicolons_with_decimal_commas_and_empty_rows",
                  "trait;target;phenotypic variance;\n"
                  ";;;\n"
                  "DE 0512 gain;0,5;1,25E3;\n"
                  "fat;-2;20;\n"
                  "genetic covariance;DE 0512 gain;fat\n"
                  "DE 0512 gain;312,5;0,5\n"
                  "fat;;4\n"
                  "residual correlation;DE 0512 gain;fat\n"
                  "fat;0,125;1\n"
                  "DE 0512 gain;;\n",
                  ';', std::nullopt, {"DE 0512 gain", "fat"}, {0.5, -2}, {1250, 20},
                  {{312.5, covariance(0.125, 1250 - 312.5, 16)}, {0.5, 4}}},
        ValidCase{"one_trait_with_its_heritability_alone",
                  "trait,heritability,target,phenotypic variance\n"
                  "gain,0.35,1e-3,6400\n",
                  ',', std::nullopt, {"gain"}, {1e-3}, {6400}, {{0.35 * 6400}}},
        ValidCase{"genetic_covariances_with_residual_correlations",
                  "trait,target,phenotypic variance\n"
                  "a,1,2\n"
                  "b,0,3\n"
                  "c,+1.5,0.7\n"
                  "genetic covariance,a,b,c\n"
                  "a,0.5\n"
                  "b,0.1,1\n"
                  "c,-0.05,0.2,0.1\n"
                  "residual correlation,a,b,c\n"
                  "a,1,0.3,0.2\n"
                  "b,0.3,1,-1\n"
                  "c,0.2,-1,1\n",
                  ',', std::nullopt, {"a", "b", "c"}, {1, 0, 1.5}, {2, 3, 0.7},
                  {{0.5, covariance(0.3, 1.5, 2), covariance(0.2, 1.5, 0.7 - 0.1)},
                   {0.1, 1, covariance(-1, 2, 0.7 - 0.1)},
                   {-0.05, 0.2, 0.1}}}));

// A table that must be refused, with the full text of each fault in the order they are reported.
struct FaultCase {
  const char* name;
  std::string table;
  std::vector<std::string> faults;  // each in full, in order
  char separator = ',';
  // A caller's trait order, when set, is checked against the table's traits as well.
  std::optional<TraitOrder> order = std::nullopt;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class TableFault : public ::testing::TestWithParam<FaultCase> {};

// Every fault is reported, and no text is written once any is found.
TEST_P(TableFault, IsNamedWithItsCellAndNothingIsWritten) {
  const FaultCase& c = GetParam();
  const ConvertedParameters out = convert_parameter_table(table_of(c.table, c.separator), c.order);
  EXPECT_EQ(out.faults, c.faults);
  EXPECT_EQ(out.text, "");
}

// Most cases hold several faults, showing that conversion goes on after the first. Target is
// matched against target regardless of case (cell 4 against cell 2). A pair written in both cells
// is refused when both are empty or the two numbers differ, but not when one is empty. A given
// residual variance must equal phenotypic less genetic exactly: 16.5 is refused where 20 - 4 = 16.
// A caller's order naming a trait the table lacks, repeating one or leaving a table trait out
// gives a fault each.
INSTANTIATE_TEST_SUITE_P(
    Faults, TableFault,
    ::testing::Values(
        FaultCase{"rows_before_the_first_block", "parameters of herd 12\n" + kTwoTraits + kResidual,
                  {"params.csv line 1: \"parameters of herd 12\" starts no block; the table must start with "
                    "the keyword row of a block (trait, genetic covariance, residual covariance, genetic "
                    "correlation or residual correlation in its first cell): remove the rows above it or start "
                    "them with a keyword row"}},
        FaultCase{"no_trait_block", "genetic covariance,gain\ngain,3\n",
                  {"params.csv has no trait block; start the table with a keyword row "
                    "\"trait,target,phenotypic variance\", then a row per trait"}},
        FaultCase{"block_given_twice", kTwoTraits + kResidual + "residual covariance,gain,fat\ngain,7,1\n",
                  {"params.csv line 10 starts a second residual covariance block (the first starts on line "
                    "7); move its rows into the first one and remove this keyword row"}},
        FaultCase{"unknown_and_repeated_columns",
                  "trait,target,heritabilty,Target\ngain,5,0.3,5\n"
                  "genetic covariance,gain\ngain,3\n",
                  {"params.csv line 1, cell 3: the trait block has no column \"heritabilty\"; its columns are "
                    "target, phenotypic variance and heritability: rename or remove the column",
                   "params.csv line 1, cell 4: the trait block names its target column a second time (first "
                    "in cell 2); remove one of the two columns",
                   "params.csv line 1: the trait block has no phenotypic variance column; add one to its "
                    "keyword row, with the value of every trait below it"}},
        FaultCase{"trait_without_rows", "trait,target,phenotypic variance\ngenetic covariance\n",
                  {"params.csv line 1: the trait block has no trait rows; write a row per trait after its "
                    "keyword row: the trait's name, then its values in the order of the columns"}},
        FaultCase{"trait_rows_without_name_and_repeated",
                  "trait,target,phenotypic variance\ngain,5,10\n,2,20\ngain,1,1\n"
                  "genetic covariance,gain\ngain,3\n",
                  {"params.csv line 3, cell 1: the trait row has no name; write the trait's name in its first "
                    "cell",
                   "params.csv line 4, cell 1: the trait \"gain\" has a row already (line 2); remove one of "
                    "the two rows or give the traits different names"}},
        FaultCase{"empty_and_bad_trait_values",
                  "trait,target,phenotypic variance,heritability\n"
                  "a,,10,0.3\n"
                  "b,x,0,1.2\n"
                  "c,1e999,-1,30%\n"
                  "genetic correlation,a,b,c\n"
                  "a,1\nb,0,1\nc,0,0,1\n"
                  "residual correlation,a,b,c\n"
                  "a,1\nb,0,1\nc,0,0,1\n",
                  {"params.csv line 2, cell 2: the target of a is empty; write the desired genetic change (0 "
                    "for none)",
                   "params.csv line 3, cell 2: \"x\" (the target of b) is not a number; write a number with a "
                    "point as the decimal mark (as 0.25 or 1.5E-3)",
                   "params.csv line 3, cell 3: the phenotypic variance of b, 0, is not above 0; write the "
                    "trait's phenotypic variance",
                   "params.csv line 3, cell 4: the heritability of b, 1.2, is outside 0 to 1; write it as a "
                    "share of the phenotypic variance (0.3 for 30 %)",
                   "params.csv line 4, cell 2: \"1e999\" (the target of c) is beyond the range of the "
                    "program's numbers (about 1e-308 to 1e308 in magnitude); give the value in another unit",
                   "params.csv line 4, cell 3: the phenotypic variance of c, -1, is not above 0; write the "
                    "trait's phenotypic variance",
                   "params.csv line 4, cell 4: \"30%\" (the heritability of c) is not a number; write a "
                    "number with a point as the decimal mark (as 0.25 or 1.5E-3)"}},
        FaultCase{"decimal_comma_in_a_tab_separated_table",
                  "trait\ttarget\tphenotypic variance\ngain\t5,5\t10\ngenetic covariance\tgain\ngain\t3\n",
                  {"params.csv line 2, cell 2: \"5,5\" (the target of gain) has a decimal comma, but the "
                    "table takes a point as the decimal mark: write 5.5"},
                  '\t'},
        FaultCase{"point_in_a_semicolon_table",
                  "trait;target;phenotypic variance\ngain;5;1.250\n"
                  "genetic covariance;gain\ngain;3\n",
                  {"params.csv line 2, cell 3: \"1.250\" (the phenotypic variance of gain) has a point as the "
                    "decimal mark, but the table separates its cells with semicolons and takes a decimal "
                    "comma: write 1,250 (or 1250 if the point separates thousands)"}, ';'},
        FaultCase{"value_under_an_unnamed_column", "trait,target,phenotypic variance,\ngain,5,10,7\n"
                  "genetic covariance,gain\ngain,3\n",
                  {"params.csv line 2, cell 4: \"7\" stands in a column that the keyword row on line 1 does "
                    "not name; name the column there or remove the value"}},
        FaultCase{"heritabilities_and_genetic_covariances",
                  "trait,target,phenotypic variance,heritability\ngain,5,10,0.3\n"
                  "genetic covariance,gain\ngain,3\n",
                  {"params.csv: the trait block (line 1) has a heritability column and the table a genetic "
                    "covariance block (line 3); give the genetic variances once: remove the heritability "
                    "column, or replace the genetic covariance block with a genetic correlation block"}},
        FaultCase{"heritabilities_without_genetic_correlations",
                  "trait,target,phenotypic variance,heritability\ngain,5,10,0.3\nfat,2,20,0.2\n" + kResidual,
                  {"params.csv: the trait block (line 1) has heritabilities, but the table has no genetic "
                    "correlation block; add one: a keyword row \"genetic correlation\" with the trait names, "
                    "then a row per trait"}},
        FaultCase{"genetic_correlations_without_heritabilities",
                  "trait,target,phenotypic variance\ngain,5,10\nfat,2,20\n"
                  "genetic correlation,gain,fat\ngain,1,0\nfat,0,1\n" + kResidual,
                  {"params.csv: the genetic correlation block (line 4) needs the heritabilities: add a "
                    "heritability column to the trait block (line 1), or give a genetic covariance block "
                    "instead"}},
        FaultCase{"no_genetic_block", "trait,target,phenotypic variance\ngain,5,10\nfat,2,20\n" + kResidual,
                  {"params.csv has no genetic covariance block; add one (a keyword row \"genetic covariance\" "
                    "with the trait names, then a row per trait), or a heritability column to the trait block "
                    "(line 1) and a genetic correlation block"}},
        FaultCase{"two_residual_blocks",
                  kTwoTraits + kResidual + "residual correlation,gain,fat\ngain,1,0.1\nfat,0.1,1\n",
                  {"params.csv: the table has a residual covariance block (line 7) and a residual correlation "
                    "block (line 10); remove one of them"}},
        FaultCase{"no_residual_block", kTwoTraits,
                  {"params.csv has no residual covariance block and no residual correlation block; add one (a "
                    "keyword row with the trait names, then a row per trait)"}},
        FaultCase{"unknown_repeated_and_missing_names_in_a_matrix",
                  "trait,target,phenotypic variance\ngain,5,10\nfat,2,20\n"
                  "genetic covariance,gain,gain,milk\n"
                  "gain,3,,\n"
                  "gain,3\n"
                  "fats,0.5\n" + kResidual,
                  {"params.csv line 4, cell 3: the genetic covariance block has a column for trait \"gain\" "
                    "already (line 4, cell 2); remove one of the two",
                   "params.csv line 4, cell 4: the genetic covariance block names a column \"milk\", which is "
                    "not a trait of the trait block (line 1: gain, fat); write one of those names",
                   "params.csv line 4: the genetic covariance block has no column for trait \"fat\"; add one",
                   "params.csv line 6, cell 1: the genetic covariance block has a row for trait \"gain\" "
                    "already (line 5, cell 1); remove one of the two",
                   "params.csv line 7, cell 1: the genetic covariance block names a row \"fats\", which is "
                    "not a trait of the trait block (line 1: gain, fat); write one of those names",
                   "params.csv line 4: the genetic covariance block has no row for trait \"fat\"; add one"}},
        FaultCase{"empty_genetic_variance_and_correlation_diagonal",
                  "trait,target,phenotypic variance\ngain,5,10\nfat,2,20\n"
                  "genetic covariance,gain,fat\ngain,,0.5\nfat,0.5,4\n"
                  "residual correlation,gain,fat\ngain,0.9,0.1\nfat,0.1,1\n",
                  {"params.csv line 5, cell 2: the genetic variance of gain is empty; write it (the diagonal "
                    "of the genetic covariance block holds the genetic variances)",
                   "params.csv line 8, cell 2: the residual correlation of gain with itself is 0.9; write 1 "
                    "or leave the cell empty"}},
        FaultCase{"pair_empty_unequal_and_outside_minus_one_to_one",
                  "trait,target,phenotypic variance,heritability\na,1,1,0.5\nb,1,1,0.5\nc,1,1,0.5\n"
                  "genetic correlation,a,b,c\n"
                  "a,1,,0.5\n"
                  "b,,1,1.5\n"
                  "c,0.4,,1\n"
                  "residual correlation,a,b,c\na,1\nb,0,1\nc,0,0,1\n",
                  {"params.csv line 6, cell 3 and line 7, cell 2: the genetic correlation of a and b is empty "
                    "in both cells; write it in one of them (or in both)",
                   "params.csv line 6, cell 4 and line 8, cell 2: the genetic correlation of a and c is 0.5 "
                    "in one cell and 0.4 in the other; write the same number in both, or leave one empty",
                   "params.csv line 7, cell 4: the genetic correlation of b and c, 1.5, is outside -1 to 1; "
                    "write the correlation, not a covariance"}},
        FaultCase{"genetic_variance_above_the_phenotypic_and_residual_variance_off",
                  "trait,target,phenotypic variance\ngain,5,10\nfat,2,20\n"
                  "genetic covariance,gain,fat\ngain,12,0.5\nfat,0.5,4\n"
                  "residual covariance,gain,fat\ngain,,1\nfat,1,16.5\n",
                  {"params.csv line 5, cell 2: the genetic variance of gain, 12, is outside 0 to its "
                    "phenotypic variance 10 (line 2, cell 3); correct one of the two",
                   "params.csv line 9, cell 3: the residual variance of fat, 16.5, is not the phenotypic "
                    "variance less the genetic variance (20 - 4 = 16); write that difference or leave the cell "
                    "empty"}},
        FaultCase{"callers_traits_differ",
                  kTwoTraits + kResidual,
                  {"params.csv has no trait \"milk\", which the header of records.csv (gain, milk, gain) "
                    "names; add its row to the trait block (line 1: gain, fat) and to every matrix, or correct "
                    "the name",
                   "the header of records.csv names the trait \"gain\" twice (gain, milk, gain); remove one "
                    "of them",
                   "params.csv line 3: the trait \"fat\" is not among the traits of the header of records.csv "
                    "(gain, milk, gain); remove it from the table or add it there"},
                  ',', TraitOrder{"the header of records.csv", {"gain", "milk", "gain"}}}));

// The table of examples/named-parameters gives, byte for byte, the
// parameter file of examples/two-traits.
TEST(NamedParametersExample, GivesTheParameterFileOfTwoTraits) {
  // Reads the file's bytes in binary mode, so the comparison below covers its line ends too.
  const auto text_of = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // The examples folder comes from the macro GAINWEIGHTS_EXAMPLES.
  const std::filesystem::path examples = GAINWEIGHTS_EXAMPLES;
  // The example table is split as a comma table.
  const DelimitedTable table = table_of(text_of(examples / "named-parameters" / "parameters.csv"));
  // Without a caller's order, the traits keep the order of the trait block.
  const ConvertedParameters out = convert_parameter_table(table);
  ASSERT_TRUE(out.ok()) << ::testing::PrintToString(out.faults);
  EXPECT_EQ(out.traits, (std::vector<std::string>{"daily gain", "backfat"}));
  // The text written must equal the example parameter file byte for byte.
  EXPECT_EQ(out.text, text_of(examples / "two-traits" / kParameterFileName));
  // parameter_table_traits reads the names alone and must agree with the full conversion.
  const ParameterTableTraits traits = parameter_table_traits(table);
  EXPECT_EQ(traits.names, out.traits);
  EXPECT_TRUE(traits.faults.empty());
}

// The trait names alone need the trait block alone, and are not given from
// a faulty one.
TEST(ParameterTableTraits, ComeFromTheTraitBlock) {
  // Names keep the order of the trait rows, b before a, not sorted.
  EXPECT_EQ(parameter_table_traits(table_of("trait,target,phenotypic variance\nb,1,2\na,1,2\n")).names,
            (std::vector<std::string>{"b", "a"}));
  // A trait block without its phenotypic variance column gives no names at all, only the same
  // fault that full conversion reports.
  const ParameterTableTraits faulty = parameter_table_traits(table_of("trait,target\nb,1\n"));
  EXPECT_TRUE(faulty.names.empty());
  EXPECT_EQ(faulty.faults, (std::vector<std::string>{
                               "params.csv line 1: the trait block has no phenotypic variance column; add one to its "
                               "keyword row, with the value of every trait below it"}));
}

}  // namespace
}  // namespace gw
