// The EBV file of --ebv: columns by the traits' names or by position,
// animals by identifier or line number, empty and NA cells, decimal commas
// with semicolons; every fault and the warning on identifiers that are no
// animal.
#include <gtest/gtest.h>

#include <cmath>

#include "base/fatal.hpp"
#include "io/ebv_file.hpp"

namespace gw {
namespace {

// Animal k of the layout is kIds[k] when animals go by identifier; by line number the identifier
// "k+1" names it, so "3" in by_position_and_line is animal 2, and "4" or "0" names no animal of
// three.
const std::vector<std::string> kIds = {"DK-1", "S-7", "B-2"};
// This order is the order of each animal's EBVs: in named_columns_any_order the header gives fat
// before gain, yet S-7's cells 0.5,-2 read back as {-2, 0.5}.
const std::vector<std::string> kTraits = {"gain", "fat"};

// The 2 and 3 match the sizes of kTraits and kIds. An empty span of names makes the reader take
// the EBV columns by position, and an empty span of identifiers makes it take animals by line
// number. The spans view the namespace-level vectors, so they remain valid after this function
// returns.
EbvLayout layout(bool named, bool by_id) {
  return EbvLayout{2, 3, named ? std::span<const std::string>(kTraits) : std::span<const std::string>(),
                   by_id ? std::span<const std::string>(kIds) : std::span<const std::string>()};
}

// A file that must be read without fault, with the EBVs each animal must get and the warning it
// must raise.
struct Good {
  const char* name;
  std::string text;
  bool named, by_id;
  std::vector<std::vector<double>> expected;  // per animal; empty: no EBVs
  std::string warning;                        // a part of it; empty: none
};

// Lets GoogleTest show a failing case by its name rather than by its raw fields.
void PrintTo(const Good& c, std::ostream* os) { *os << c.name; }

class EbvReads : public ::testing::TestWithParam<Good> {};

TEST_P(EbvReads, GivesEveryAnimalsEbvs) {
  const Good& c = GetParam();
  // The file name given here is the one that warnings and diagnostics must name.
  const EbvTable ebv = read_ebv_file("ebv.csv", c.text, layout(c.named, c.by_id));
  // Every animal is checked, also those without a row: of(k) must then give an empty span, as for
  // B-2 in named_columns_any_order, whose NA cell leaves it with no EBVs at all.
  for (int k = 0; k < 3; ++k) {
    const std::span<const double> v = ebv.of(k);
    EXPECT_EQ(std::vector<double>(v.begin(), v.end()), c.expected[static_cast<std::size_t>(k)]) << "animal " << k;
  }
  // An empty expected warning demands that none is given; otherwise the expected text need only
  // occur somewhere within the warning.
  if (c.warning.empty())
    EXPECT_EQ(ebv.warning, "");
  else
    EXPECT_NE(ebv.warning.find(c.warning), std::string::npos) << ebv.warning;
}

// A row is left out when any of its EBV cells is NA or ".", while an empty cell in a column that
// holds no trait does not matter. A semicolon table reads "1,25" as 1.25. Unknown identifiers are
// listed with their lines, ten by name and the rest counted, so x11 becomes "and 1 more". Each
// instance is named after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, EbvReads,
    ::testing::Values(
        Good{"named_columns_any_order", "id,other,fat,gain\nS-7,x,0.5,-2\nB-2,,NA,3\n", true, true,
             {{}, {-2, 0.5}, {}}, ""},
        Good{"by_position_and_line", "animal,a,b\n3,1.5,2e-1\n1,.,4\n", false, false, {{}, {}, {1.5, 0.2}}, ""},
        Good{"semicolons_take_decimal_commas", "id;gain;fat\nDK-1;1,25;-0,5\n", true, true, {{1.25, -0.5}, {}, {}},
             ""},
        Good{"quoted_identifier", "id,gain,fat\n\"B-2\",1,2\n", true, true, {{}, {}, {1, 2}}, ""},
        Good{"unknown_identifiers_warned", "id,gain,fat\nX-1,1,1\nS-7,1,2\nX-2,1,1\n", true, true, {{}, {1, 2}, {}},
             "2 identifiers that name no animal of Pedigree&Record.csv (ignored): \"X-1\" (line 2), \"X-2\" (line 4)"},
        Good{"line_numbers_beyond_the_pedigree", "id,a,b\n4,1,1\n0,1,1\n", false, false, {{}, {}, {}},
             "\"4\" (line 2), \"0\" (line 3); without Pedigree_ids.csv the animals are named by their line number"},
        Good{"eleven_unknown_counted",
             "id,gain,fat\nx1,1,1\nx2,1,1\nx3,1,1\nx4,1,1\nx5,1,1\nx6,1,1\nx7,1,1\nx8,1,1\nx9,1,1\nx10,1,1\nx11,1,1\n",
             true, true, {{}, {}, {}}, "\"x10\" (line 11), and 1 more"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that must stop the run; the diagnostic names the file, the line and, for a cell, its
// column.
struct Bad {
  const char* name;
  std::string text;
  bool named, by_id;
  std::string message;  // a part of the diagnostic
};

void PrintTo(const Bad& c, std::ostream* os) { *os << c.name; }

class EbvFaults : public ::testing::TestWithParam<Bad> {};

// Every fault must surface as a FatalError with the bad_input status; a normal return fails the
// case.
TEST_P(EbvFaults, StopTheRunNamingTheFileAndWhatToWrite) {
  const Bad& c = GetParam();
  try {
    read_ebv_file("ebv.csv", c.text, layout(c.named, c.by_id));
    FAIL() << "no fault found";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.status(), ExitStatus::bad_input);
    // Only a part of the message is required, so a case may check just its key words, as "write
    // 1.5" does for a decimal comma in a tab table.
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EbvFaults,
    ::testing::Values(
        Bad{"empty_file", "", true, true, "ebv.csv: the file holds no header line; write a header"},
        Bad{"named_trait_missing", "id,gain,backfat\nS-7,1,2\n", true, true,
            "ebv.csv line 1: the header (\"id\", \"gain\", \"backfat\") has no column for \"fat\"; name the columns "
            "of the EBVs by the traits' names after the identifier's column (id,gain,fat)"},
        Bad{"too_few_columns", "id,a\n1,2\n", false, false,
            "ebv.csv line 1: the header (\"id\", \"a\") has 2 columns; write the animal's identifier in the first "
            "column and then one column of EBVs per trait (2)"},
        Bad{"not_a_number", "id,gain,fat\nS-7,high,2\n", true, true,
            "ebv.csv line 2, column 2: \"high\" is not a number; write a number with a point as the decimal mark"},
        Bad{"point_with_semicolons", "id;gain;fat\nS-7;1.5;2\n", true, true,
            "ebv.csv line 2, column 2: \"1.5\" has a point as the decimal mark, but the table separates its cells "
            "with semicolons"},
        Bad{"comma_with_tabs", "id\tgain\tfat\nS-7\t1,5\t2\n", true, true, "write 1.5"},
        Bad{"given_twice", "id,gain,fat\nS-7,1,2\nS-7,1,2\n", true, true,
            "ebv.csv line 3: \"S-7\" is given again (first on line 2); give each animal one row"},
        Bad{"no_identifier", "id,gain,fat\n,1,2\n", true, true,
            "ebv.csv line 2: no identifier in the first column"},
        Bad{"beyond_range", "id,gain,fat\nS-7,1e999,2\n", true, true, "beyond the range"},
        Bad{"open_quote", "id,gain,fat\n\"S-7,1,2\n", true, true,
            "ebv.csv line 2, column 1: a quoted field is not closed on its line"},
        Bad{"faults_counted", "id,gain,fat\nS-7,a,b\n", true, true, "2 faults in ebv.csv:\nebv.csv line 2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gw
