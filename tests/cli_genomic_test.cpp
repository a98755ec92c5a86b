// Single-step runs (--sparse --genotypes): every candidate's weights and
// reliabilities against the dense computation of the test kit
// (kit/single_step_reference.hpp, and with contemporary groups
// kit/fixed_effects_reference.hpp on its H) on a generated herd, in one
// process and over two MPI ranks; and the run's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <sstream>

#include "io/fixed_file.hpp"
#include "kit/fixed_effects_reference.hpp"
#include "kit/herd.hpp"
#include "kit/process.hpp"
#include "kit/ranks.hpp"
#include "kit/single_step_reference.hpp"

namespace gw {
namespace {

using namespace gw::testing;

// A herd of 300 animals in 5 generations with 2 traits, and the genotypes
// of 60 of them at 300 markers, inherited through the pedigree (founders'
// alleles drawn from each marker's frequency). Marker 1 is monomorphic among
// the genotyped animals and two codes are missing.
struct GenomicHerd {
  std::string parameters, pedigree, genotypes;
  std::vector<reference::GenotypedAnimal> genotyped;
};

GenomicHerd genomic_herd() {
  const herd::Shape shape{2, 300, 5, 0.2, 0.2, 21};
  std::mt19937_64 rng(shape.seed);
  GenomicHerd h;
  h.parameters = herd::parameter_file(shape, rng);
  const std::vector<herd::Animal> animals = herd::animals(shape, rng);
  h.pedigree = herd::pedigree_file(animals);
  const int na = shape.animals, nm = 300;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> p(nm);
  for (double& x : p) x = 0.05 + 0.9 * u(rng);
  std::vector<std::vector<int>> alleles(na, std::vector<int>(2 * nm));
  for (int a = 0; a < na; ++a)
    for (int m = 0; m < nm; ++m)
      for (int k = 0; k < 2; ++k) {
        const int parent = k == 0 ? animals[a].sire : animals[a].dam;
        alleles[a][2 * m + k] = parent >= 0 ? alleles[parent][2 * m + static_cast<int>(rng() % 2)] : u(rng) < p[m];
      }
  // The youngest 30 animals (most of them candidates) and 30 of the others.
  std::vector<int> chosen;
  for (int a = na - 30; a < na; ++a) chosen.push_back(a);
  for (int a = 7; static_cast<int>(chosen.size()) < 60; a += 9) chosen.push_back(a);
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    reference::GenotypedAnimal g{chosen[i], std::vector<int>(nm)};
    for (int m = 0; m < nm; ++m) g.codes[m] = m == 0 ? 0 : alleles[chosen[i]][2 * m] + alleles[chosen[i]][2 * m + 1];
    if (i == 3) g.codes[10] = -1;
    if (i == 40) g.codes[200] = -1;
    h.genotypes += std::to_string(chosen[i] + 1) + (i % 2 ? "\t" : "  ");
    for (int m = 0; m < nm; ++m) {
      h.genotypes += static_cast<char>(g.codes[m] < 0 ? (i == 3 ? '5' : '9') : '0' + g.codes[m]);
      if (i % 3 == 0) h.genotypes += ' ';
    }
    h.genotypes += "\n";
    h.genotyped.push_back(g);
  }
  return h;
}

// The candidate file's rows: per line its weights and reliabilities.
struct Row {
  std::vector<double> w, rel;
};

std::map<int, Row> candidate_rows(const std::string& text, int nt) {
  std::istringstream lines(text);
  std::string header;
  std::getline(lines, header);
  std::map<int, Row> rows;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    Row r;
    for (int t = 0; t < nt; ++t) r.w.push_back(std::stod(f[3 + t])), r.rel.push_back(std::stod(f[3 + nt + t]));
    rows[std::stoi(f[0])] = r;
  }
  return rows;
}

void expect_reference(const std::string& candidates, const std::vector<reference::SingleStepCandidate>& ref) {
  const int nt = static_cast<int>(ref.front().w.size());
  const std::map<int, Row> rows = candidate_rows(candidates, nt);
  ASSERT_EQ(rows.size(), ref.size());
  for (const auto& c : ref) {
    const Row& r = rows.at(c.line);
    double scale = 0.0;
    for (const double w : c.w) scale = std::max(scale, std::fabs(w));
    for (int t = 0; t < nt; ++t) {
      EXPECT_NEAR(r.w[t], c.w[t], 1e-8 * scale) << "line " << c.line << " trait " << t + 1;
      EXPECT_NEAR(r.rel[t], c.rel[t], 1e-8) << "line " << c.line << " trait " << t + 1;
    }
  }
}

std::vector<reference::SingleStepCandidate> reference_of(const GenomicHerd& h, double blend) {
  reference::Input in;
  in.parameter_lines = parse_table<double>(h.parameters);
  in.pedigree_lines = parse_table<int>(h.pedigree);
  return reference::single_step(in, h.genotyped, blend);
}

void write_genomic_herd(const GenomicHerd& h, const fs::path& dir) {
  write_file(dir / "GParameter.csv", h.parameters);
  write_file(dir / "Pedigree&Record.csv", h.pedigree);
  write_file(dir / "geno.txt", h.genotypes);
}

class SingleStep : public ::testing::TestWithParam<double> {};

// Every candidate's weights and reliabilities agree with the dense
// computation to 1e-8, for the default blend and another; the notes name
// the missing codes and the monomorphic marker.
TEST_P(SingleStep, AgreesWithTheDenseDefinition) {
  const double blend = GetParam();
  const GenomicHerd h = genomic_herd();
  TempDir tmp;
  write_genomic_herd(h, tmp.path());
  const std::string flags = "--sparse --genotypes geno.txt --candidates c.csv" +
                            (blend == 0.05 ? std::string() : " --blend " + herd::number(blend));
  const RunResult r = run_in(tmp.path(), flags);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("markers of 300 are monomorphic (one allele only in every genotyped animal)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("geno.txt: 2 missing codes (5 or 9) taken at their marker's mean"), std::string::npos) << r.err;
  expect_reference(read_file(tmp / "c.csv"), reference_of(h, blend));
}

INSTANTIATE_TEST_SUITE_P(Blends, SingleStep, ::testing::Values(0.05, 0.3),
                         [](const auto& info) { return info.index == 0 ? "default" : "blend_0_3"; });

// The candidate file ends every line with 1 for a genotyped candidate and 0
// for another.
TEST(SingleStepCandidateFile, SaysWhichCandidatesAreGenotyped) {
  const GenomicHerd h = genomic_herd();
  TempDir tmp;
  write_genomic_herd(h, tmp.path());
  const RunResult r = run_in(tmp.path(), "--sparse --genotypes geno.txt --candidates c.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<int> genotyped;
  for (const auto& g : h.genotyped) genotyped.insert(g.animal + 1);
  std::istringstream lines(read_file(tmp / "c.csv"));
  std::string line;
  std::getline(lines, line);
  EXPECT_TRUE(line.ends_with(",source_line,genotyped")) << line;
  int ones = 0, zeros = 0;
  while (std::getline(lines, line)) {
    const bool is = genotyped.contains(std::stoi(line));
    EXPECT_TRUE(line.ends_with(is ? ",1" : ",0")) << line;
    ++(is ? ones : zeros);
  }
  EXPECT_GT(ones, 0);
  EXPECT_GT(zeros, 0);
}

#if GAINWEIGHTS_MPI
// The same on two MPI ranks, through MUMPS.
TEST(SingleStepDistributed, AgreesWithTheDenseDefinitionOnTwoRanks) {
  const GenomicHerd h = genomic_herd();
  TempDir tmp;
  write_genomic_herd(h, tmp.path());
  const RunResult r = run_ranks(tmp.path(), 2, "--sparse --distributed --genotypes geno.txt --candidates c.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  expect_reference(read_file(tmp / "c.csv"), reference_of(h, 0.05));
}
#endif

// Eight contemporary groups for the herd's animals with records, in turn;
// Pedigree_fixed.csv for them in `dir`.
std::vector<int> write_groups(const GenomicHerd& h, const fs::path& dir) {
  const std::vector<std::vector<int>> lines = parse_table<int>(h.pedigree);
  ContemporaryGroups groups;
  for (int g = 1; g <= 8; ++g) groups.names.push_back("cg" + std::to_string(g));
  std::vector<int> group_of;
  int recorded = 0;
  for (const std::vector<int>& line : lines) {
    const bool any = std::any_of(line.begin() + 5, line.end(), [](int flag) { return flag == 1; });
    group_of.push_back(any ? recorded++ % 8 + 1 : 0);
    groups.of_line.push_back(group_of.back());
  }
  write_file(dir / "Pedigree_fixed.csv", fixed_file_text(groups, h.pedigree));
  return group_of;
}

// Contemporary groups and genotypes together: the fixed effects fitted with
// H in place of A, against the dense mixed-model equations of that model,
// in one process and over two MPI ranks.
TEST(SingleStepWithGroups, AgreesWithTheDenseDefinition) {
  const GenomicHerd h = genomic_herd();
  TempDir tmp;
  write_genomic_herd(h, tmp.path());
  reference::Input in;
  in.parameter_lines = parse_table<double>(h.parameters);
  in.pedigree_lines = parse_table<int>(h.pedigree);
  const std::vector<int> group_of = write_groups(h, tmp.path());
  const reference::Mat hm = reference::single_step_h(in.pedigree_lines, h.genotyped, 0.05);
  std::vector<reference::SingleStepCandidate> ref;
  for (const reference::FixedCandidate& c : reference::compute_with_groups(in, group_of, &hm))
    ref.push_back({c.line, c.w, c.rel, hm(c.line - 1, c.line - 1)});
  const RunResult r = run_in(tmp.path(), "--sparse --genotypes geno.txt --candidates c.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  expect_reference(read_file(tmp / "c.csv"), ref);
#if GAINWEIGHTS_MPI
  const RunResult ranks = run_ranks(tmp.path(), 2, "--sparse --distributed --genotypes geno.txt --candidates d.csv");
  ASSERT_EQ(ranks.status, 0) << ranks.err;
  expect_reference(read_file(tmp / "d.csv"), ref);
#endif
}

struct Refusal {
  const char* name;
  std::string flags, genotypes;  // genotypes: the file's text, empty: the herd's
  int status;
  std::string message;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class SingleStepRefusal : public ::testing::TestWithParam<Refusal> {};

// What a run refuses, with its exit status and what it names.
TEST_P(SingleStepRefusal, StopsWithItsMessage) {
  const Refusal& c = GetParam();
  GenomicHerd h = genomic_herd();
  if (!c.genotypes.empty()) h.genotypes = c.genotypes;
  TempDir tmp;
  write_genomic_herd(h, tmp.path());
  const RunResult r = run_in(tmp.path(), c.flags);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(tmp / "Weighted_value.csv"));
}

// Two animals with the same genotypes: G is singular, and Gw with almost
// nothing of A22 in it as well.
std::string twins() {
  GenomicHerd h = genomic_herd();
  std::istringstream lines(h.genotypes);
  std::string first;
  std::getline(lines, first);
  return h.genotypes + "252  " + first.substr(first.find_first_of(" \t") + 1) + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SingleStepRefusal,
    ::testing::Values(
        Refusal{"dense_path", "--genotypes geno.txt", "", 2, "--genotypes adds genomic relationships to the mixed-model "
                                                            "equations: give --sparse as well"},
        Refusal{"blend_zero", "--sparse --genotypes geno.txt --blend 0", "", 2,
                "--blend 0: the share of pedigree relationships must be above 0 and at most 1"},
        Refusal{"blend_above_one", "--sparse --genotypes geno.txt --blend 1.5", "", 2,
                "must be above 0 and at most 1"},
        Refusal{"blend_without_genotypes", "--sparse --blend 0.1", "", 2, "--blend sets the share of pedigree "
                                                                           "relationships: give --sparse --genotypes"},
        Refusal{"no_such_file", "--sparse --genotypes none.txt", "", 2, "--genotypes none.txt: no such file"},
        Refusal{"identical_genotypes", "--sparse --genotypes geno.txt --blend 1e-13", twins(), 2,
                "geno.txt: the blended genomic relationship matrix is not positive definite to working precision at "
                "the animal on line 1 (pedigree line 271), whose genomic relationships agree with those of the "
                "animal on line 61 (pedigree line 252) to a correlation of 1"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace gw
