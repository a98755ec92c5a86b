// The run's picture (--plot, --plot-size, --plot-dpi) and the traits' names
// (--trait-names): every format is written with the result, on either path,
// at the size asked for; a name the picture cannot have, a size or a
// resolution it cannot take, a folder that cannot be written and a wrong
// list of names are refused before anything is computed, and every file
// stays as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kit/process.hpp"

namespace gw {
namespace {

using namespace gw::testing;

const fs::path kHerd = fs::path(GAINWEIGHTS_EXAMPLES) / "herd";

void copy_herd(const fs::path& to) {
  for (const char* name : {"GParameter.csv", "Pedigree&Record.csv"}) fs::copy_file(kHerd / name, to / name);
}

// A first run without a picture gives the reference result. Each later run must write its picture,
// print no diagnostic and leave that result as it was. All runs share one folder, so files from
// earlier runs stay beside the later ones.
TEST(PlotFile, EachFormatIsWrittenWithTheResultOnEitherPath) {
  TempDir tmp;
  copy_herd(tmp.path());
  ASSERT_EQ(run_in(tmp.path()).status, 0);
  const std::string result = read_file(tmp / "Weighted_value.csv");
  struct {
    const char* args;
    const char* file;
    // The first bytes each format must begin with. The PDF case has an upper-case ending and still
    // succeeds, so the ending's letter case does not matter.
    std::string magic;
  } cases[] = {{"--plot herd.png", "herd.png", "\x89PNG\r\n"},
               {"--sparse --plot herd.svg", "herd.svg", "<?xml"},
               {"--plot herd.PDF --candidates c.csv", "herd.PDF", "%PDF-"}};
  for (const auto& c : cases) {
    const RunResult r = run_in(tmp.path(), c.args);
    ASSERT_EQ(r.status, 0) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err, "") << c.args;
    EXPECT_EQ(read_file(tmp / c.file).substr(0, c.magic.size()), c.magic) << c.args;
    // Only the runs without --sparse must reproduce the reference result byte for byte; the
    // --sparse run is checked for its picture alone.
    if (!std::string(c.args).starts_with("--sparse")) {
      EXPECT_EQ(read_file(tmp / "Weighted_value.csv"), result);
    }
  }
  // Beyond its XML declaration, the SVG file must also hold an svg element.
  EXPECT_NE(read_file(tmp / "herd.svg").find("<svg"), std::string::npos);
}

// --plot-size and --plot-dpi give a PNG picture its pixels: WxH in pixels,
// or in a unit at the resolution (300 dpi unless given); by default 16 cm
// wide at 300 dpi.
TEST(PlotFile, SizeAndResolutionGiveThePixels) {
  TempDir tmp;
  copy_herd(tmp.path());
  struct {
    const char* args;
    // The expected pixels come from centimetres or inches at the resolution, rounded. For example,
    // 16 cm at 300 dpi is 16 / 2.54 * 300 = 1889.8, so 1890; at 96 dpi it is 604.7, so 605;
    // 16x10cm at 150 dpi gives 944.9 x 590.6, so 945 x 591.
    unsigned width, height;  // 0: not checked
  } cases[] = {{"--plot p.png", 1890, 0},
               {"--plot p.png --plot-dpi 96", 605, 0},
               {"--plot p.png --plot-size 1200x900", 1200, 900},
               {"--plot p.png --plot-size 16x10cm --plot-dpi 150", 945, 591},
               {"--plot=p.png --plot-size=6x4in --plot-dpi=100", 600, 400}};
  for (const auto& c : cases) {
    const RunResult r = run_in(tmp.path(), c.args);
    ASSERT_EQ(r.status, 0) << c.args << "\n" << r.err;
    const std::string png = read_file(tmp / "p.png");
    // In a PNG file, the 8-byte signature is followed by the IHDR chunk's length and type. The
    // width stands at bytes 16 to 19 and the height at bytes 20 to 23, so the file must be longer
    // than 24 bytes for both reads to stay inside it.
    ASSERT_GT(png.size(), 24u);
    // Reads four bytes from offset `at` as a big-endian unsigned number.
    const auto be32 = [&](std::size_t at) {
      unsigned v = 0;
      for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(png[at + k]);
      return v;
    };
    EXPECT_EQ(be32(16), c.width) << c.args;
    EXPECT_TRUE(c.height == 0 || be32(20) == c.height) << c.args << ": " << be32(20);
  }
}

// `status` is the exit status expected. `message` must open the standard error text, right after
// the program's "gainweights: " prefix.
struct Refusal {
  const char* name;
  std::string args;
  int status;
  std::string message;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RefusedPlot : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedPlot, BeforeAnythingIsComputed) {
  const Refusal& c = GetParam();
  TempDir tmp;
  copy_herd(tmp.path());
  write_file(tmp / "Weighted_value.csv", "earlier\n");
  // Every case gets a read-only folder `ro`, which the unwritable_folder case aims at. Every case
  // also gets a folder named folder.png, which the a_folder case aims at.
  fs::create_directory(tmp / "ro");
  fs::create_directory(tmp / "folder.png");
  ::chmod((tmp / "ro").c_str(), 0555);
  const bool root = ::geteuid() == 0;
  // Permission bits do not stop root from writing, so the refusal this case expects cannot happen
  // when the test runs as root.
  if (root && std::string(c.name) == "unwritable_folder") GTEST_SKIP() << "root writes into any folder";
  const RunResult r = run_in(tmp.path(), c.args);
  ::chmod((tmp / "ro").c_str(), 0755);
  EXPECT_EQ(r.status, c.status) << r.err;
  // Comparing with 0 requires the message to stand at the very start of standard error, not just
  // somewhere in it.
  EXPECT_EQ(r.err.find("gainweights: " + c.message), 0u) << r.err;
  // The animal count is printed only once the computation is under way; its absence shows the
  // refusal came before.
  EXPECT_EQ(r.out.find("No. of animals"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(tmp / "Weighted_value.csv"), "earlier\n");
  EXPECT_TRUE(fs::is_empty(tmp / "ro"));
  EXPECT_FALSE(fs::exists(tmp / "c.csv"));
}

// Only the unwritable folder ends with status 3; every other refusal ends with status 2. In
// size_too_small, 1.5 in is 1.5 * 2.54 = 3.81 cm and 3 in is 7.62 cm, shown as 3.8 x 7.6 and below
// the 5 cm minimum. The herd example's parameter file has three traits, so two names are too few.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPlot,
    ::testing::Values(
        Refusal{"another_format", "--plot herd.jpg", 2,
                "--plot herd.jpg: the picture's name must end in .png, .svg or .pdf, the format to draw"},
        Refusal{"no_ending", "--plot herd", 2, "--plot herd: the picture's name must end in .png"},
        Refusal{"standard_output", "--plot -", 2, "--plot -: the picture's name must end in .png"},
        Refusal{"the_candidate_file", "--candidates c.png --plot c.png", 2,
                "--plot c.png: that is c.png, which the run writes as well; name another file"},
        Refusal{"a_folder", "--plot folder.png --candidates c.csv", 2, "--plot folder.png"},
        Refusal{"unwritable_folder", "--plot ro/p.png", 3, "--plot ro/p.png"},
        Refusal{"size_not_a_size", "--plot p.png --plot-size 800", 2,
                "--plot-size 800: not a size; write the width and height as WxH, in pixels for a .png picture"},
        Refusal{"size_too_small", "--plot p.pdf --plot-size 1.5x3in", 2,
                "--plot-size 1.5x3in: that is 3.8 x 7.6 cm, too small for the panels; give at least 5x5cm"},
        Refusal{"dpi_out_of_range", "--plot p.png --plot-dpi 5000", 2,
                "--plot-dpi 5000: give the pixels per inch as a number from 30 to 1200"},
        Refusal{"dpi_for_svg", "--plot p.svg --plot-dpi 300", 2,
                "--plot-dpi 300: the resolution is for a .png picture"},
        Refusal{"size_without_plot", "--plot-size 16x10cm", 2,
                "--plot-size sets the picture's size: give --plot as well"},
        Refusal{"too_few_names", "--trait-names gain,backfat", 2,
                "--trait-names: 2 names given, but GParameter.csv has 3 traits (one a line); give one name per "
                "trait, separated by commas"},
        Refusal{"an_empty_name", "--trait-names gain,,born_alive", 2,
                "--trait-names: the name of trait 2 is empty; give every trait a name"},
        Refusal{"a_name_twice", "--trait-names gain,gain,born_alive", 2,
                "--trait-names: traits 1 and 2 are both \"gain\"; give every trait its own name"}),
    [](const auto& info) { return std::string(info.param.name); });

// The names stand in the candidate file's headers in place of the numbers.
TEST(TraitNames, NameTheCandidateFilesColumns) {
  TempDir tmp;
  copy_herd(tmp.path());
  const RunResult r = run_in(tmp.path(), "--trait-names gain,backfat,born_alive --candidates c.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_file(tmp / "c.csv");
  // Each trait's name replaces its number as the suffix of the w_, rel_ and response_ columns, in
  // the order of the parameter file's lines.
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "line,id,group,w_gain,w_backfat,w_born_alive,rel_gain,rel_backfat,rel_born_alive,sd_index,undetermined,"
            "response_gain,response_backfat,response_born_alive,source_line");
}

}  // namespace
}  // namespace gw
