// The contemporary-group file: what prepare writes reads back exactly, and a
// file that does not fit the pedigree file stops the run naming the line.
#include <gtest/gtest.h>

#include <string>

#include "base/fatal.hpp"
#include "io/fixed_file.hpp"
#include "kit/process.hpp"

namespace gw {
namespace {

using testing::TempDir;

// Three pedigree lines; the same text is used for writing and reading, and the count 3 passed to
// read_fixed_file must equal its number of lines.
constexpr std::string_view kPedigree = "1,0,0,1,1\n2,0,0,1,2\n3,1,2,1,1\n";

TEST(FixedFile, ReadsBackWhatIsWritten) {
  TempDir dir;
  // Two group names, one holding a comma and one starting with "=", so the round trip also covers
  // quoting; each of the three pedigree lines gets a group number from 0 up to the count of names.
  const ContemporaryGroups groups{{"H1, spring", "=B2"}, {2, 0, 1}};
  testing::write_file(dir.path() / kFixedFileName, fixed_file_text(groups, kPedigree));
  const std::optional<ContemporaryGroups> back = read_fixed_file(dir.path(), kPedigree, 3);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->names, groups.names);
  EXPECT_EQ(back->of_line, groups.of_line);
  // A folder without the file gives no groups rather than a fault.
  TempDir none;
  EXPECT_FALSE(read_fixed_file(none.path(), kPedigree, 3));
}

TEST(FixedFile, RefusesWhatDoesNotFit) {
  const std::string good = fixed_file_text({{"H1"}, {1, 0, 1}}, kPedigree);
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {fixed_file_text({{"H1"}, {1, 0, 1}}, "1,0,0,1,1\n"), "Pedigree_fixed.csv: it belongs to another"},
      {good.substr(0, good.rfind("line,3")), "it lists 2 lines, but Pedigree&Record.csv has 3"},
      {good + "line,4,1\n", "Pedigree_fixed.csv line 7: expected line 4"},
      {good.substr(0, good.find("line,1,1")) + "line,1,2\n", "line 4: expected line 1 and a group 0 to 1"},
      {"kind,number\n", "line 1: the first line is not the header kind,number,value"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    testing::write_file(dir.path() / kFixedFileName, c.text);
    try {
      read_fixed_file(dir.path(), kPedigree, 3);
      ADD_FAILURE() << c.text;
    } catch (const FatalError& e) {
      EXPECT_NE(e.text().find(c.message), std::string::npos) << e.text();
      // Every refusal must also tell the user to prepare the pedigree again.
      EXPECT_NE(e.text().find("prepare the pedigree again"), std::string::npos) << e.text();
    }
  }
}

}  // namespace
}  // namespace gw
