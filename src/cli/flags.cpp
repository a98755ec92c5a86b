/*
 * Holds the command line's flag table and everything driven from it: parsing, the usage text, the
 * man page and a rebuilt prepare command. Each row ties a flag's name and value placeholder to a
 * member pointer of RunOptions, PrepareOptions or CommandLine, which store sets through
 * std::visit, together with the flag it needs and an alias. A consteval check stops the build when
 * the table does not hold together. parse_command_line takes the command from the first argument
 * and answers --help or --version wherever they stand. Otherwise Reading walks the arguments, then
 * checks the needed flags and, for prepare, its single FILE.
 */
#include "cli/flags.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/fatal.hpp"

namespace gw {

namespace {

// One row per flag, in the order in which the usage text, the man page and the synopses list them
// and check_needs and prepare_command_line visit them. An empty placeholder marks a switch, whose
// field must be a bool; the optional pair after the help names the flag this one needs and the
// words that say why.
constexpr Flag kFlags[] = {
    {"--sparse", "", &RunOptions::sparse,
     "compute each candidate's system from the sparse mixed-model equations (a sparse Cholesky factor and its "
     "selected inverse) instead of the dense inverse of the record covariance matrix. For large populations: "
     "memory and time grow with the factor's size, not with the square and cube of animals x traits. The results "
     "agree with the default path to rounding (1e-9 relative or better; where a candidate's system is too "
     "ill-conditioned for that, both paths name it in a warning), not bit for bit, and are the same from "
     "run to run for a given number of threads (OMP_NUM_THREADS). The default path gives the same bits for any "
     "number of threads."},
    {"--distributed", "", &RunOptions::distributed_run,
     "with --sparse: factorise the mixed-model equations with MUMPS over the MPI ranks the program is started on "
     "(mpirun -np N gainweights --sparse --distributed, on one machine or several with a host file); rank 0 reads "
     "and writes every file, the others only compute. Without mpirun it runs as one rank. The results agree with "
     "--sparse to rounding and are the same from run to run for a given number of ranks and threads.",
     {"--sparse", "runs the sparse path over MPI ranks"}},
    {"--out-of-core", "DIR", &RunOptions::out_of_core,
     "with --distributed: every rank keeps its part of the factor in files in DIR (an existing folder, the same "
     "path on every host) instead of memory.",
     {"--distributed", "keeps the factor of a distributed run on disk"}},
    {"--split-fronts", "", &RunOptions::split_fronts,
     "with --distributed: let MUMPS split its largest fronts over several ranks and factorise the root of the "
     "elimination tree over all ranks as a ScaLAPACK grid, so that the memory of the largest rank falls as ranks "
     "are added. The results still agree with --sparse to rounding (1e-9 relative or better), but the sums over "
     "ranks then depend on the order in which messages arrive, so that they may differ in their last bits from "
     "run to run. Without it every front stays whole on one rank and the run is reproducible.",
     {"--distributed", "splits the fronts of a distributed run over its ranks"}},
    {"--genotypes", "FILE", &RunOptions::genotypes_file,
     "a single-step evaluation: read the genotypes of some animals from FILE, one line per animal: its identifier "
     "(as Pedigree_ids.csv names it, else its line number in Pedigree&Record.csv), blanks or a tab, then its code "
     "at every marker, 0, 1 or 2 (5 or 9 missing), as one string or separated by blanks. The genotyped animals' "
     "relationships become genomic ones (VanRaden's first method, blended with the pedigree's by --blend), and "
     "every other animal's follow through the pedigree (H); a candidate's reliabilities are then relative to "
     "G0 H(c, c). Monomorphic markers are left out and missing codes taken at their marker's mean, each "
     "said in a note; an identifier that is no animal, an animal given twice or lines of different lengths are "
     "refused (exit status 2).",
     {"--sparse", "adds genomic relationships to the mixed-model equations"}},
    {"--blend", "ALPHA", &RunOptions::blend,
     "with --genotypes: the share of pedigree relationships in the genotyped animals' relationships, "
     "Gw = (1 - ALPHA) G + ALPHA A22, above 0 and at most 1 (default 0.05); it keeps Gw positive definite when "
     "animals have identical genotypes.",
     {"--genotypes", "sets the share of pedigree relationships"}},
    {"--candidates", "FILE", &RunOptions::candidates_file,
     "also write FILE (CSV): for every candidate its line, its identifier (from Pedigree_ids.csv when that file "
     "belongs to the pedigree, else field 1), its group (its name from Pedigree_names.csv), its weights w_1 ... (17 significant digits), the "
     "reliability of each of its predicted breeding values rel_1 ..., the standard deviation of its index, "
     "sd_index, why its weights are not determined where they are not, the expected response of each trait per "
     "unit of selection intensity on its index, response_1 ... (K0 / sd_index), and its line in the file given to "
     "prepare, source_line (from Pedigree_ids.csv). Written only after a complete run, together with the result "
     "file; never over an input file, the result file, the result table or anything but a regular file. FILE - writes the list to "
     "standard output (the console report then goes to standard error)."},
    {"--ebv", "FILE", &RunOptions::ebv_file,
     "read the animals' EBVs from FILE, a delimited file with a header: the identifier in the first column (as "
     "Pedigree_ids.csv names the animals, else the line number in Pedigree&Record.csv), then one column per trait, "
     "named by the traits' names where they are named, else in the order of GParameter.csv; an empty cell or NA is "
     "no EBV. The candidate file gains the columns index (the EBVs weighted with the group's average weights), rank "
     "(within the group, 1 the highest) and index_own (with the candidate's own weights); the summary the "
     "candidates selected and the means of their EBVs. Needs --candidates or --summary."},
    {"--summary", "FILE", &RunOptions::summary_file,
     "also write FILE (CSV): per group and for all candidates the number of candidates, the mean reliabilities, the "
     "standard deviation of the group's index, the selection intensity and the expected response of each trait's "
     "breeding value when the top share (--select) of the group is selected on the group's index. Written with the "
     "result file, like the candidate file."},
    {"--select", "P", &RunOptions::select,
     "the share of each group's candidates selected in the summary, above 0 and below 1 (default 0.1).",
     {"--summary", "sets the share selected in the summary"}},
    {"--trait-names", "NAMES", &RunOptions::trait_names,
     "name the traits in the candidate file's columns, the result table and the picture's panels, in place of the "
     "names of Pedigree_names.csv: one name per line of GParameter.csv, separated by commas (gain,backfat,born_alive "
     "gives w_gain, rel_gain, response_gain, ...)."},
    {"--plot", "FILE", &RunOptions::plot_file,
     "also draw FILE, a picture ending in .png, .svg or .pdf: one panel per trait with each candidate's weight "
     "against the reliability of its predicted breeding value, coloured by group, the two group averages and the "
     "reference weight as lines named at their ends, and the candidates farthest from their group's average "
     "labelled by identifier; and a panel of bars with the group, overall and reference weights of every trait. "
     "An SVG picture keeps its texts as text. Written with the result file, like the candidate file."},
    {"--plot-size", "WxH", &RunOptions::plot_size,
     "the picture's width and height: in pixels for a .png picture and in points for .svg and .pdf (800x600), or "
     "with a unit, cm, mm, in or pt (16x10cm). From 5 cm to 100 inches a side, a PNG picture at most 10000 "
     "pixels a side. Without it the picture is 16 cm wide and 7 cm high for every row of panels below the legend.",
     {"--plot", "sets the picture's size"}},
    {"--plot-dpi", "N", &RunOptions::plot_dpi,
     "the resolution of a .png picture in pixels per inch, from 30 to 1200 (default 300, for print; 96 for a "
     "screen). Texts and lines keep their size in points, so that a higher resolution draws them finer; the PNG "
     "file says its resolution, so that a report places it at its size.",
     {"--plot", "sets the resolution of the picture"}},
    {"--skip-undetermined", "", &RunOptions::skip_undetermined,
     "leave candidates whose weights are not determined (the records tell nothing about some trait of theirs "
     "beyond what they tell about the others) out of the group averages, with a warning that lists them, instead "
     "of stopping; in the candidate file they have no weights and a column that says why."},
    {"--bend", "", &RunOptions::bend,
     "bend a genetic or residual covariance matrix of GParameter.csv that is not positive definite (a "
     "correlation beyond 1, or correlations that cannot hold together, as estimates from separate bivariate "
     "analyses often are) to the nearest positive definite one: on the correlation scale, variances kept, "
     "eigenvalues at least 0.001 (alternating projections). Every changed covariance is named in a warning with "
     "its old and new value. Without --bend such parameters are refused."},
    {"--header", "", &PrepareOptions::header,
     "take the first line of FILE as its header, whatever it holds (without --header, a first line whose fields "
     "after the third are words where the next line has whole numbers is taken as the header, and so is one that "
     "holds every name --columns gives)."},
    {"--force", "", &PrepareOptions::force,
     "replace existing Pedigree&Record.csv, Pedigree_ids.csv and Pedigree_names.csv (and GParameter.csv with "
     "--parameters)."},
    {"--columns", "KEY=COL,...", &PrepareOptions::columns,
     "the columns of FILE that hold the fields: id, sire, dam and candidate, group (optional: without it every "
     "animal is in group 1) and trait once per record flag in trait order (trait=gain,trait=backfat); COL is a name "
     "of the header line or a 1-based column number. Other columns are ignored. With a header, the trait columns' "
     "names are the traits' names."},
    {"--unknown", "CODE,...", &PrepareOptions::unknown_codes,
     "more codes for an unknown parent, besides 0, NA, ., * and an empty field."},
    {"--groups", "NAME1,NAME2", &PrepareOptions::group_names,
     "the group column holds NAME1 for group 1 and NAME2 for group 2 (written as 1 and 2); any other value is a "
     "fault. A parent added without a line of its own is in group 2."},
    {"--records", "TABLE", &PrepareOptions::records,
     "take the records from TABLE, a phenotype table with a header: the animal's identifier in the first column, "
     "then one column per trait named by its header cell; a number is a record, an empty cell, NA or . none; an "
     "animal without a row has none. FILE then holds no record flags, and the traits' names are kept for the run "
     "(Pedigree_names.csv). An identifier that is not in FILE is a fault."},
    {"--fixed", "COLUMN", &PrepareOptions::fixed,
     "the column COLUMN (by its header name) of the --records table holds each animal's contemporary group "
     "(herd-year-season, batch), the same for all its records; it is not a trait. An animal with records needs "
     "one. Written as Pedigree_fixed.csv; --sparse fits the groups as fixed effects, the default path refuses them. "
     "A later prepare without --fixed removes the file."},
    {"--parameters", "TABLE", &PrepareOptions::parameters,
     "write GParameter.csv from TABLE, a parameter table with the traits by name (targets, phenotypic variances, "
     "genetic and residual covariances or heritabilities and correlations). Its order of the traits is the "
     "run's (--records then takes its columns by these names); with trait columns named by --columns, theirs. "
     "An existing GParameter.csv is replaced only with --force."},
    {"--help", "", &CommandLine::help, "show this text and stop (anywhere on the command line).", {}, "-h"},
    {"--version", "", &CommandLine::version, "show the program's version and stop."},
};

// Shared by write_usage, which rewraps it word by word, and write_man_page, which escapes it for
// roff; it leads both descriptions.
constexpr std::string_view kRunText =
    "Run in a folder that holds GParameter.csv (one line per trait: target value, phenotypic variance, one row "
    "of the genetic/residual covariance table) and Pedigree&Record.csv (one line per animal: identifier, parents "
    "by line position, candidate flag, group flag, one record flag per trait). Computes the index weights of every "
    "candidate, their averages in the two groups and overall, and a reference weight vector, and writes them to "
    "Weighted_value.csv, one line per trait, and to Weighted_table.csv, a table with a header, the names of the "
    "traits and groups (from Pedigree_names.csv, which prepare keeps) and the reference weights before scaling. "
    "A missing input file is refused (exit status 2); nothing is created.";

// Printed between the run's flags and prepare's flags, in the usage text and in the man page's
// PREPARE section.
constexpr std::string_view kPrepareText =
    "prepare writes Pedigree&Record.csv and Pedigree_ids.csv in the current folder from FILE, a pedigree with "
    "text identifiers in any order: one line per animal with its identifier, sire, dam, then candidate flag, "
    "group flag and one record flag per trait, or the columns --columns names (separated by semicolons, tabs, "
    "commas or blanks, as the first line shows; fields in double quotes as spreadsheets write them; 0, NA, ., * or "
    "an empty field for an unknown parent; lines starting with # and blank lines skipped). Parents without a "
    "line are added as founders; every parent comes before its offspring. Every fault is listed and nothing is "
    "written while there is one.";

// write_usage prefixes "Exit status: " and wraps it; the man page gives it a section of its own.
constexpr std::string_view kExitText =
    "0 success; 1 no result can be computed (singular matrix, no records, a trait without records, no "
    "candidate, candidates whose weights are not determined, iteration limit, a candidate system that "
    "overflows, matrix not positive definite); 2 bad input or usage (parameters that describe no population, "
    "an output that would replace an input or a file the program did not write); 3 out of memory, a file that "
    "cannot be written (a full disk, a file size limit) or a standard output that takes nothing. A signal that "
    "ends the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE and the others whose default is to end it) "
    "removes the temporary files and ends it by that signal (status 128 + the signal in a shell); the files "
    "written before stay as they were.";

constexpr std::string_view kEnvironmentText =
    "OMP_NUM_THREADS sets the number of threads. GAINWEIGHTS_KERNELS=portable|sse2|avx2|avx512|neon forces a set "
    "of fast kernels (for tests and measurements; every set gives the same bits).";

// `text` in lines of at most `width` columns, each after `indent`.
std::string wrapped(std::string_view text, std::size_t indent, std::size_t width, std::size_t first_column = 0) {
  // The first line starts at first_column, where a caller's text already ends, so it is padded
  // only up to indent: with first_column 12 and indent 13 it gets one space, and column counts
  // from 13.
  std::string out, line(first_column < indent ? indent - first_column : 0, ' ');
  std::size_t column = std::max(first_column, indent);
  bool empty = true;
  std::istringstream words{std::string(text)};
  for (std::string word; words >> word;) {
    // A word that would pass `width` starts a new line, but never on an empty line, so a word
    // longer than the width stands alone on a line instead of being cut.
    if (!empty && column + 1 + word.size() > width) {
      out += line + "\n";
      line = std::string(indent, ' ');
      column = indent;
      empty = true;
    }
    if (!empty) {
      line += ' ';
      ++column;
    }
    line += word;
    column += word.size();
    empty = false;
  }
  // The last line always ends in a newline; empty text gives the padding alone.
  return out + line + "\n";
}

// `lead` and the bracketed flags of `scope`, then `tail`, in lines of at most
// `width` columns; a flag and its value stay on one line, and continuation
// lines start under the first flag.
std::string synopsis_lines(Flag::Scope scope, std::string_view lead, std::string_view tail, std::size_t width) {
  // One bracketed item per flag of the scope, such as "[--select P]", so that a flag and its value
  // are never broken apart.
  std::vector<std::string> items;
  for (const Flag& f : kFlags) {
    if (f.scope() != scope) continue;
    std::string item = "[";
    item.append(f.name);
    if (!f.value.empty()) item.append(" ").append(f.value);
    items.push_back(item.append("]"));
  }
  if (!tail.empty()) items.emplace_back(tail);
  std::string out, line(lead);
  for (const std::string& item : items) {
    // A new line starts only once an item follows lead, so the first item stays on lead's line
    // even when too wide; continuation lines are padded to lead's length and then get the same
    // single space, which puts them under the first flag.
    if (line.size() > lead.size() && line.size() + 1 + item.size() > width) {
      out.append(line).append("\n");
      line.assign(lead.size(), ' ');
    }
    line.append(" ").append(item);
  }
  return out.append(line).append("\n");
}

// The roff text of `text`, with its leading dots and backslashes escaped.
std::string roff(std::string_view text) {
  std::string s;
  // Backslashes become \e and every hyphen becomes \-, the minus sign, so that flag names print
  // with minus signs.
  for (const char c : text) {
    if (c == '\\') s += "\\e";
    else if (c == '-') s += "\\-";
    else s += c;
  }
  // A text starting with . or ' would be read as a roff request; \& in front makes it plain text.
  if (!s.empty() && (s[0] == '.' || s[0] == '\'')) s = "\\&" + s;
  return s;
}

// The row of the flag `name`; null when there is none.
constexpr const Flag* row_of(std::string_view name) {
  // constexpr so that table_holds_together can follow needs chains at compile time; the first row
  // with the name is returned, names being distinct by that same check.
  for (const Flag& f : kFlags)
    if (f.name == name) return &f;
  return nullptr;
}

// Whether `field` is a switch's: a bool that the flag sets.
constexpr bool sets_a_switch(const FlagField& field) {
  // The field is a variant of member pointers; the lambda deduces the member's type T and its
  // class, and T alone tells whether the flag is a switch.
  return std::visit([]<class T, class Options>(T Options::*) { return std::is_same_v<T, bool>; }, field);
}

// Whether the table holds together: distinct names and fields, a value's
// placeholder exactly for the flags whose field takes a value, and every
// flag that a flag needs a flag of the same command, not needed in a loop.
consteval bool table_holds_together() {
  for (std::size_t i = 0; i < std::size(kFlags); ++i) {
    const Flag& f = kFlags[i];
    // An empty placeholder must go with a bool field, and a placeholder with any other field type.
    if (f.value.empty() != sets_a_switch(f.field)) return false;
    // Each row is compared only with the rows before it, so every pair of names and every pair of
    // fields is checked once.
    for (std::size_t j = 0; j < i; ++j)
      if (kFlags[j].name == f.name || kFlags[j].field == f.field) return false;
    // Follows the chain of needed flags from f: each must exist and share f's scope, and a chain
    // longer than the table can only be a loop, such as two flags needing each other.
    std::size_t depth = 0;
    for (const Flag* g = &f; !g->needs.flag.empty(); g = row_of(g->needs.flag))
      if (!row_of(g->needs.flag) || row_of(g->needs.flag)->scope() != f.scope() || ++depth > std::size(kFlags))
        return false;
  }
  return true;
}

// A table that breaks these rules stops the build instead of failing at run time.
static_assert(table_holds_together(),
              "every flag has its own name and field, a value's placeholder when its field takes a value, and "
              "needs only flags of its command");

// Every usage problem ends the parse at once with exit status 2; no later argument is looked at.
[[noreturn]] void usage_fault(const std::string& problem) { throw FatalError::diagnostic(problem, ExitStatus::bad_input); }

bool in_scope(const Flag& flag, Command command) {
  // A flag of both commands is always in scope; otherwise a run flag is in scope only for run and
  // any other only for prepare, because the two sides of == agree exactly then.
  return flag.scope() == Flag::Scope::both || (flag.scope() == Flag::Scope::run) == (command == Command::run);
}

// The row of the flag `name` among those of `command`; null when there is
// none.
const Flag* flag_of(std::string_view name, Command command) {
  // A name that exists but belongs to the other command gives null, the same as a name not in the
  // table, so the caller reports both alike.
  const Flag* flag = row_of(name);
  return flag && in_scope(*flag, command) ? flag : nullptr;
}

// The part of `cl` that holds the fields of class Options.
template <class Options>
Options& part(CommandLine& cl) {
  // Member pointers of CommandLine itself (help, version) fall through to cl, so that store sets
  // them with the same code.
  if constexpr (std::is_same_v<Options, RunOptions>) return cl.run;
  else if constexpr (std::is_same_v<Options, PrepareOptions>) return cl.prepare;
  else return cl;
}

// `names` split at its commas: "a,,b" gives "a", "" and "b".
std::vector<std::string> split_names(std::string_view names) {
  std::vector<std::string> split;
  // With no comma the loop runs once and the whole string, even an empty one, is the only name;
  // prepare_command_line joins such lists back with commas.
  for (std::size_t from = 0;;) {
    const std::size_t comma = names.find(',', from);
    split.emplace_back(names.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    if (comma == std::string_view::npos) return split;
    from = comma + 1;
  }
}

// The number `value` of `flag` (a point as the decimal mark).
double number_value(const Flag& flag, const std::string& value) {
  double x = 0;
  // from_chars ignores the locale, so only a point is a decimal mark; the whole value must be
  // read, so "0,1" stops at the comma and is refused, and "inf" or "nan" parse but fail the
  // finiteness test. Ranges, such as --select's, are not checked here.
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), x);
  if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(x))
    usage_fault(std::string(flag.name) + " " + value + ": not a number; write " + std::string(flag.value) +
                " as a decimal number with a point, such as 0.1");
  return x;
}

// Sets the field of `flag` in `cl` from `value` (empty for a switch).
void store(CommandLine& cl, const Flag& flag, const std::string& value) {
  // The visited member pointer fixes both the part of cl and the conversion: a switch is set true
  // whatever value it gets, a number is parsed, a list split at commas and any other field
  // assigned the string.
  std::visit(
      [&]<class T, class Options>(T Options::*field) {
        T& target = part<Options>(cl).*field;
        if constexpr (std::is_same_v<T, bool>) target = true;
        else if constexpr (std::is_same_v<T, double>) target = number_value(flag, value);
        else if constexpr (std::is_same_v<T, std::vector<std::string>>) target = split_names(value);
        else target = value;
      },
      flag.field);
}

// The command `args` names, and the arguments that follow it.
std::pair<Command, std::span<const char* const>> command_of(int argc, const char* const* argv) {
  // argv[0] is skipped and max keeps a zero argc from giving a negative size. Only a first
  // argument equal to "prepare" selects that command, so "gainweights --sparse prepare" is a run
  // with an unexpected argument.
  const std::span<const char* const> args(argv + 1, static_cast<std::size_t>(std::max(argc - 1, 0)));
  if (!args.empty() && std::string_view(args[0]) == "prepare") return {Command::prepare, args.subspan(1)};
  return {Command::run, args};
}

// Sets the fields of CommandLine (--help, --version) whose flags `args`
// holds, up to a "--" that ends prepare's options; whether one was set.
bool answer_anywhere(CommandLine& cl, std::span<const char* const> args) {
  // Runs before Reading, so --help or --version wins over any problem elsewhere on the line:
  // "gainweights --bogus -h" shows the help instead of refusing --bogus. Only fields of
  // CommandLine itself are set, and an alias counts as the flag's name.
  for (const std::string_view arg : args) {
    // After prepare's "--" an argument spelled --help is a file name, not a request.
    if (cl.command == Command::prepare && arg == "--") break;
    for (const Flag& f : kFlags) {
      const bool named = arg == f.name || (!f.alias.empty() && arg == f.alias);
      if (named && std::holds_alternative<bool CommandLine::*>(f.field)) store(cl, f, {});
    }
  }
  return cl.help || cl.version;
}

// The flags, values and operands of a command line as it is read.
class Reading {
 public:
  Reading(Command command, std::span<const char* const> args)
      : args_(args), where_(command == Command::prepare ? "prepare: " : "") {
    cl_.command = command;
  }

  CommandLine read() {
    bool options_end = false;
    // Arguments are taken in order; take_flag may use the next one as its value by advancing
    // next_.
    while (next_ < args_.size()) {
      const std::string_view arg = args_[next_++];
      // Only the first "--" ends prepare's options; a later one is an operand. For run, "--" goes
      // to take_flag and is refused as an unexpected argument.
      if (!options_end && cl_.command == Command::prepare && arg == "--") {
        options_end = true;
      } else if (options_end || arg.size() < 2 || arg[0] != '-' || (cl_.command == Command::prepare && arg == "-")) {
        take_operand(arg);
      } else {
        take_flag(arg);
      }
    }
    // Needs are checked only after every flag has been seen, so a flag may come before the one it
    // needs, as in "--distributed --sparse".
    check_needs();
    // prepare's FILE is checked last, after its flags and their needs.
    if (cl_.command == Command::prepare) take_prepare_file();
    return cl_;
  }

 private:
  void take_operand(std::string_view arg) {
    // A run takes no operands, so the first one stops the parse.
    if (cl_.command == Command::run) usage_fault("unexpected argument '" + std::string(arg) + "'");
    operands_.emplace_back(arg);
  }

  // `arg`, a flag, with its value after '=' or in the next argument.
  void take_flag(std::string_view arg) {
    // Only the first '=' splits, so "--columns=id=1,sire=2" gives the name --columns and the value
    // "id=1,sire=2".
    const std::size_t eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    const Flag* flag = flag_of(name, cl_.command);
    // A run calls any stray argument unexpected, while prepare calls a flag-like one an unknown
    // option.
    if (!flag)
      usage_fault(where_ + (cl_.command == Command::prepare ? "unknown option '" : "unexpected argument '") +
                  std::string(arg) + "'");
    const std::string value = eq == std::string_view::npos ? value_after(*flag) : value_in(*flag, arg.substr(eq + 1));
    // A repeated flag is accepted only with the same text: "--select 0.1 --select 0.1" passes, but
    // "--select 0.1 --select=0.10" is refused although the numbers agree. A switch, whose value is
    // always empty, may be repeated freely.
    const auto [it, fresh] = given_.try_emplace(flag->name, value);
    if (!fresh && it->second != value)
      usage_fault(where_ + std::string(name) + " is given twice ('" + it->second + "' and '" + value + "'); name one " +
                  std::string(flag->value));
    // Stored at once, so a value that store refuses, such as a bad number, is reported in argument
    // order, before later arguments and before the needs check.
    store(cl_, *flag, value);
  }

  // The value of `flag` given as "--flag=value".
  std::string value_in(const Flag& flag, std::string_view value) const {
    // A switch written as "--sparse=1" is refused rather than read as true.
    if (flag.value.empty()) usage_fault(where_ + std::string(flag.name) + " takes no value");
    return checked_value(flag, value);
  }

  // The value of `flag` in the next argument, which is then passed; empty
  // for a switch.
  std::string value_after(const Flag& flag) {
    // A switch takes no argument, so the one after it is read on its own.
    if (flag.value.empty()) return {};
    // The flag is the last argument, with nothing left to be its value.
    if (next_ == args_.size()) usage_fault(where_ + needs_value(flag));
    return checked_value(flag, args_[next_++]);
  }

  std::string needs_value(const Flag& flag) const {
    // Only number fields of RunOptions are worded as numbers: "--select needs a number P" against
    // "--candidates needs a FILE name".
    const bool number = std::holds_alternative<double RunOptions::*>(flag.field);
    return std::string(flag.name) + " needs a " + (number ? "number " : "") + std::string(flag.value) +
           (number ? "" : " name");
  }

  std::string checked_value(const Flag& flag, std::string_view value) const {
    // An empty value is refused in both forms, "--select=" and "--select" followed by an empty
    // argument.
    if (value.empty()) usage_fault(where_ + needs_value(flag));
    // A following option is taken for a forgotten value, as in "--candidates --sparse". Only a
    // double dash is refused, so a lone "-" (standard output for --candidates) passes as a value.
    if (value.starts_with("--"))
      usage_fault(where_ + needs_value(flag) + ", not the option '" + std::string(value) +
                  "' (a file whose name starts with -- is written as ./" + std::string(value) + ")");
    return std::string(value);
  }

  // Refuses a flag given without the flag it needs, naming every flag it
  // needs in the end ("give --sparse --distributed as well").
  void check_needs() const {
    for (const Flag& f : kFlags) {
      // Only the direct need of a given flag is checked here; a need missing further up the chain
      // is caught on the row of the flag that has it.
      if (f.needs.flag.empty() || !given_.contains(f.name) || given_.contains(f.needs.flag)) continue;
      std::string chain;
      // The chain is built by prepending each needed flag, so it reads from the root: for
      // --out-of-core alone, --distributed and then --sparse give "--sparse --distributed". Only
      // the first flag in table order that misses its need is reported.
      for (const Flag* g = row_of(f.needs.flag); g; g = g->needs.flag.empty() ? nullptr : row_of(g->needs.flag))
        chain = std::string(g->name) + (chain.empty() ? "" : " ") + chain;
      usage_fault(where_ + std::string(f.name) + " " + std::string(f.needs.reason) + ": give " + chain + " as well");
    }
  }

  void take_prepare_file() {
    // An empty argument counts as an operand but not as a name, so prepare with an empty FILE is
    // asked to name one.
    if (operands_.empty() || operands_[0].empty()) usage_fault("prepare: name the pedigree FILE to prepare");
    // With extra operands, the first two are named in the message.
    if (operands_.size() > 1)
      usage_fault("prepare: more than one FILE ('" + operands_[0] + "' and '" + operands_[1] + "')");
    cl_.prepare.file = operands_[0];
  }

  std::span<const char* const> args_;
  std::size_t next_ = 0;
  std::string where_;  // before each problem of prepare's command line
  CommandLine cl_;
  // Keys point into the table's names, which have static storage, so they outlive the map.
  std::map<std::string_view, std::string, std::less<>> given_;  // flag name -> value ("" for a switch)
  std::vector<std::string> operands_;
};

}  // namespace

// A view of the static table, valid for the whole program.
std::span<const Flag> flag_table() { return kFlags; }

// Fields are distinct, as the compile-time check makes sure, so the name found is the only one; a
// field not in the table is a logic error, not a usage problem.
std::string_view flag_name(const FlagField& field) {
  for (const Flag& f : kFlags)
    if (f.field == field) return f.name;
  throw std::logic_error("no flag of the table sets this field");
}

namespace {

// `word` as one word of a shell command: in single quotes when it holds
// anything but letters, digits and -_.,=/+:@.
std::string shell_word(const std::string& word) {
  // A word of letters, digits and those marks stays as it is, so "gain" or
  // "trait=gain,trait=backfat" needs no quotes; an empty word counts as not plain and becomes ''.
  const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                             "0123456789-_.,=/+:@") == std::string::npos;
  if (plain) return word;
  std::string quoted = "'";
  // A single quote closes the quotes, adds an escaped quote and opens them again: "it's" becomes
  // 'it'\''s'.
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string prepare_command_line(const PrepareOptions& options) {
  // Appended piece by piece: GCC 12 takes chains of + on these strings for
  // overlapping copies.
  std::string line = "gainweights prepare ";
  // --force always comes first, so the rebuilt command replaces the files that prepare writes.
  line += flag_name(&PrepareOptions::force);
  const auto add = [&line](std::string_view name, const std::string* value) {
    line += ' ';
    line += name;
    if (!value) return;
    line += ' ';
    line += shell_word(*value);
  };
  // Prepare's flags in table order, each only when set: a switch when true, a list joined back
  // with commas, a string when not empty; fields of other types add nothing.
  for (const Flag& f : kFlags) {
    if (f.scope() != Flag::Scope::prepare || f.field == FlagField(&PrepareOptions::force)) continue;
    std::visit(
        [&]<class T, class Options>(T Options::*field) {
          // Every alternative of the variant is instantiated, so fields of other classes must be
          // skipped at compile time even though the scope test has already left them out.
          if constexpr (std::is_same_v<Options, PrepareOptions>) {
            const T& value = options.*field;
            if constexpr (std::is_same_v<T, bool>) {
              if (value) add(f.name, nullptr);
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
              std::string joined;
              for (const std::string& item : value) {
                if (!joined.empty()) joined += ',';
                joined += item;
              }
              if (!value.empty()) add(f.name, &joined);
            } else if constexpr (std::is_same_v<T, std::string>) {
              if (!value.empty()) add(f.name, &value);
            }
          }
        },
        f.field);
  }
  line += ' ';
  // The pedigree FILE ends the line as its one operand.
  line += options.file;
  return line;
}

bool flag_in_arguments(int argc, const char* const* argv, const FlagField& field) {
  // Unlike parse_command_line, this counts only an argument that is exactly the flag's name, not
  // "--flag=value" or an alias, and it looks past a "--" too. Fields are distinct, so at most one
  // row matches.
  const auto [command, args] = command_of(argc, argv);
  for (const Flag& f : kFlags)
    if (f.field == field && in_scope(f, command))
      return std::any_of(args.begin(), args.end(), [&](std::string_view arg) { return arg == f.name; });
  return false;
}

CommandLine parse_command_line(int argc, const char* const* argv) {
  const auto [command, args] = command_of(argc, argv);
  CommandLine cl;
  cl.command = command;
  // The returned line holds the command and the help or version field alone; no other flag has
  // been stored.
  if (answer_anywhere(cl, args)) return cl;
  return Reading(command, args).read();
}

void write_usage(std::ostream& os) {
  // Lines of at most 79 columns, with every flag's help starting at column 13 (counted from 0).
  constexpr std::size_t kWidth = 79, kIndent = 13;
  os << synopsis_lines(Flag::Scope::run, "Usage: gainweights", "", kWidth)
     << synopsis_lines(Flag::Scope::prepare, "       gainweights prepare", "FILE", kWidth)
     << "       gainweights --help | --version\n\n"
     << wrapped(kRunText, 0, kWidth) << "\n";
  const auto list = [&](Flag::Scope scope) {
    for (const Flag& f : kFlags) {
      if (f.scope() != scope) continue;
      std::string head = "  ";
      head.append(f.name);
      if (!f.value.empty()) head.append(" ").append(f.value);
      // A head short enough to leave a space before column 13 is padded to 12 characters and its
      // help starts on the same line: "  --sparse" (10) gets two spaces, then one more from
      // wrapped. A longer head such as "  --genotypes FILE" (18) puts the help on the next line,
      // indented 13.
      if (head.size() + 1 < kIndent) {
        head.resize(kIndent - 1, ' ');
        os << head << wrapped(f.help, kIndent, kWidth, kIndent - 1);
      } else {
        os << head << "\n" << wrapped(f.help, kIndent, kWidth);
      }
    }
  };
  list(Flag::Scope::run);
  os << "\n" << wrapped(kPrepareText, 0, kWidth);
  list(Flag::Scope::prepare);
  os << "\n";
  // Flags of both commands come last, after prepare's text and flags.
  list(Flag::Scope::both);
  os << "\n" << wrapped("Exit status: " + std::string(kExitText), 0, kWidth) << "\n"
     << wrapped("Environment: " + std::string(kEnvironmentText), 0, kWidth);
}

void write_man_page(std::ostream& os, std::string_view version) {
  // .TH gets an empty date field; the version is the one the caller passes.
  os << ".TH GAINWEIGHTS 1 \"\" \"gainweights " << version << "\" \"User Commands\"\n"
     << ".SH NAME\ngainweights \\- index weights of selection candidates for desired genetic gains\n"
     << ".SH SYNOPSIS\n.nf\n"
     << "\\fBgainweights\\fR" << roff(synopsis_lines(Flag::Scope::run, "gainweights", "", 72).substr(11))
     << "\\fBgainweights prepare\\fR"
     << roff(synopsis_lines(Flag::Scope::prepare, "gainweights prepare", "FILE", 72).substr(19))
     << "\\fBgainweights\\fR \\-\\-help | \\-\\-version\n.fi\n"
     << ".SH DESCRIPTION\n" << roff(kRunText) << "\n";
  const auto list = [&](Flag::Scope scope) {
    for (const Flag& f : kFlags) {
      if (f.scope() != scope) continue;
      // .TP starts a tagged paragraph: the flag in bold, its placeholder in italics, then the help
      // as its body.
      os << ".TP\n.B " << roff(f.name);
      if (!f.value.empty()) os << " \\fI" << roff(f.value) << "\\fR";
      os << "\n" << roff(f.help) << "\n";
    }
  };
  os << ".SH OPTIONS\n";
  // Unlike the usage text, the flags of both commands follow the run's under OPTIONS, and
  // prepare's flags get a section of their own.
  list(Flag::Scope::run);
  list(Flag::Scope::both);
  os << ".SH PREPARE\n" << roff(kPrepareText) << "\n";
  list(Flag::Scope::prepare);
  os << ".SH EXIT STATUS\n" << roff(kExitText) << "\n"
     << ".SH ENVIRONMENT\n" << roff(kEnvironmentText) << "\n"
     << ".SH FILES\n.TP\n.B GParameter.csv\nthe genetic parameters, one line per trait\n"
     << ".TP\n.B Pedigree&Record.csv\nthe animals, one line each\n"
     << ".TP\n.B Weighted_value.csv\nthe result, one line per trait\n"
     << ".TP\n.B Weighted_table.csv\nthe result as a table with the names, one row per trait\n"
     << ".TP\n.B Pedigree_ids.csv\nthe identifiers that prepare numbered\n"
     << ".TP\n.B Pedigree_names.csv\nthe names of the traits and groups that prepare keeps\n"
     << ".SH SEE ALSO\nThe user guide, docs/user-guide.md in the program's sources.\n";
}

}  // namespace gw
