// The names of the names file in a run: the candidate file's headers and
// group column, the result table and the picture name the traits and groups as the file does,
// --trait-names wins over it, a file that does not belong is a warning, and
// a file whose trait names do not number the parameter file's lines stops
// the run before anything is written.
#include <gtest/gtest.h>

#include <string>

#include "io/names_file.hpp"
#include "kit/process.hpp"

namespace gw {
namespace {

using namespace gw::testing;

const std::string kTwo = "5,10,3,1\n2,20,0.5,4\n";
const std::string kPedigree = "1001,0,0,0,2,1,1\n1002,0,0,1,2,1,1\n1003,1,2,1,1,1,0\n";

Names herd_names() {
  Names names;
  names.traits = {"gain", "fat, %"};
  names.groups = {"Eber", "Sau, jung"};
  return names;
}

void write_inputs(const TempDir& tmp) {
  write_file(tmp / "GParameter.csv", kTwo);
  write_file(tmp / "Pedigree&Record.csv", kPedigree);
}

// The first line of `text`.
std::string header_of(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(RunNames, NameTheCandidateFileAndThePicture) {
  TempDir plain, named;
  write_inputs(plain);
  write_inputs(named);
  write_file(named / "Pedigree_names.csv", names_file_text(herd_names(), kPedigree));
  const RunResult unnamed_run = run_in(plain.path(), "--candidates c.csv --plot p.svg");
  const RunResult named_run = run_in(named.path(), "--candidates c.csv --plot p.svg");
  ASSERT_EQ(unnamed_run.status, 0) << unnamed_run.err;
  ASSERT_EQ(named_run.status, 0) << named_run.err;
  EXPECT_EQ(named_run.err, "");
  EXPECT_EQ(read_file(named / "Weighted_value.csv"), read_file(plain / "Weighted_value.csv"));
  const std::string c = read_file(named / "c.csv");
  EXPECT_EQ(header_of(c),
            "line,id,group,w_gain,\"w_fat, %\",rel_gain,\"rel_fat, %\",sd_index,undetermined,response_gain,"
            "\"response_fat, %\",source_line");
  EXPECT_EQ(c.find("\n2,1002,\"Sau, jung\","), header_of(c).size()) << c;
  EXPECT_NE(c.find("\n3,1003,Eber,"), std::string::npos) << c;
  // Apart from the names, the same bytes as without them.
  std::string renamed = c.substr(c.find('\n'));
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\"Sau, jung\"", "2"}, {"Eber", "1"}})
    renamed.replace(renamed.find(from), from.size(), to);
  const std::string unnamed = read_file(plain / "c.csv");
  EXPECT_EQ(renamed, unnamed.substr(unnamed.find('\n')));
  // The result table names them too, with the same numbers.
  const std::string table = read_file(named / "Weighted_table.csv");
  EXPECT_EQ(header_of(table), "trait,Eber average,\"Sau, jung average\",overall average,reference,raw reference");
  std::string unnamed_table = read_file(plain / "Weighted_table.csv");
  EXPECT_EQ(table.substr(table.find("\ngain,") + 5, table.find("\n\"fat, %\",") - table.find("\ngain,") - 5),
            unnamed_table.substr(unnamed_table.find("\n1,") + 2,
                                 unnamed_table.find("\n2,") - unnamed_table.find("\n1,") - 2));
  // The picture's legend and titles are drawn as glyphs: the names change it.
  EXPECT_NE(read_file(named / "p.svg"), read_file(plain / "p.svg"));
}

TEST(RunNames, TraitNamesOfTheCommandLineWin) {
  TempDir tmp;
  write_inputs(tmp);
  write_file(tmp / "Pedigree_names.csv", names_file_text(herd_names(), kPedigree));
  const RunResult r = run_in(tmp.path(), "--candidates c.csv --trait-names adg,bf");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string c = read_file(tmp / "c.csv");
  EXPECT_EQ(header_of(c), "line,id,group,w_adg,w_bf,rel_adg,rel_bf,sd_index,undetermined,response_adg,response_bf,"
                          "source_line");
  EXPECT_NE(c.find("\n3,1003,Eber,"), std::string::npos) << c;
}

// A names file of a pedigree that has changed since is left aside with a
// warning: the files are those of a run without it.
TEST(RunNames, AFileOfAnotherPedigreeIsAWarning) {
  TempDir plain, stale;
  write_inputs(plain);
  write_inputs(stale);
  write_file(stale / "Pedigree_names.csv", names_file_text(herd_names(), "1001,0,0,0,2,1,1\n"));
  ASSERT_EQ(run_in(plain.path(), "--candidates c.csv").status, 0);
  const RunResult r = run_in(stale.path(), "--candidates c.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("gainweights: warning: Pedigree_names.csv: it belongs to another Pedigree&Record.csv"), 0u)
      << r.err;
  EXPECT_NE(r.err.find("prepare the pedigree again"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(stale / "c.csv"), read_file(plain / "c.csv"));
}

// Trait names that do not number the parameter file's lines stop the run
// before anything is written; --trait-names takes their place.
TEST(RunNames, TraitNamesMustNumberTheParameterLines) {
  TempDir tmp;
  write_inputs(tmp);
  Names three = herd_names();
  three.traits.push_back("litter");
  write_file(tmp / "Pedigree_names.csv", names_file_text(three, kPedigree));
  write_file(tmp / "Weighted_value.csv", "earlier\n");
  const RunResult r = run_in(tmp.path(), "--candidates c.csv");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "gainweights: Pedigree_names.csv names 3 traits, but GParameter.csv has 2 traits (one a line): "
                   "run gainweights prepare again so that both come from the same tables, or correct GParameter.csv "
                   "to one line per named trait (--trait-names names the traits of this run instead)\n");
  EXPECT_EQ(read_file(tmp / "Weighted_value.csv"), "earlier\n");
  EXPECT_FALSE(fs::exists(tmp / "c.csv"));
  EXPECT_FALSE(fs::exists(tmp / "Weighted_table.csv"));
  const RunResult named = run_in(tmp.path(), "--candidates c.csv --trait-names adg,bf");
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_NE(read_file(tmp / "c.csv").find("\n3,1003,Eber,"), std::string::npos);
}

}  // namespace
}  // namespace gw
