// Contemporary groups as fixed effects: prepare --records TABLE --fixed
// COLUMN writes Pedigree_fixed.csv, and the sparse path (on CHOLMOD and
// over MPI ranks) fits the groups; every candidate's weights and
// reliabilities agree with an independent dense computation of the same
// model. prepare's faults, and the run's refusals of a file of another
// pedigree and of the dense path.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "kit/fixed_effects_reference.hpp"
#include "kit/herd.hpp"
#include "kit/process.hpp"
#include "kit/ranks.hpp"

namespace gw {
namespace {

using namespace gw::testing;

// The numbers of every line of a text, split at commas and blanks.
std::vector<std::vector<std::string>> fields_of(const std::string& text) {
  // Blanks, tabs and carriage returns only end a field, and a run of them counts once, while each
  // comma opens a new field. So "1  2\t3" gives {"1","2","3"}, and "a,,b" or "a," keep their empty
  // fields: {"a","","b"} and {"a",""}.
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> row(1);
    for (const char ch : line)
      if (ch == ',' || ch == ' ' || ch == '\t' || ch == '\r') {
        // A blank closes only a non-empty field, so leading blanks and repeated blanks make no
        // empty fields. A comma always opens a field, even after a blank.
        if (!row.back().empty() || ch == ',') row.emplace_back();
      } else {
        row.back() += ch;
      }
    rows.push_back(std::move(row));
  }
  return rows;
}

// A negative index gives "0" and any other index k gives "A" followed by k+1. So animal 0 is "A1",
// and a parent index below zero is written as "0".
std::string tag(int k) { return k < 0 ? "0" : "A" + std::to_string(k + 1); }

// A herd of 300 animals with two traits in eight contemporary groups: seven
// drawn at random, and "solo", which holds one animal's records.
struct GroupedHerd {
  std::vector<herd::Animal> animals;
  std::map<std::string, std::string> group;  // identifier -> group name
  std::string parameters, source, records;
  std::string plain_records;  // the same without the group column
};

GroupedHerd grouped_herd() {
  herd::Shape shape;
  shape.traits = 2;
  shape.animals = 300;
  shape.generations = 4;
  shape.missing = 0.25;
  shape.candidates = 0.2;
  shape.seed = 7;
  // A single generator seeded with shape.seed feeds, in order, the parameter file, the animals and
  // the group draws below. The same seed therefore rebuilds the same herd in every test.
  std::mt19937_64 rng(shape.seed);
  GroupedHerd h;
  h.parameters = herd::parameter_file(shape, rng);
  h.animals = herd::animals(shape, rng);
  h.records = "id,gain,cg,fat\n";
  h.plain_records = "id,gain,fat\n";
  // Only the first animal whose records of the two traits are both 1 goes into "solo". Every later
  // such animal gets a random group like the others.
  bool solo = false;
  for (std::size_t k = 0; k < h.animals.size(); ++k) {
    const herd::Animal& x = h.animals[k];
    const std::string id = tag(static_cast<int>(k));
    // Each line of herd.txt holds the identifier, the sire, the dam, the candidate flag (1 or 0)
    // and the animal's group number.
    h.source += id + " " + tag(x.sire) + " " + tag(x.dam) + " " + (x.candidate ? "1" : "0") + " " +
                std::to_string(x.group) + "\n";
    // An animal with no record of either trait gets no row in either table and no entry in
    // h.group. The checks below treat that absence as "no contemporary group".
    if (x.records[0] + x.records[1] == 0) continue;
    const bool alone = !solo && x.records[0] == 1 && x.records[1] == 1;
    solo = solo || alone;
    // The group is one of hys1 to hys7, chosen by rng() % 7.
    const std::string g = alone ? "solo" : "hys" + std::to_string(1 + rng() % 7);
    h.group[id] = g;
    // A missing gain is written as an empty field and a missing fat as "NA". A present record
    // writes a fixed value.
    const std::string gain = x.records[0] ? "1.5" : "", fat = x.records[1] ? "-2.5" : "NA";
    h.records += id + "," + gain + "," + g + "," + fat + "\n";
    h.plain_records += id + "," + gain + "," + fat + "\n";
  }
  return h;
}

void write_herd(const fs::path& dir, const GroupedHerd& h) {
  write_file(dir / "GParameter.csv", h.parameters);
  write_file(dir / "herd.txt", h.source);
  write_file(dir / "records.csv", h.records);
  write_file(dir / "plain.csv", h.plain_records);
}

constexpr const char* kPrepare = "prepare --records records.csv --fixed cg herd.txt";

// The dense reference on the prepared files: the pedigree file in prepare's
// order, each line's group by its identifier (Pedigree_ids.csv).
std::vector<reference::FixedCandidate> reference_of(const fs::path& dir, const GroupedHerd& h) {
  reference::Input in;
  // Empty fields are dropped before std::stod, because fields_of keeps the empty fields that
  // commas leave.
  for (const auto& row : fields_of(read_file(dir / "GParameter.csv"))) {
    std::vector<double> v;
    for (const std::string& f : row)
      if (!f.empty()) v.push_back(std::stod(f));
    in.parameter_lines.push_back(v);
  }
  // Every field of the prepared pedigree file is read as an integer. An empty field would make
  // std::stoi throw.
  for (const auto& row : fields_of(read_file(dir / "Pedigree&Record.csv"))) {
    std::vector<int> v;
    for (const std::string& f : row) v.push_back(std::stoi(f));
    in.pedigree_lines.push_back(v);
  }
  // The vector is indexed by pedigree line minus one. Group 0 marks a line with no group.
  std::vector<int> group_of(in.pedigree_lines.size(), 0);
  std::map<std::string, int> numbers;
  const auto ids = fields_of(read_file(dir / "Pedigree_ids.csv"));
  // The first two lines of Pedigree_ids.csv are passed over. Each later line gives the pedigree
  // line number in field 0 and the identifier in field 1.
  for (std::size_t r = 2; r < ids.size(); ++r) {
    const auto it = h.group.find(ids[r][1]);
    if (it == h.group.end()) continue;
    // Groups are numbered in the order they are first met, and try_emplace keeps a group's number
    // when it appears again. For example hys3, solo, hys3 become 1, 2, 1.
    const int g = numbers.try_emplace(it->second, static_cast<int>(numbers.size()) + 1).first->second;
    group_of[static_cast<std::size_t>(std::stoi(ids[r][0]) - 1)] = g;
  }
  // Eight means all seven hys groups were drawn and "solo" was used.
  EXPECT_EQ(numbers.size(), 8u);
  return reference::compute_with_groups(in, group_of);
}

// Every candidate's weights and reliabilities of the candidate file
// `candidates` against the reference, to 1e-8 relative.
void expect_reference(const std::string& candidates, const std::vector<reference::FixedCandidate>& expected) {
  const auto rows = fields_of(candidates);
  // The file holds one header line and then one line for each reference candidate.
  ASSERT_EQ(rows.size(), expected.size() + 1);
  std::vector<std::size_t> w, rel;
  // The weight and reliability columns are found by their header prefixes "w_" and "rel_", so
  // their position does not matter. The herd has two traits, so exactly two of each are required.
  for (std::size_t c = 0; c < rows[0].size(); ++c) {
    if (rows[0][c].starts_with("w_")) w.push_back(c);
    if (rows[0][c].starts_with("rel_")) rel.push_back(c);
  }
  ASSERT_EQ(w.size(), 2u);
  ASSERT_EQ(rel.size(), 2u);
  // The tolerance is relative above 1 and absolute below it. A wanted 250 allows 2.5e-6, and a
  // wanted 0.3 allows 1e-8.
  const auto near = [](const std::string& field, double want, const std::string& what) {
    ASSERT_FALSE(field.empty()) << what;
    EXPECT_NEAR(std::stod(field), want, 1e-8 * std::max(1.0, std::fabs(want))) << what;
  };
  for (std::size_t b = 0; b < expected.size(); ++b) {
    const auto& row = rows[b + 1];
    // Rows must come in the reference's order, with the pedigree line number in the first field.
    ASSERT_EQ(std::stoi(row[0]), expected[b].line);
    for (std::size_t t = 0; t < 2; ++t) {
      near(row[w[t]], expected[b].w[t], "line " + row[0] + " w_" + std::to_string(t + 1));
      near(row[rel[t]], expected[b].rel[t], "line " + row[0] + " rel_" + std::to_string(t + 1));
    }
  }
}

class FixedEffects : public ::testing::Test {
 protected:
  // Each test begins in a fresh directory holding the written herd and prepare's output. A failed
  // prepare stops the test before its body runs.
  void SetUp() override {
    write_herd(tmp.path(), herd);
    prepared = run_in(tmp.path(), kPrepare);
    ASSERT_EQ(prepared.status, 0) << prepared.err;
  }
  TempDir tmp;
  // The herd comes from seed 7, so every fixture builds the same animals and groups.
  GroupedHerd herd = grouped_herd();
  RunResult prepared;
};

TEST_F(FixedEffects, PrepareWritesTheGroupsAndSummarisesThem) {
  EXPECT_NE(prepared.out.find("Groups:           8 contemporary groups ("), std::string::npos) << prepared.out;
  EXPECT_NE(prepared.out.find("1 with a single record of a trait)"), std::string::npos) << prepared.out;
  const std::string fixed = read_file(tmp.path() / "Pedigree_fixed.csv");
  EXPECT_TRUE(fixed.starts_with("kind,number,value\nfingerprint,0,fingerprint of Pedigree&Record.csv (300 lines)"))
      << fixed;
  EXPECT_NE(fixed.find("\ngroup,8,"), std::string::npos);
  // A later prepare without --fixed removes the file.
  const RunResult again = run_in(tmp.path(), "prepare --force --records plain.csv herd.txt");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_FALSE(fs::exists(tmp.path() / "Pedigree_fixed.csv"));
  EXPECT_EQ(again.out.find("Groups:"), std::string::npos) << again.out;
}

TEST_F(FixedEffects, SparsePathAgreesWithTheDenseReference) {
  const RunResult r = run_in(tmp.path(), "--sparse --candidates c.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Pedigree_fixed.csv: 1 contemporary group holds a single record of a trait (\"solo\")"),
            std::string::npos)
      << r.err;
  // The reference reads the files prepare wrote, so it follows prepare's line order rather than
  // the order of herd.txt.
  expect_reference(read_file(tmp.path() / "c.csv"), reference_of(tmp.path(), herd));
#ifdef GAINWEIGHTS_MPIEXEC
  // The same model over two MPI ranks must match the same reference. This runs only when
  // GAINWEIGHTS_MPIEXEC is defined.
  const RunResult d = run_ranks(tmp.path(), 2, "--sparse --distributed --candidates d.csv");
  ASSERT_EQ(d.status, 0) << d.err;
  expect_reference(read_file(tmp.path() / "d.csv"), reference_of(tmp.path(), herd));
#endif
}

// The candidate file ends every line with the candidate's own contemporary
// group, empty for a candidate without records.
TEST_F(FixedEffects, CandidateFileNamesEachCandidatesGroup) {
  const RunResult r = run_in(tmp.path(), "--sparse --candidates c.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = fields_of(read_file(tmp.path() / "c.csv"));
  ASSERT_GT(rows.size(), 1u);
  EXPECT_EQ(rows[0].back(), "contemporary_group");
  EXPECT_EQ(rows[0][rows[0].size() - 2], "source_line");
  int grouped = 0, ungrouped = 0;
  // Row 0 is the header, and field 1 holds the candidate's identifier. A candidate missing from
  // herd.group had no records, so its last field must be empty.
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const auto it = herd.group.find(rows[r][1]);
    EXPECT_EQ(rows[r].back(), it == herd.group.end() ? "" : it->second) << "candidate " << rows[r][1];
    ++(it == herd.group.end() ? ungrouped : grouped);
  }
  // Both counts must be positive, so that both kinds of candidate are checked.
  EXPECT_GT(grouped, 0);
  EXPECT_GT(ungrouped, 0);
}

TEST_F(FixedEffects, RunRefusesTheDensePathAndGroupsOfAnotherPedigree) {
  // A run without --sparse takes the dense path, which must stop with status 2 while
  // Pedigree_fixed.csv exists.
  const RunResult dense = run_in(tmp.path());
  EXPECT_EQ(dense.status, 2);
  EXPECT_NE(dense.err.find("Pedigree_fixed.csv: the pedigree has contemporary groups"), std::string::npos)
      << dense.err;
  EXPECT_NE(dense.err.find("run with --sparse"), std::string::npos) << dense.err;
  std::string fixed = read_file(tmp.path() / "Pedigree_fixed.csv");
  // The offset 13 is the length of "(300 lines): ", so `at` is the first character after it.
  // Flipping that character between '0' and '1' changes the recorded fingerprint.
  const std::size_t at = fixed.find("(300 lines): ") + 13;
  fixed[at] = fixed[at] == '0' ? '1' : '0';
  write_file(tmp.path() / "Pedigree_fixed.csv", fixed);
  const RunResult other = run_in(tmp.path(), "--sparse");
  EXPECT_EQ(other.status, 2);
  EXPECT_NE(other.err.find("Pedigree_fixed.csv: it belongs to another Pedigree&Record.csv"), std::string::npos)
      << other.err;
  EXPECT_NE(other.err.find("prepare the pedigree again"), std::string::npos) << other.err;
}

struct PrepareFault {
  const char* name;
  std::string records, args, message;
};
// Printing only the name makes a failing case show up by its name in gtest's output.
void PrintTo(const PrepareFault& c, std::ostream* os) { *os << c.name; }

class FixedPrepareFault : public ::testing::TestWithParam<PrepareFault> {};

TEST_P(FixedPrepareFault, StopsWithTheLineAndWhatToDo) {
  TempDir tmp;
  // Three animals, where C's parents are A and B.
  write_file(tmp.path() / "herd.txt", "A 0 0 1 1\nB 0 0 1 2\nC A B 1 1\n");
  write_file(tmp.path() / "records.csv", GetParam().records);
  const RunResult r = run_in(tmp.path(), GetParam().args);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  // A refused prepare must leave no Pedigree_fixed.csv behind.
  EXPECT_FALSE(fs::exists(tmp.path() / "Pedigree_fixed.csv"));
}

// The third case gives --fixed without --records. Each case's test name is its `name` field.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixedPrepareFault,
    ::testing::Values(
        PrepareFault{"no_group", "id,cg,gain\nA,h1,1\nB,,2\nC,,\n", kPrepare,
                     "records.csv line 3, column 2 (\"cg\"), animal \"B\": no contemporary group, but the animal "
                     "has records"},
        PrepareFault{"unknown_column", "id,hys,gain\nA,h1,1\n", kPrepare,
                     "records.csv line 1: no column is named \"cg\" (--fixed); the columns after the identifier "
                     "are \"hys\", \"gain\""},
        PrepareFault{"without_records", "id,cg,gain\nA,h1,1\n", "prepare --fixed cg herd.txt",
                     "--fixed cg: the contemporary groups are a column of the phenotype table; give it with "
                     "--records TABLE"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gw
