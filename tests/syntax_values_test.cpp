// The values of the input files counted as a read counts them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/values.hpp"

namespace gw {
namespace {

TEST(LineValues, CountsEmptyValuesRepeatsAndTheSlash) {
  struct Row {
    std::string line;
    std::int64_t count;
    bool slash;
  };
  const Row rows[] = {
      {"5 10 3 3*0", 6, false},
      {"1,,3", 3, false},
      {" , ,3", 3, false},
      {"1,2,", 2, false},
      {"1,2,\r", 2, false},
      {"3*,7", 4, false},
      {"1,2/3 4", 2, true},
      {"/", 0, true},
      {"", 0, false},
      {"2147483647*1.5", 2147483647, false},
      {"99999999999999999999999*-2", std::int64_t{1} << 31, false},
      {"0*5 *5 +2*5 2** x*2", 0 + 1 + 1 + 2 + 1, false},
  };
  for (const Row& r : rows) {
    const LineValues v = line_values(r.line);
    EXPECT_EQ(v.count, r.count) << '"' << r.line << '"';
    EXPECT_EQ(v.slash, r.slash) << '"' << r.line << '"';
  }
}

// What a read leaves on its line is counted from right after a value, where
// a comma only separates.
TEST(LineValues, CountsTheRestOfALineAfterAValue) {
  EXPECT_EQ(count_values(",9", TokenStart::after_token).count, 1);
  EXPECT_EQ(count_values(",9", TokenStart::line).count, 2);
  EXPECT_EQ(count_values(",,2*9 / 5", TokenStart::after_token).count, 3);
}

}  // namespace
}  // namespace gw
