// The command line's one table of flags: what the parser makes of a command
// line (the typed options it fills, the flags it refuses and the flags a
// flag needs), --help wherever it stands, and the usage text, the installed
// manual page and the user guide listing exactly the flags the parser takes.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/fatal.hpp"
#include "cli/flags.hpp"
#include "kit/process.hpp"

namespace gw {
namespace {

using namespace gw::testing;

// The words "--name" of `text` (a lower-case letter after the two dashes,
// then letters and dashes), each after `before` when that is given; in
// roff, where every dash is written "\-", with `dash` = "\\-".
std::set<std::string> flags_in(const std::string& text, std::string_view before = {}, std::string_view dash = "-") {
  std::set<std::string> found;
  const std::string lead = std::string(before) + std::string(dash) + std::string(dash);
  const auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  for (std::size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
    std::size_t end = at + lead.size();
    if (end >= text.size() || !letter(text[end])) continue;
    std::string flag = "--";
    while (end < text.size()) {
      if (letter(text[end])) {
        flag += text[end++];
      } else if (text.compare(end, dash.size(), dash) == 0 && end + dash.size() < text.size() &&
                 letter(text[end + dash.size()])) {
        flag += '-';
        end += dash.size();
      } else {
        break;
      }
    }
    found.insert(flag);
  }
  return found;
}

std::string text_of(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// `line`'s words, separated by blanks, after the program's name, as main
// gets them.
class Arguments {
 public:
  explicit Arguments(const std::string& line) {
    std::istringstream in(line);
    for (std::string word; in >> word;) words_.push_back(word);
    for (const std::string& w : words_) argv_.push_back(w.c_str());
  }
  int argc() const { return static_cast<int>(argv_.size()); }
  const char* const* argv() const { return argv_.data(); }

 private:
  std::vector<std::string> words_{"gainweights"};
  std::vector<const char*> argv_;
};

CommandLine parsed(const std::string& line) {
  const Arguments args(line);
  return parse_command_line(args.argc(), args.argv());
}

// The problem parse_command_line refuses `line` with; empty when it takes it.
std::string refusal(const std::string& line) {
  try {
    parsed(line);
  } catch (const FatalError& e) {
    EXPECT_EQ(e.exit_code(), 2) << line;
    return e.text();
  }
  return "";
}

TEST(Flags, FillTheTypedOptions) {
  struct Case {
    std::string line;
    std::function<void(const CommandLine&)> expect;
  };
  const Case cases[] = {
      {"", [](const CommandLine& cl) {
         EXPECT_EQ(cl.command, Command::run);
         EXPECT_FALSE(cl.run.sparse || cl.run.distributed_run || cl.run.skip_undetermined || cl.run.bend);
         EXPECT_TRUE(cl.run.candidates_file.empty() && cl.run.plot_file.empty() && cl.run.out_of_core.empty());
         EXPECT_TRUE(cl.run.trait_names.empty());
       }},
      {"--sparse --candidates c.csv --plot=p.png --skip-undetermined --bend --sparse", [](const CommandLine& cl) {
         EXPECT_TRUE(cl.run.sparse && cl.run.skip_undetermined && cl.run.bend);
         EXPECT_FALSE(cl.run.distributed_run);
         EXPECT_EQ(cl.run.candidates_file, "c.csv");
         EXPECT_EQ(cl.run.plot_file, "p.png");
       }},
      {"--ebv e.csv --summary s.csv --select 0.25", [](const CommandLine& cl) {
         EXPECT_EQ(cl.run.ebv_file, "e.csv");
         EXPECT_EQ(cl.run.summary_file, "s.csv");
         EXPECT_EQ(cl.run.select, 0.25);
       }},
      {"--summary s.csv", [](const CommandLine& cl) { EXPECT_EQ(cl.run.select, 0.1) << "the default share"; }},
      {"--trait-names gain,,born_alive --trait-names=gain,,born_alive", [](const CommandLine& cl) {
         EXPECT_EQ(cl.run.trait_names, (std::vector<std::string>{"gain", "", "born_alive"}));
       }},
      {"--candidates - --sparse --distributed --out-of-core ./--ooc", [](const CommandLine& cl) {
         EXPECT_EQ(cl.run.candidates_file, "-");
         EXPECT_TRUE(cl.run.sparse && cl.run.distributed_run);
         EXPECT_EQ(cl.run.out_of_core, "./--ooc");
         EXPECT_EQ(cl.run.distributed, nullptr) << "the program makes the distributed options";
       }},
      {"prepare --force herd.txt --header", [](const CommandLine& cl) {
         EXPECT_EQ(cl.command, Command::prepare);
         EXPECT_TRUE(cl.prepare.header && cl.prepare.force);
         EXPECT_EQ(cl.prepare.file, "herd.txt");
       }},
      {"prepare -- --help", [](const CommandLine& cl) {
         EXPECT_FALSE(cl.help || cl.prepare.header || cl.prepare.force);
         EXPECT_EQ(cl.prepare.file, "--help");
       }},
      {"prepare -", [](const CommandLine& cl) { EXPECT_EQ(cl.prepare.file, "-"); }},
      // --help and --version answer whatever else stands, and nothing else
      // is read.
      {"--bogus --candidates c.csv -h", [](const CommandLine& cl) {
         EXPECT_TRUE(cl.help);
         EXPECT_TRUE(cl.run.candidates_file.empty());
       }},
      {"prepare --version --bogus", [](const CommandLine& cl) {
         EXPECT_TRUE(cl.version && !cl.help);
         EXPECT_TRUE(cl.prepare.file.empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(refusal(c.line), "");
    c.expect(parsed(c.line));
  }
}

// Every refusal in full: the caller adds the usage text. A flag without the
// flag it needs names every flag it needs in the end, and counts only once
// the whole line is read.
TEST(Flags, RefuseWithTheProblemAlone) {
  const std::pair<std::string, std::string> cases[] = {
      {"--distributed", "--distributed runs the sparse path over MPI ranks: give --sparse as well"},
      {"--out-of-core d", "--out-of-core keeps the factor of a distributed run on disk: give --sparse --distributed as well"},
      {"--sparse --out-of-core d", "--out-of-core keeps the factor of a distributed run on disk: give --sparse "
                                   "--distributed as well"},
      {"--out-of-core d --distributed", "--distributed runs the sparse path over MPI ranks: give --sparse as well"},
      {"--out-of-core d --bogus", "unexpected argument '--bogus'"},
      {"--distributed GParameter.csv", "unexpected argument 'GParameter.csv'"},
      {"-", "unexpected argument '-'"},
      {"--header", "unexpected argument '--header'"},
      {"-h=1", "unexpected argument '-h=1'"},
      {"--bend=yes", "--bend takes no value"},
      {"--help=yes", "--help takes no value"},
      {"--trait-names", "--trait-names needs a NAMES name"},
      {"--candidates=", "--candidates needs a FILE name"},
      {"--out-of-core --sparse", "--out-of-core needs a DIR name, not the option '--sparse' (a file whose name starts "
                                 "with -- is written as ./--sparse)"},
      {"--plot a.png --plot=b.png", "--plot is given twice ('a.png' and 'b.png'); name one FILE"},
      {"--select 0.2", "--select sets the share selected in the summary: give --summary as well"},
      {"--summary s.csv --select", "--select needs a number P"},
      {"--summary s.csv --select 0,1", "--select 0,1: not a number; write P as a decimal number with a point, such "
                                       "as 0.1"},
      {"prepare --sparse herd.txt", "prepare: unknown option '--sparse'"},
      {"prepare --force=1 herd.txt", "prepare: --force takes no value"},
      {"prepare", "prepare: name the pedigree FILE to prepare"},
      {"prepare --header --", "prepare: name the pedigree FILE to prepare"},
      {"prepare a.txt -- b.txt", "prepare: more than one FILE ('a.txt' and 'b.txt')"},
  };
  for (const auto& [line, problem] : cases) EXPECT_EQ(refusal(line), problem) << line;
}

// main starts MPI when the line holds --distributed as a word of its own,
// before the line is read: refused lines included, so that only rank 0
// speaks.
TEST(Flags, DistributedIsFoundBeforeTheLineIsRead) {
  const std::pair<std::string, bool> cases[] = {
      {"--sparse --distributed", true},       {"--distributed --bogus", true}, {"--candidates --distributed", true},
      {"--distributed=1", false},             {"--sparse", false},             {"prepare --distributed x", false},
      {"prepare x -- --distributed", false},
  };
  for (const auto& [line, expected] : cases) {
    const Arguments args(line);
    EXPECT_EQ(flag_in_arguments(args.argc(), args.argv(), &RunOptions::distributed_run), expected) << line;
  }
  EXPECT_EQ(flag_name(&RunOptions::out_of_core), "--out-of-core");
}

TEST(Flags, HelpAnywhereAnswersAndTouchesNothing) {
  for (const char* args : {"--sparse --help", "--candidates c.csv --help", "--help --sparse", "prepare --help",
                           "prepare x.csv --force --help", "--sparse --version"}) {
    TempDir tmp;
    const RunResult r = run_in(tmp.path(), args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    EXPECT_EQ(r.err, "") << args;
    EXPECT_NE(r.out.find(std::string(args).ends_with("--version") ? "gainweights " : "Usage: gainweights"),
              std::string::npos)
        << args;
    EXPECT_TRUE(fs::is_empty(tmp.path())) << args;
  }
}

// Each flag of the table, and no other, in the usage text, the manual page
// and the guide's table of the command line.
TEST(Flags, UsageManualPageAndGuideListTheFlagsOfTheTable) {
  std::set<std::string> table;
  for (const Flag& f : flag_table()) table.insert(std::string(f.name));

  std::ostringstream usage;
  write_usage(usage);
  EXPECT_EQ(flags_in(usage.str()), table);

  const std::string page = text_of(GAINWEIGHTS_MANPAGE);
  ASSERT_FALSE(page.empty()) << GAINWEIGHTS_MANPAGE;
  EXPECT_EQ(flags_in(page, "", "\\-"), table);
  std::ostringstream fresh;
  write_man_page(fresh, GAINWEIGHTS_VERSION);
  EXPECT_EQ(page, fresh.str()) << "the installed manual page is not the one the table makes";

  // The first column of the rows of the guide's "Command line" table.
  const std::string guide = text_of(fs::path(GAINWEIGHTS_SOURCE) / "docs" / "user-guide.md");
  const std::size_t from = guide.find("\n## Command line");
  ASSERT_NE(from, std::string::npos) << "docs/user-guide.md has no section \"Command line\"";
  const std::size_t to = guide.find("\n## ", from + 1);
  const std::string section = guide.substr(from, to == std::string::npos ? std::string::npos : to - from);
  EXPECT_EQ(flags_in(section, "\n| `"), table);
}

}  // namespace
}  // namespace gw
