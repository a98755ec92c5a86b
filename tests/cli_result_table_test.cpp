// The result table (Weighted_table.csv): written with the result file on
// every run, its values those of the result file; it replaces only a result
// table, never leads onto an input, and a failed run leaves it as it was.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kit/process.hpp"

namespace gw {
namespace {

using namespace gw::testing;

// Folder of a fixed two-trait case: its two input files and expected.csv, the result file a run of
// them must write byte for byte.
const fs::path kTwoTraits = fs::path(GAINWEIGHTS_TEST_DATA) / "e2e" / "two_traits";

// Copies only the two inputs, so each test starts without a result or table file; fs::copy_file
// throws if a target already exists.
void copy_two_traits(const fs::path& to) {
  for (const char* name : {"GParameter.csv", "Pedigree&Record.csv"}) fs::copy_file(kTwoTraits / name, to / name);
}

// Splits each line at `separator` and skips empty fields, so runs of separators give no zeros:
// "1,2,,3" gives {1, 2, 3}. An empty line still adds an empty row, and std::stod throws on a field
// that is not a number.
std::vector<std::vector<double>> numbers(const std::string& text, char separator) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<double> row;
    std::istringstream fields(line);
    for (std::string f; std::getline(fields, f, separator);)
      if (!f.empty()) row.push_back(std::stod(f));
    rows.push_back(row);
  }
  return rows;
}

// The table written beforehand has a result-table header with other group names, so the run must
// take it as its own earlier output and replace it. The new header then names the groups "group 1"
// and "group 2".
TEST(ResultTableFile, HoldsTheResultFilesWeightsAndTheRawReference) {
  TempDir tmp;
  copy_two_traits(tmp.path());
  write_file(tmp / "Weighted_table.csv", "trait,a average,b average,overall average,reference,raw reference\n");
  const RunResult r = run_in(tmp.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(tmp / "Weighted_value.csv"), read_file(kTwoTraits / "expected.csv"));
  const std::string table = read_file(tmp / "Weighted_table.csv");
  const std::string header = "trait,group 1 average,group 2 average,overall average,reference,raw reference\n";
  ASSERT_EQ(table.substr(0, header.size()), header);
  const auto rows = numbers(table.substr(header.size()), ',');
  // expected.csv separates its values by spaces, so the same reader works on it with ' ' as
  // separator.
  const auto expected = numbers(read_file(kTwoTraits / "expected.csv"), ' ');
  ASSERT_EQ(rows.size(), 2u);
  for (std::size_t t = 0; t < 2; ++t) {
    ASSERT_EQ(rows[t].size(), 6u);
    // The first column is the trait number: 1, then 2.
    EXPECT_EQ(rows[t][0], static_cast<double>(t + 1));
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(rows[t][k + 1], expected[t][k], 1e-14 * std::fabs(expected[t][k]));
  }
  // The reference weights are the raw ones scaled so that the first trait's
  // agrees with its overall average.
  const double q = rows[0][5] / rows[0][3];
  EXPECT_NEAR(rows[1][5] / q, rows[1][4], 1e-14 * std::fabs(rows[1][4]));
}

// One refusal: `name` picks the setup below and names the test, `args` is added to the command
// line, and `message` is the whole expected standard error after "gainweights: ".
struct Refusal {
  const char* name;
  std::string args;
  std::string message;
};

// Makes a failing case show as its name in the test output.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RefusedTable : public ::testing::TestWithParam<Refusal> {};

// Each refusal comes before anything is computed and leaves every file as
// it was.
TEST_P(RefusedTable, BeforeAnythingIsComputed) {
  const Refusal& c = GetParam();
  TempDir tmp;
  copy_two_traits(tmp.path());
  write_file(tmp / "Weighted_value.csv", "earlier\n");
  // The two candidates_* cases match no branch, so no table file exists before their run.
  if (std::string(c.name) == "not_a_table")
    write_file(tmp / "Weighted_table.csv", "sire;dam;note\n");
  else if (std::string(c.name) == "link_onto_the_parameters")
    fs::create_symlink("GParameter.csv", tmp / "Weighted_table.csv");
  else if (std::string(c.name) == "link_onto_the_result_file")
    fs::create_symlink("Weighted_value.csv", tmp / "Weighted_table.csv");
  else if (std::string(c.name) == "link_onto_the_names_file")
    fs::create_symlink("Pedigree_names.csv", tmp / "Weighted_table.csv");
  // A link is not read: its target may not exist (Pedigree_names.csv never does here). Otherwise
  // the contents are kept to compare after the run.
  const std::string table = fs::is_symlink(tmp / "Weighted_table.csv") ? "" : read_file(tmp / "Weighted_table.csv");
  const RunResult r = run_in(tmp.path(), c.args);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, "gainweights: " + c.message + "\n");
  // Without "No. of animals" on standard output, the run stopped before its console report of the
  // computation.
  EXPECT_EQ(r.out.find("No. of animals"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(tmp / "Weighted_value.csv"), "earlier\n");
  EXPECT_EQ(read_file(tmp / "GParameter.csv"), read_file(kTwoTraits / "GParameter.csv"));
  if (!fs::is_symlink(tmp / "Weighted_table.csv")) {
    EXPECT_EQ(read_file(tmp / "Weighted_table.csv"), table);
  }
  // Pedigree_names.csv must not come into being through the dangling link.
  EXPECT_FALSE(fs::exists(tmp / "Pedigree_names.csv"));
}

// Each case's `name` becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedTable,
    ::testing::Values(
        Refusal{"not_a_table", "",
                "Weighted_table.csv: the file exists and is not a result table this program wrote (it starts with "
                "\"sire;dam;note\"), so it is not replaced (remove it first if it may go); move it out of the way, "
                "or run in another folder"},
        Refusal{"link_onto_the_parameters", "",
                "Weighted_table.csv: leads to GParameter.csv, which the run reads; remove the link so that the "
                "result does not replace it"},
        Refusal{"link_onto_the_result_file", "",
                "Weighted_table.csv: leads to Weighted_value.csv, which the run writes as well; remove the link so "
                "that the result does not replace it"},
        Refusal{"link_onto_the_names_file", "",
                "Weighted_table.csv: leads to Pedigree_names.csv, which the run reads; remove the link so that the "
                "result does not replace it"},
        Refusal{"candidates_over_the_table", "--candidates Weighted_table.csv",
                "--candidates Weighted_table.csv: that is Weighted_table.csv, which the run reads or writes; name "
                "another file"},
        Refusal{"candidates_over_the_names_file", "--candidates Pedigree_names.csv",
                "--candidates Pedigree_names.csv: that is Pedigree_names.csv, which the run reads or writes; name "
                "another file"}),
    [](const auto& info) { return std::string(info.param.name); });

// A run that stops leaves the earlier table as it was; the next complete
// run replaces it.
TEST(ResultTableFile, AFailedRunLeavesItAlone) {
  TempDir tmp;
  copy_two_traits(tmp.path());
  ASSERT_EQ(run_in(tmp.path()).status, 0);
  const std::string table = read_file(tmp / "Weighted_table.csv");
  // A pedigree naming a parent, 7, that has no line of its own; the run stops with status 2 after
  // a complete run has written the table.
  write_file(tmp / "Pedigree&Record.csv", "1,0,0,1,1,1\n2,7,0,1,1,1\n");
  EXPECT_EQ(run_in(tmp.path()).status, 2);
  EXPECT_EQ(read_file(tmp / "Weighted_table.csv"), table);
  EXPECT_TRUE(stray_files(tmp.path()).empty());
}

}  // namespace
}  // namespace gw
