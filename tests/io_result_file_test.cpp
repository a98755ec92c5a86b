// The result file: written whole or not at all.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/result_file.hpp"
#include "kit/commit.hpp"
#include "base/fatal.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own under the temporary directory, named from the random
// seed and the test name, and deletes it afterwards.
class ResultFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("gw_io_result_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run with the same seed and test name, which would
    // otherwise appear in entries().
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads the bytes in binary mode, so line ends are compared exactly as written.
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Names come in the order the directory gives them; a test that expects more than one name sorts
  // them first.
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    return names;
  }
  // Status and text of the error that `action` throws.
  template <class F>
  std::pair<ExitStatus, std::string> error_of(F action) {
    try {
      action();
    } catch (const FatalError& e) {
      // Every failure here must be reported on the diagnostic channel.
      EXPECT_EQ(e.channel(), Channel::diagnostic);
      return {e.status(), e.text()};
    }
    // When nothing is thrown the result is success with an empty text, so a test expecting an
    // error fails its status check.
    return {ExitStatus::success, ""};
  }

  fs::path dir_;
};

TEST_F(ResultFileTest, CommitReplacesALongerFile) {
  // The old file is 1000 characters long, far longer than the new content, so any trailing x would
  // show that the file was overwritten in place instead of replaced.
  std::ofstream(dir_ / "Weighted_value.csv") << std::string(1000, 'x') << "\n";
  // A fixed umask of 022 makes the expected mode rw-r--r-- certain; the old mask is restored after
  // the block.
  const mode_t old_mask = ::umask(022);
  {
    ResultFile file(dir_);
    file.write_line({1.5, -12.25, 0.05, 0});
    file.write_line({1e16, -0.0, 0.5, 2.5e20});
    testing::commit_alone(file);
  }
  ::umask(old_mask);
  // Each value follows a blank and has 16 significant digits: 1.5 and 0.5 appear as plain
  // decimals, while 0.05, 1e16 and 2.5e20 use an E exponent. -0.0 is written without its sign.
  EXPECT_EQ(read(dir_ / "Weighted_value.csv"),
            " 1.500000000000000 -12.25000000000000 5.000000000000000E-02 0.000000000000000E+00\n"
            " 1.000000000000000E+16 0.000000000000000E+00 0.5000000000000000 2.500000000000000E+20\n");
  // The temporary file no longer exists after the commit.
  EXPECT_EQ(entries(), std::vector<std::string>{"Weighted_value.csv"});
  EXPECT_EQ(fs::status(dir_ / "Weighted_value.csv").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(ResultFileTest, NoCommitLeavesTheOldFileAndNoTemporary) {
  std::ofstream(dir_ / "Weighted_value.csv") << "old\n";
  {
    ResultFile file(dir_);
    file.write_line({1, 2, 3, 4});
    // The second entry is the temporary file that receives the lines.
    EXPECT_EQ(entries().size(), 2u);  // the temporary file exists meanwhile
  }
  // Destroying the file without a commit keeps the old content.
  EXPECT_EQ(read(dir_ / "Weighted_value.csv"), "old\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"Weighted_value.csv"});
}

TEST_F(ResultFileTest, FailuresAreResourceErrors) {
  // No such folder, and a file where the folder should be.
  auto [status, text] = error_of([&] { ResultFile file(dir_ / "missing"); });
  EXPECT_EQ(status, ExitStatus::resource);
  // rfind with position 0 tests that the text starts with this prefix.
  EXPECT_EQ(text.rfind("Weighted_value.csv: cannot create a file in folder ", 0), 0u) << text;
  // The system's error text follows the prefix.
  EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;

  std::ofstream(dir_ / "plain") << "x";
  std::tie(status, text) = error_of([&] { ResultFile file(dir_ / "plain"); });
  EXPECT_EQ(status, ExitStatus::resource);
  EXPECT_NE(text.find("Not a directory"), std::string::npos) << text;

  // The rename fails when the result name is taken by a folder that is not
  // empty; the temporary file goes away.
  fs::create_directories(dir_ / "Weighted_value.csv" / "inside");
  // Renaming onto a folder that is not empty fails.
  std::tie(status, text) = error_of([&] {
    ResultFile file(dir_);
    file.write_line({1, 2, 3, 4});
    testing::commit_alone(file);
  });
  EXPECT_EQ(status, ExitStatus::resource);
  EXPECT_EQ(text.rfind("Weighted_value.csv: cannot replace the file: ", 0), 0u) << text;
  std::vector<std::string> names = entries();
  std::sort(names.begin(), names.end());
  // Only the folder and "plain" remain, so the temporary file was removed when the rename failed.
  EXPECT_EQ(names, (std::vector<std::string>{"Weighted_value.csv", "plain"}));
}

}  // namespace
}  // namespace gw
