// prepare from a breeder's files as they come: a herd-book export read by
// column names, a phenotype table and a parameter table with names, against
// the same herd written by hand in the run's own layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/process.hpp"

namespace gw {
namespace {

using namespace gw::testing;

const fs::path kExamples = fs::path(GAINWEIGHTS_EXAMPLES);
const std::string kExportOptions =
    "--columns id=Tier,sire=Vater,dam=Mutter,candidate=Kandidat,group=Geschlecht --groups Eber,Sau "
    "--records records.csv --parameters parameters.csv";

// The herd of examples/herd-book by line position, as a breeder would write
// it by hand: the same animals in prepare's order, the records as 0/1 flags.
const std::string kHandMadePedigree =
    "1,0,0,0,0,0,0\n2,0,0,0,1,1,1\n3,0,0,0,0,0,0\n4,1,0,0,2,1,1\n5,1,3,0,2,1,1\n6,2,4,1,2,1,1\n"
    "7,2,5,1,1,1,0\n8,2,4,1,2,0,1\n9,2,5,0,2,1,1\n10,7,4,1,1,1,1\n11,7,9,1,2,1,0\n12,2,9,1,1,0,0\n";

// The fields of every line of a CSV text without quotes (the numbers of the
// candidate file).
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') field += text[++i];
      else quoted = !quoted;
    } else if (!quoted && (c == ',' || c == '\n')) {
      rows.back().push_back(field);
      field.clear();
      if (c == '\n') rows.emplace_back();
    } else {
      field += c;
    }
  }
  rows.pop_back();
  return rows;
}

TEST(HerdBookExport, GivesTheWeightsOfTheHandMadeFilesUnderTheOriginalIdentifiers) {
  TempDir exported, hand;
  for (const auto& e : fs::directory_iterator(kExamples / "herd-book"))
    fs::copy_file(e.path(), exported / e.path().filename().string());
  const RunResult prepared = run_in(exported.path(), "prepare " + kExportOptions + " export.csv");
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  EXPECT_NE(prepared.out.find("Records trait 1:  8 (daily gain)"), std::string::npos) << prepared.out;
  // The remarks column of the phenotype table is no trait of the parameter table.
  EXPECT_NE(prepared.err.find("\"Bemerkung\""), std::string::npos) << prepared.err;
  ASSERT_EQ(run_in(exported.path(), "--candidates c.csv").status, 0);

  write_file(hand / "Pedigree&Record.csv", kHandMadePedigree);
  fs::copy_file(kExamples / "two-traits" / "GParameter.csv", hand / "GParameter.csv");
  ASSERT_EQ(run_in(hand.path(), "--candidates c.csv").status, 0);

  EXPECT_EQ(read_file(exported / "GParameter.csv"), read_file(hand / "GParameter.csv"));
  EXPECT_EQ(first_difference(read_file(exported / "Weighted_value.csv"), read_file(hand / "Weighted_value.csv")), "");

  const auto named = csv_rows(read_file(exported / "c.csv"));
  const auto plain = csv_rows(read_file(hand / "c.csv"));
  ASSERT_EQ(named.size(), plain.size());
  ASSERT_GE(named.size(), 2u);
  EXPECT_EQ(named[0][3], "w_daily gain");
  EXPECT_EQ(named[0][4], "w_backfat");
  EXPECT_EQ(named[1][1], "DE 2231 G");  // quoted in the export, blanks kept
  EXPECT_EQ(named[1][2], "Sau");
  EXPECT_EQ(plain[1][2], "2");
  for (std::size_t r = 1; r < named.size(); ++r) {
    ASSERT_EQ(named[r].size(), plain[r].size());
    for (std::size_t j = 3; j + 1 < named[r].size(); ++j)  // the numbers, without id, group and source line
      EXPECT_EQ(first_difference(named[r][j], plain[r][j]), "") << "line " << r << ", column " << j;
  }
}

struct TableCase {
  std::string name;
  std::string pedigree, records, parameters;  // parameters: GParameter.csv unless it starts with "trait,"
  std::string options;
  std::string message;  // a part of standard error
};

const std::string kPedigree = "A 0 0 1 1\nB 0 0 1 2\nC A B 1 1\n";
const std::string kRecords = "id,gain,fat\nA,1.5,NA\nC,2,3\n";
const std::string kTwoTraits = "5,10,3,1\n2,20,0.5,4\n";
const std::string kNamedTable =
    "trait,target,phenotypic variance\nfat,2,20\ngain,5,10\ngenetic covariance,gain,fat\ngain,3,0.5\nfat,0.5,4\n"
    "residual covariance,gain,fat\ngain,,1\nfat,1,\n";

class TableFaults : public ::testing::TestWithParam<TableCase> {};

// Each fault stops prepare with exit status 2 before anything is written.
TEST_P(TableFaults, StopPrepareAndNameTheCause) {
  const TableCase& c = GetParam();
  TempDir tmp;
  write_file(tmp / "herd.txt", c.pedigree);
  write_file(tmp / "records.csv", c.records);
  write_file(tmp / (c.parameters.starts_with("trait,") ? "table.csv" : "GParameter.csv"), c.parameters);
  const RunResult r = run_in(tmp.path(), "prepare " + c.options + " herd.txt");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(tmp / "Pedigree&Record.csv"));
  EXPECT_FALSE(fs::exists(tmp / "Pedigree_names.csv"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TableFaults,
    ::testing::Values(
        TableCase{"unknown_animal", kPedigree, "id,gain,fat\nA,1,2\nX9,1,2\n", kTwoTraits, "--records records.csv",
                  "records.csv line 3"},
        TableCase{"flags_in_the_pedigree_too", "A 0 0 1 1 1 1\n", kRecords, kTwoTraits, "--records records.csv",
                  "the records come from records.csv (--records), so every line needs 5"},
        TableCase{"trait_columns_and_a_table", "id,s,d,c,g,t\nA,0,0,1,1,1\n", kRecords, kTwoTraits,
                  "--records records.csv --columns id=id,sire=s,dam=d,candidate=c,group=g,trait=t",
                  "leave trait= out of --columns"},
        TableCase{"more_traits_than_the_parameter_file", kPedigree, "id,gain,fat,loin\nA,1,2,3\n", kTwoTraits,
                  "--records records.csv", "GParameter.csv"},
        TableCase{"a_trait_the_parameter_table_lacks", kPedigree, "id,gain,loin\nA,1,2\n", kNamedTable,
                  "--records records.csv --parameters table.csv", "\"fat\""},
        TableCase{"a_table_that_is_an_output", kPedigree, kRecords, kTwoTraits, "--records Pedigree_names.csv",
                  "Pedigree_names.csv: that is Pedigree_names.csv, which prepare writes"},
        TableCase{"an_unclosed_quote", kPedigree, "id,gain,fat\n\"A,1,2\n", kTwoTraits, "--records records.csv",
                  "records.csv line 2: field 1 opens a double quote"}),
    [](const auto& info) { return info.param.name; });

// The parameter table orders the traits: the phenotype table's columns and
// GParameter.csv follow it; a later prepare without names removes the names
// file, which no longer belongs.
TEST(PrepareTables, OrderTheParametersByTheRecordsAndDropStaleNames) {
  TempDir tmp;
  write_file(tmp / "herd.txt", kPedigree);
  write_file(tmp / "records.csv", kRecords);
  write_file(tmp / "table.csv", kNamedTable);
  const RunResult r = run_in(tmp.path(), "prepare --records records.csv --parameters table.csv herd.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(tmp / "GParameter.csv"), "2,20,4,1\n5,10,0.5,3\n");
  EXPECT_EQ(read_file(tmp / "Pedigree&Record.csv"), "1,0,0,1,1,0,1\n2,0,0,1,2,0,0\n3,1,2,1,1,1,1\n");
  EXPECT_NE(read_file(tmp / "Pedigree_names.csv").find("trait,1,fat\ntrait,2,gain\n"), std::string::npos);

  write_file(tmp / "herd.txt", "A 0 0 1 1 1 0\nB 0 0 1 2 0 0\nC A B 1 1 1 1\n");
  const RunResult again = run_in(tmp.path(), "prepare --force herd.txt");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_FALSE(fs::exists(tmp / "Pedigree_names.csv"));
  EXPECT_EQ(run_in(tmp.path(), "--candidates c.csv").status, 0);
  EXPECT_TRUE(read_file(tmp / "c.csv").starts_with("line,id,group,w_1,w_2,"));
}

}  // namespace
}  // namespace gw
