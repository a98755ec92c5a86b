// The result table: a header with the groups' names, a row per trait with
// its name or number, the numbers as the candidate file writes them; and
// which files count as a result table this program wrote.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "io/result_table.hpp"

namespace gw {
namespace {

// Two traits of five values each, in the order of the columns after the trait column; the NaN of
// the second trait shows as an empty field.
const std::vector<TraitWeights> kWeights{{0.1, 2.0 / 3.0, 0.38333333333333336, 0.38333333333333336, 1.5},
                                         {std::numeric_limits<double>::quiet_NaN(), -4e-20, -4e-20, 7, 28}};

TEST(ResultTable, NumbersTheTraitsAndGroupsUnlessNamed) {
  // Without names, traits are numbered from 1 and groups are called "group N". Values get 17
  // significant digits, so 0.1 prints as 0.10000000000000001.
  EXPECT_EQ(result_table_text(kWeights, Names{}),
            "trait,group 1 average,group 2 average,overall average,reference,raw reference\n"
            "1,0.10000000000000001,0.66666666666666663,0.38333333333333336,0.38333333333333336,1.5\n"
            "2,,-3.9999999999999998e-20,-3.9999999999999998e-20,7,28\n");
  Names names;
  // A name starting with '=' gets an apostrophe in front; a name holding a comma is quoted.
  names.traits = {"=gain", "fat, %"};
  // Quotes inside a name are doubled and the whole header field is quoted.
  names.groups = {"Eber", "Sau \"jung\""};
  const std::string named = result_table_text(kWeights, names);
  // Takes the header and first row only: everything up to and including the second line feed.
  EXPECT_EQ(named.substr(0, named.find('\n', named.find('\n') + 1) + 1),
            "trait,Eber average,\"Sau \"\"jung\"\" average\",overall average,reference,raw reference\n"
            "'=gain,0.10000000000000001,0.66666666666666663,0.38333333333333336,0.38333333333333336,1.5\n");
  EXPECT_NE(named.find("\n\"fat, %\",,"), std::string::npos) << named;
  EXPECT_TRUE(is_result_table(named));
  EXPECT_TRUE(is_result_table(result_table_text(kWeights, Names{})));
}

TEST(ResultTable, RecognisesOnlyItsOwnHeader) {
  struct Case {
    std::string start;
    bool ours;
  } cases[] = {
      {"trait,group 1 average,group 2 average,overall average,reference,raw reference\n1,2", true},
      {"trait,Eber average,Sau average,overall average,reference,raw reference\r\n", true},
      {"trait,\"a\nb average\",c average,overall average,reference,raw reference\n", true},
      {"trait,group 1 average,group 2 average,overall average,reference,raw reference", false},
      {"trait,group 1 average,group 2 average,overall average,reference\n", false},
      {"sire,dam,overall average,reference,raw reference\n", false},
      {"", false},
      {" 3.9 4.6 4.2 4.2\n", false},
  };
  // Only the full six-column header, ended by LF or CRLF, counts; a quoted line feed inside a
  // group name does not end it.
  for (const Case& c : cases) EXPECT_EQ(is_result_table(c.start), c.ours) << c.start;
}

}  // namespace
}  // namespace gw
