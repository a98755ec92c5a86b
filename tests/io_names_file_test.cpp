// The names file: names of any text come back exactly, and a file that does
// not belong to the pedigree file or is malformed gives nothing and says why.
#include <gtest/gtest.h>

#include <string>

#include "io/input_file.hpp"
#include "io/names_file.hpp"
#include "io/pedigree_ids.hpp"
#include "kit/process.hpp"

namespace gw {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A two-line pedigree of six fields; its fingerprint is written into the names file and must match
// on reading.
constexpr std::string_view kPedigree = "1,0,0,1,1,1\n2,1,0,1,2,1\n";

TEST(NamesFile, AwkwardNamesComeBackExactly) {
  Names names;
  // Names chosen to strain a CSV round trip: a comma, quotes, a leading =, blanks at both ends, a
  // leading apostrophe and a leading minus.
  names.traits = {"gain", "fat, %", "say \"hi\"", "=SUM(A1)", " blank ends ", "'apostrophe", "-5", "Gewicht (kg)"};
  names.groups = {"Eber", "Sau, jung"};
  const std::string text = names_file_text(names, kPedigree);
  // The file begins with the header, then the fingerprint as row 0, then the traits numbered from
  // 1 in their given order.
  EXPECT_EQ(text.substr(0, text.find("trait,2")),
            "kind,number,name\nfingerprint,0," + pedigree_fingerprint(kPedigree) + "\ntrait,1,gain\n");
  // A name starting with = is written with an apostrophe before it, yet reads back as =SUM(A1);
  // the case of a lone apostrophe below, read as an empty name, shows that the reader drops one
  // leading apostrophe.
  EXPECT_NE(text.find("trait,4,'=SUM(A1)\n"), std::string::npos);
  // Quotes inside a quoted field are doubled.
  EXPECT_NE(text.find("trait,3,\"say \"\"hi\"\"\"\n"), std::string::npos);
  // A comma within a name makes its field quoted.
  EXPECT_NE(text.find("group,2,\"Sau, jung\"\n"), std::string::npos);
  // As a spreadsheet saves it again, with CR LF line ends.
  for (const bool crlf : {false, true}) {
    TempDir dir;
    std::string file;
    // Rewrites each LF as CR LF, so both kinds of line end are read.
    for (const char c : text) file += crlf && c == '\n' ? std::string("\r\n") : std::string(1, c);
    write_file(dir / kNamesFileName, file);
    std::string warning;
    const std::optional<Names> back = read_names_file(dir.path(), kPedigree, warning);
    ASSERT_TRUE(back) << warning;
    EXPECT_EQ(warning, "");
    EXPECT_EQ(back->traits, names.traits) << crlf;
    EXPECT_EQ(back->groups, names.groups) << crlf;
  }
}

TEST(NamesFile, EitherKindMayBeAbsent) {
  Names traits_only;
  traits_only.traits = {"gain"};
  Names groups_only;
  groups_only.groups = {"Eber", "Sau"};
  // Names{} has neither traits nor groups; its file must still read back, with both lists empty.
  for (const Names& names : {traits_only, groups_only, Names{}}) {
    TempDir dir;
    write_file(dir / kNamesFileName, names_file_text(names, kPedigree));
    std::string warning;
    const std::optional<Names> back = read_names_file(dir.path(), kPedigree, warning);
    ASSERT_TRUE(back) << warning;
    EXPECT_EQ(back->traits, names.traits);
    EXPECT_EQ(back->groups, names.groups);
  }
  TempDir none;
  std::string warning;
  // A missing file is no fault: nothing is returned and the warning stays empty.
  EXPECT_FALSE(read_names_file(none.path(), kPedigree, warning));
  EXPECT_EQ(warning, "");
}

// Each file gives nothing, and a warning that names the file (and the line
// where there is one), says what is wrong and to prepare again.
TEST(NamesFile, FilesThatCannotBeUsedSayWhy) {
  // The fingerprint row of kPedigree; a row made from a one-line pedigree instead is refused as
  // belonging to another file.
  const std::string fp = "fingerprint,0," + pedigree_fingerprint(kPedigree) + "\n";
  const std::string head = "kind,number,name\n" + fp;
  // Trait numbers must run 1, 2, 3 without gaps, groups come as exactly two distinct names, a
  // trait name may not repeat, and a quoted field may not run past its line.
  struct Case {
    std::string text, warning;
  } cases[] = {
      {"", "Pedigree_names.csv: the file is empty"},
      {"kind;number;name\n" + fp, "Pedigree_names.csv line 1: the first line is not the header kind,number,name"},
      {"kind,number,name\n", "Pedigree_names.csv: the file has no fingerprint of Pedigree&Record.csv"},
      {"kind,number,name\ntrait,1,gain\n", "Pedigree_names.csv line 2: the file has no fingerprint"},
      {"kind,number,name\n" "fingerprint,0," + pedigree_fingerprint("1,0,0,1,1,1\n") + "\n",
       "Pedigree_names.csv: it belongs to another Pedigree&Record.csv (its fingerprint row says \"fingerprint of "
       "Pedigree&Record.csv (1 line)"},
      {head + "trait,1,gain\ntrait,3,fat\n", "Pedigree_names.csv line 4: the trait number is \"3\", where 2 comes next"},
      {head + "trait,1,gain\nbreed,1,x\n", "Pedigree_names.csv line 4: the kind \"breed\" is neither trait nor group"},
      {head + "trait,1\n", "Pedigree_names.csv line 3: not three fields kind,number,name"},
      {head + "trait,1,\n", "Pedigree_names.csv line 3: the name of trait 1 is empty"},
      {head + "trait,1,'\n", "Pedigree_names.csv line 3: the name of trait 1 is empty"},
      {head + "group,1,Eber\n", "Pedigree_names.csv: it names group 1 but not group 2"},
      {head + "group,1,Eber\ngroup,2,Sau\ngroup,3,x\n",
       "Pedigree_names.csv line 5: a third group row, where there are two groups"},
      {head + "group,1,Eber\ngroup,2,Eber\n", "Pedigree_names.csv: both groups are named \"Eber\""},
      {head + "trait,1,gain\ntrait,2,fat\ntrait,3,gain\n",
       "Pedigree_names.csv: traits 1 and 3 are both named \"gain\""},
      {head + "trait,1,\"gain\n", "Pedigree_names.csv line 3: a quoted field is not closed on its line"},
      {head + "trait,1,\"gain\"x\n", "Pedigree_names.csv line 3: text follows a closing quote"},
      {head + "trait,1,\"a\nb\"\n", "Pedigree_names.csv line 3: a quoted field is not closed on its line"},
      {std::string("kind,number,name\n\x01\n"), "Pedigree_names.csv"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / kNamesFileName, c.text);
    std::string warning;
    EXPECT_FALSE(read_names_file(dir.path(), kPedigree, warning)) << c.text;
    // The warning must start with the expected text, since rfind at position 0 can match only a
    // prefix; the last case requires no more than the file name.
    EXPECT_EQ(warning.rfind(c.warning, 0), 0u) << c.text << "\n" << warning;
    EXPECT_NE(warning.find("prepare the pedigree again"), std::string::npos) << warning;
  }
  TempDir folder;
  // A folder in the file's place cannot be read; the warning still names the file.
  std::filesystem::create_directory(folder / kNamesFileName);
  std::string warning;
  EXPECT_FALSE(read_names_file(folder.path(), kPedigree, warning));
  EXPECT_NE(warning.find(kNamesFileName), std::string::npos) << warning;
}

}  // namespace
}  // namespace gw
