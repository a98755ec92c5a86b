// The genotype file of --genotypes: what it reads (identifiers by
// Pedigree_ids.csv or by line, codes as one string or separated, missing
// codes, monomorphic markers dropped) and its faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fatal.hpp"
#include "io/genotype_file.hpp"

namespace gw {
namespace {

// Animal numbers in the results are indexes into this list: A is 0 and D is 3.
const std::vector<std::string> kIds = {"A", "B", "C", "D"};

// The text mixes the layouts: C joins its first two codes and separates the rest, with a tab after
// the identifier; D writes all five codes as one string; B has leading blanks. A comment line, a
// blank line and a CR LF ending are accepted as well.
TEST(GenotypeFile, ReadsBothLayoutsAndDropsMonomorphicMarkers) {
  // Marker 2 is 0 in every animal and marker 4 is 2 wherever it is given
  // (its missing codes go with it); marker 3 keeps its missing code.
  const GenotypeReading r = read_genotype_file("g.txt",
                                               "# comment\n"
                                               "C\t00 0 2 1\r\n"
                                               "\n"
                                               "A 2 0 1 9 1\n"
                                               "D 10952\n"
                                               "  B 1 0 0 2 1\n",
                                               GenotypeLayout{4, kIds});
  const Genotypes& g = r.genotypes;
  EXPECT_EQ(g.animals, (std::vector<int>{2, 0, 3, 1}));
  EXPECT_EQ(g.lines, (std::vector<std::int64_t>{2, 4, 5, 6}));
  // Markers 2 and 4 of the five are dropped: marker 2 is 0 in all four animals, and marker 4 is 2
  // in C and B and missing (9 and 5) in A and D.
  ASSERT_EQ(g.markers, 3);
  const auto m = Genotypes::kMissing;
  // Codes are stored row by row, three per animal, for markers 1, 3 and 5: C 0 0 1, A 2 1 1, D 1
  // missing 2, B 1 0 1. D's 9 at marker 3 is the one missing code left, hence the count 1 in the
  // second note.
  EXPECT_EQ(g.codes, (std::vector<std::uint8_t>{0, 0, 1, 2, 1, 1, 1, m, 2, 1, 0, 1}));
  ASSERT_EQ(r.notes.size(), 2u);
  EXPECT_EQ(r.notes[0],
            "g.txt: 2 markers of 5 are monomorphic (one allele only in every genotyped animal) and left out, since "
            "they add nothing to the genomic relationships; 3 used");
  EXPECT_EQ(r.notes[1], "g.txt: 1 missing code (5 or 9) taken at their marker's mean, 2p, from the animals genotyped "
                        "at it");
}

// Identifiers with blanks, a leading # or quotes come in double quotes.
TEST(GenotypeFile, ReadsQuotedIdentifiers) {
  // "#7" is quoted so its line is not taken for a comment, and the doubled quotes on the third
  // line read back as say "hi".
  const std::vector<std::string> ids = {"DE 0512 001", "#7", "say \"hi\"", "D"};
  const GenotypeReading r = read_genotype_file(
      "g.txt", "\"#7\"\t0120\n\"DE 0512 001\" 0 1 1 2\n\"say \"\"hi\"\"\" 2100\n", GenotypeLayout{4, ids});
  // Animals come in file order: #7 is index 1, DE 0512 001 index 0 and say "hi" index 2; joined
  // and separated codes are read alike.
  EXPECT_EQ(r.genotypes.animals, (std::vector<int>{1, 0, 2}));
}

TEST(GenotypeFile, NamesAnimalsByLineWithoutIdentifiers) {
  // With no identifiers the first field is a pedigree line number counted from 1, so "3" is animal
  // 2. The middle marker is 1 in both animals, which carries both alleles, so nothing is dropped
  // and no note is given.
  const GenotypeReading r = read_genotype_file("g.txt", "3 012\n1 210\n", GenotypeLayout{3, {}});
  EXPECT_EQ(r.genotypes.animals, (std::vector<int>{2, 0}));
  EXPECT_TRUE(r.notes.empty());
}

struct Fault {
  const char* name;
  std::string text;
  std::string message;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class GenotypeFault : public ::testing::TestWithParam<Fault> {};

// The whole message is compared, not just a part of it.
TEST_P(GenotypeFault, IsRefusedWithItsLine) {
  try {
    read_genotype_file("g.txt", GetParam().text, GenotypeLayout{4, kIds});
    FAIL() << "no fault";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.status(), ExitStatus::bad_input);
    EXPECT_EQ(e.text(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GenotypeFault,
    ::testing::Values(
        Fault{"bad_code", "A 0120\nB 01x0\n",
              "g.txt line 2: marker 3 is \"x\"; write 0, 1 or 2 copies of the counted allele, or 5 or 9 for a "
              "missing code"},
        Fault{"other_length", "A 0120\nB 012\n",
              "g.txt line 2: 3 markers, but line 1 has 4; give every animal the same markers in the same order"},
        Fault{"unknown_animal", "A 0120\nE 0120\n",
              "g.txt line 2: \"E\" is no animal of Pedigree&Record.csv; correct the identifier, or add the animal to "
              "the pedigree and prepare again"},
        Fault{"twice", "A 0120\nB 0101\nA 0120\n",
              "g.txt line 3: \"A\" is genotyped again (first on line 1); keep one line per animal"},
        Fault{"no_codes", "A\n", "g.txt line 1: no genotype codes after the identifier \"A\"; write the animal's "
                                 "codes after a blank or a tab"},
        Fault{"open_quote", "\"A 0120\n",
              "g.txt line 1: the identifier's double quote is not closed before a blank; write it as \"ID\", with a "
              "quote within it doubled"},
        Fault{"empty", "# nothing\n\n",
              "g.txt: no genotyped animal; write one line per animal: its identifier, then its codes"},
        Fault{"all_monomorphic", "A 02\nB 02\n",
              "g.txt: every one of the 2 markers is monomorphic (one allele only in every genotyped animal), so the "
              "genotypes tell nothing about relationships; give markers that vary among the animals"},
        Fault{"several", "A 0120\nE 0120\nB 01\n",
              "2 faults in g.txt:\n"
              "g.txt line 2: \"E\" is no animal of Pedigree&Record.csv; correct the identifier, or add the animal to "
              "the pedigree and prepare again\n"
              "g.txt line 3: 2 markers, but line 1 has 4; give every animal the same markers in the same order"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace gw
