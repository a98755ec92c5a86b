// Selection on the index through the program: the candidate file's index,
// rank and index_own from an EBV file, the summary against the candidate
// file and the result table, its responses at two shares, the sparse path's
// summary, and the values of --select and --ebv that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <sstream>

#include "kit/process.hpp"

namespace gw {
namespace {

using namespace gw::testing;

// Example folder holding GParameter.csv and herd.txt; `prepare herd.txt` writes the pedigree file
// from them, keeping the ear tags.
const fs::path kTaggedHerd = fs::path(GAINWEIGHTS_EXAMPLES) / "tagged-herd";

// A CSV file without quotes as rows of named fields.
std::vector<std::map<std::string, std::string>> read_csv(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> header;
  std::vector<std::map<std::string, std::string>> rows;
  // std::getline drops a trailing empty field, so one is added back: "G-2231,1.5," gives
  // {"G-2231", "1.5", ""}.
  const auto split = [](const std::string& l) {
    std::vector<std::string> f;
    std::istringstream s(l);
    for (std::string x; std::getline(s, x, ',');) f.push_back(x);
    if (!l.empty() && l.back() == ',') f.push_back("");
    return f;
  };
  std::getline(in, line);
  header = split(line);
  while (std::getline(in, line)) {
    const std::vector<std::string> f = split(line);
    // A row with the wrong number of fields fails the test but is still kept, filled only for the
    // columns both have.
    EXPECT_EQ(f.size(), header.size()) << line;
    std::map<std::string, std::string> row;
    for (std::size_t i = 0; i < header.size() && i < f.size(); ++i) row[header[i]] = f[i];
    rows.push_back(row);
  }
  return rows;
}

// A missing column fails the expectation and gives NaN, as does an empty field. Any comparison
// with NaN through `near` is then false.
double num(const std::map<std::string, std::string>& row, const std::string& column) {
  const auto it = row.find(column);
  EXPECT_NE(it, row.end()) << column;
  return it == row.end() || it->second.empty() ? std::nan("") : std::stod(it->second);
}

// Relative to |b| when |b| > 1, absolute below: a = 1.0000000001 and b = 1 differ by 1e-10, within
// 1e-9.
bool near(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance * std::max(1.0, std::fabs(b)); }

// The tagged herd prepared, with EBVs of its candidates drawn at random
// (the first candidate has none of trait 2).
class TaggedHerd : public ::testing::Test {
 protected:
  // ASSERT in SetUp ends the test if `prepare` fails. The fixed seed 7 gives the same EBVs on
  // every run; NOT-IN-HERD is there to be reported and ignored.
  void SetUp() override {
    for (const char* f : {"GParameter.csv", "herd.txt"}) fs::copy_file(kTaggedHerd / f, dir.path() / f);
    const RunResult prepared = run_in(dir.path(), "prepare herd.txt");
    ASSERT_EQ(prepared.status, 0) << prepared.err;
    std::mt19937 rng(7);
    std::normal_distribution<double> draw(0.0, 3.0);
    // G-2231 has an EBV of gain but an empty one of backfat.
    std::string ebv = "animal,gain,backfat\nG-2231,1.5,\n";
    for (const char* id : {"B-0733", "G-2232", "B-0734", "G-2240", "B-0740", "S-0198", "NOT-IN-HERD"})
      ebv += std::string(id) + "," + std::to_string(draw(rng)) + "," + std::to_string(draw(rng)) + "\n";
    write_file(dir.path() / "ebv.csv", ebv);
  }

  // The trait names make the columns read gain and backfat instead of 1 and 2.
  RunResult run(const std::string& args) { return run_in(dir.path(), "--trait-names gain,backfat " + args); }
  std::string file(const char* name) { return read_file(dir.path() / name); }

  TempDir dir;
};

TEST_F(TaggedHerd, IndexAndRankFromTheGroupAverages) {
  const RunResult r = run("--candidates c.csv --ebv ebv.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("ebv.csv: 1 identifier that names no animal of Pedigree&Record.csv (ignored): "
                       "\"NOT-IN-HERD\" (line 9)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("ebv.csv: 1 candidate without EBVs of every trait"), std::string::npos) << r.err;
  const auto table = read_csv(file("Weighted_table.csv"));
  const auto ebvs = read_csv(file("ebv.csv"));
  std::map<std::string, std::pair<double, double>> ebv_of;
  for (const auto& e : ebvs) ebv_of[e.at("animal")] = {num(e, "gain"), num(e, "backfat")};
  std::map<std::string, std::vector<std::pair<double, std::int64_t>>> by_group;  // index, rank
  for (const auto& c : read_csv(file("c.csv"))) {
    const std::string id = c.at("id");
    if (id == "G-2231") {
      // The three fields joined are empty only if each one is.
      EXPECT_EQ(c.at("index") + c.at("rank") + c.at("index_own"), "") << "no EBV of backfat";
      continue;
    }
    const auto [gain, backfat] = ebv_of.at(id);
    const std::string average = "group " + c.at("group") + " average";
    // The table's row 0 is gain and row 1 is backfat. The index weighs each EBV by the column of
    // the candidate's group, such as "group 1 average".
    const double expected = num(table[0], average) * gain + num(table[1], average) * backfat;
    EXPECT_TRUE(near(num(c, "index"), expected, 1e-12)) << id << ": " << num(c, "index") << " vs " << expected;
    // index_own instead uses the candidate's own weights, w_gain and w_backfat.
    EXPECT_TRUE(near(num(c, "index_own"), num(c, "w_gain") * gain + num(c, "w_backfat") * backfat, 1e-12)) << id;
    by_group[c.at("group")].push_back({num(c, "index"), std::stoll(c.at("rank"))});
  }
  ASSERT_EQ(by_group.size(), 2u);
  // After sorting by rank, each group's ranks must run 1, 2, … n without gaps, and the index must
  // not grow as the rank grows, so rank 1 holds the highest index.
  for (auto& [group, list] : by_group) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (std::size_t r = 0; r < list.size(); ++r) {
      EXPECT_EQ(list[r].second, static_cast<std::int64_t>(r) + 1) << "group " << group;
      if (r > 0) {
        EXPECT_GE(list[r - 1].first, list[r].first) << "group " << group;
      }
    }
  }
}

TEST_F(TaggedHerd, SummaryResponsesScaleWithTheIntensity) {
  // Three runs: 0.1 with EBVs on the dense path, 0.5 with EBVs on the sparse path, and 0.5 on the
  // dense path without EBVs.
  ASSERT_EQ(run("--ebv ebv.csv --summary s01.csv --select 0.1").status, 0);
  const RunResult half = run("--ebv ebv.csv --summary s05.csv --select=0.5 --sparse");
  ASSERT_EQ(half.status, 0) << half.err;
  ASSERT_EQ(run("--summary d05.csv --select 0.5").status, 0);
  const auto s01 = read_csv(file("s01.csv"));
  const auto s05 = read_csv(file("s05.csv"));
  const auto d05 = read_csv(file("d05.csv"));
  // Two group rows and the "all" row.
  ASSERT_EQ(s01.size(), 3u);
  ASSERT_EQ(s05.size(), 3u);
  EXPECT_EQ(s01[2].at("group"), "all");
  EXPECT_EQ(s01[0].count("selected"), 1u);
  EXPECT_EQ(d05[0].count("selected"), 0u) << "no EBV columns without --ebv";
  // Standard-normal selection intensities φ(x)/p, x the point above which a share p lies: p = 0.5
  // gives 0.39894 / 0.5 = 0.7979, and p = 0.1 gives 1.7550.
  EXPECT_NEAR(num(s01[0], "intensity"), 1.7550, 5e-5);
  EXPECT_NEAR(num(s05[0], "intensity"), 0.7979, 5e-5);
  // Responses are proportional to the intensity, so every response ratio must be 1.7550 / 0.7979,
  // about 2.2.
  const double ratio = num(s01[0], "intensity") / num(s05[0], "intensity");
  for (std::size_t g = 0; g < 3; ++g) {
    for (const char* trait : {"response_gain", "response_backfat"})
      EXPECT_TRUE(near(num(s01[g], trait) / num(s05[g], trait), ratio, 1e-9)) << g << trait;
    // The sparse path's summary (s05) agrees with the dense one (d05).
    for (const char* column : {"candidates", "rel_gain", "rel_backfat", "sd_index", "response_gain", "response_backfat"})
      EXPECT_TRUE(near(num(s05[g], column), num(d05[g], column), 1e-9)) << g << column;
  }
  // Three boars with EBVs: ⌈0.1 · 3⌉ = 1 selected, ⌈0.5 · 3⌉ = 2.
  EXPECT_EQ(s01[0].at("selected"), "1");
  EXPECT_EQ(s05[0].at("selected"), "2");
}

// Two candidates, one per group: each group's index is the candidate's own,
// so the summary's sd_index and responses are the candidate file's
// sd_index and intensity times its responses.
TEST(Summary, OneCandidatePerGroupIsTheCandidateFile) {
  // Field 4 flags 1002 (group 2) and 1003 (group 1) as candidates, one in each group.
  TempDir dir;
  write_file(dir.path() / "GParameter.csv", "5,10,3,1\n2,20,0.5,4\n");
  write_file(dir.path() / "Pedigree&Record.csv", "1001,0,0,0,2,1,1\n1002,0,0,1,2,1,1\n1003,1,2,1,1,1,0\n");
  const RunResult r = run_in(dir.path(), "--candidates c.csv --summary s.csv --select 0.2");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto candidates = read_csv(read_file(dir.path() / "c.csv"));
  const auto summary = read_csv(read_file(dir.path() / "s.csv"));
  ASSERT_EQ(summary.size(), 3u);
  // The intensity for p = 0.2: φ(0.8416) / 0.2 = 0.27996 / 0.2 = 1.3998.
  const double i = num(summary[0], "intensity");
  EXPECT_NEAR(i, 1.3998, 5e-5);
  for (const auto& c : candidates) {
    // Summary rows 0 and 1 are groups 1 and 2; row 2 is "all".
    const auto& s = summary[c.at("group") == "1" ? 0 : 1];
    EXPECT_EQ(s.at("group"), c.at("group"));
    EXPECT_EQ(s.at("candidates"), "1");
    EXPECT_TRUE(near(num(s, "sd_index"), num(c, "sd_index"), 1e-12));
    for (const char* t : {"1", "2"}) {
      EXPECT_TRUE(near(num(s, std::string("rel_") + t), num(c, std::string("rel_") + t), 1e-15));
      EXPECT_TRUE(near(num(s, std::string("response_") + t), i * num(c, std::string("response_") + t), 1e-12)) << t;
    }
  }
  EXPECT_EQ(summary[2].at("candidates"), "2");
  // The "all" row's reliability is the mean of the two candidates'.
  EXPECT_TRUE(near(num(summary[2], "rel_1"), (num(candidates[0], "rel_1") + num(candidates[1], "rel_1")) / 2, 1e-15));
}

TEST(Summary, RefusedValuesStopBeforeAnything) {
  const std::pair<std::string, std::string> cases[] = {
      {"--summary s.csv --select 0", "--select 0: the share selected must be above 0 and below 1; write it as a "
                                     "decimal number, such as 0.1"},
      {"--summary s.csv --select 1", "--select 1: the share selected must be above 0 and below 1"},
      {"--summary s.csv --select -0.2", "--select -0.2: the share selected must be above 0 and below 1"},
      {"--summary s.csv --select 10", "--select 10: the share selected must be above 0 and below 1"},
      {"--summary s.csv --select 10%", "--select 10%: not a number; write P as a decimal number with a point"},
      {"--summary s.csv --select nan", "--select nan: not a number"},
      {"--select 0.5", "--select sets the share selected in the summary: give --summary as well"},
      {"--ebv e.csv", "--ebv e.csv: the EBVs give the candidate file's index and rank and the summary's selected "
                      "candidates: give --candidates FILE or --summary FILE as well"},
      {"--ebv missing.csv --summary s.csv", "--ebv missing.csv: no such file; name the file of the animals' EBVs"},
      {"--summary GParameter.csv", "--summary GParameter.csv: that is GParameter.csv"},
      {"--summary notes.csv", "--summary notes.csv: the file exists and is not a summary file this program wrote"},
      {"--summary s.png --plot s.png", "--plot s.png: that is s.png, which the run writes as well"},
  };
  for (const auto& [args, message] : cases) {
    // Each case gets a fresh folder with notes.csv, a file that is not a summary file and that no
    // refusal may overwrite.
    TempDir dir;
    write_file(dir.path() / "GParameter.csv", "5,10,3,1\n2,20,0.5,4\n");
    write_file(dir.path() / "Pedigree&Record.csv", "1001,0,0,0,2,1,1\n1002,0,0,1,2,1,1\n1003,1,2,1,1,1,0\n");
    write_file(dir.path() / "notes.csv", "my notes\n");
    const RunResult r = run_in(dir.path(), args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find(message), std::string::npos) << args << "\n" << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "Weighted_value.csv")) << args;
    EXPECT_EQ(read_file(dir.path() / "notes.csv"), "my notes\n");
  }
}

}  // namespace
}  // namespace gw
