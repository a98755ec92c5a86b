#include "cli/run_checks.hpp"

#include <algorithm>

#include "base/fatal.hpp"
#include "base/text.hpp"
#include "cli/flags.hpp"
#include "cli/run_outputs.hpp"
#include "io/atomic_file.hpp"
#include "io/candidate_file.hpp"
#include "io/input_file.hpp"
#include "io/pedigree_ids.hpp"
#include "plot/plot.hpp"
#include "io/result_file.hpp"
#include "io/result_table.hpp"
#include "io/summary_file.hpp"

namespace gw {

namespace {

// The inputs of a run, which no output may reach.
constexpr const char* kInputs[] = {kParameterFileName, kPedigreeFileName, kPedigreeIdsFileName, kNamesFileName};

// Why an existing file that starts with `start` is not replaced: it is not
// `kind` this program wrote.
std::string foreign_file(const std::string& start, const char* kind) {
  const std::size_t end = std::min(start.find_first_of("\r\n"), start.size());
  const std::string first = start.substr(0, std::min<std::size_t>(end, 60));
  return std::string("the file exists and is not ") + kind + " this program wrote (" +
         (start.empty() ? std::string("it is empty") : "it starts with " + gw::quoted(first) + (end > 60 ? "..." : "")) +
         "), so it is not replaced (remove it first if it may go)";
}

// An output of a fixed name in the run's folder (the result file, the
// result table): it must not lead to an input, to the file the pedigree was
// prepared from (`source`) or to the output `other`.
void check_folder_output(const std::filesystem::path& dir, const char* name, const std::string& source,
                         const char* other) {
  const std::filesystem::path path = dir / name;
  const auto refuse = [&](const std::string& what) {
    throw FatalError::diagnostic(std::string(name) + ": leads to " + what + "; remove the link so that the " +
                                     "result does not replace it",
                                 ExitStatus::bad_input);
  };
  for (const char* input : kInputs)
    if (same_file(path, dir / input)) refuse(std::string(input) + ", which the run reads");
  if (!source.empty() && same_file(path, dir / source))
    refuse(source + ", the pedigree " + kPedigreeFileName + " was prepared from");
  if (other && same_file(path, dir / other)) refuse(std::string(other) + ", which the run writes as well");
  check_output(path, name, "move it out of the way, or run in another folder");
}

}  // namespace

// Every output of the run is checked before anything is read or computed
// (exit status 2, or 3 for a folder that cannot be written): the result
// file, the result table, the candidate file and the picture must be absent
// or regular files (written through a link, never replacing a device, FIFO
// or socket) in folders that can be written, and none may reach an input
// file, the pedigree ids file, the names file, the file the pedigree was
// prepared from (named in the pedigree ids file) or another output. The
// result table, the candidate file and the picture replace only files this
// program wrote (a result table or a candidate file by its header line, a
// picture by its format's signature): anything else is a breeder's file, and
// neither a run in the wrong folder nor a slip of the finger may replace it.
// The picture's name must end in the format to draw.
void check_outputs(const std::filesystem::path& dir, const RunOptions& options) {
  check_selection(options);
  const std::string source = prepared_from(dir);
  check_folder_output(dir, kResultFileName, source, nullptr);
  check_folder_output(dir, kResultTableName, source, kResultFileName);
  if (const std::optional<std::string> start = file_start(dir / kResultTableName, 4096);
      start && !is_result_table(*start))
    throw FatalError::diagnostic(std::string(kResultTableName) + ": " + foreign_file(*start, "a result table") +
                                     "; move it out of the way, or run in another folder",
                                 ExitStatus::bad_input);
  const auto check_file = [&](const std::filesystem::path& file, const std::string& flag,
                              const std::vector<std::string>& others,
                              const std::string& advice, bool (*ours)(std::string_view), const char* kind) {
    const std::string what = flag + " " + file.string();
    const auto refuse = [&](const std::string& why) {
      throw FatalError::diagnostic(what + ": " + why + "; name another file", ExitStatus::bad_input);
    };
    if (!file.has_filename()) refuse("not a file name");
    const std::filesystem::path path = dir / file;
    for (const char* name : kInputs)
      if (same_file(path, dir / name)) refuse(std::string("that is ") + name + ", which the run reads or writes");
    for (const char* name : {kResultFileName, kResultTableName})
      if (same_file(path, dir / name)) refuse(std::string("that is ") + name + ", which the run reads or writes");
    if (!source.empty() && same_file(path, dir / source))
      refuse("that is " + source + ", the pedigree " + kPedigreeFileName + " was prepared from (" +
             kPedigreeIdsFileName + " says so), the only file with its identifiers");
    for (const std::string& other : others)
      if (!other.empty() && other != "-" && same_file(path, dir / other))
        refuse("that is " + other + ", which the run writes as well");
    check_output(path, what, advice);
    if (const std::optional<std::string> start = file_start(path, 512); start && !ours(*start))
      refuse(foreign_file(*start, kind));
  };
  const std::filesystem::path& candidates = options.candidates_file;
  if (!candidates.empty() && candidates != "-")
    check_file(candidates, std::string(flag_name(&RunOptions::candidates_file)), {},
               "name another file (- writes the list to standard output)",
               is_candidate_file, "a candidate file");
  const std::filesystem::path& summary = options.summary_file;
  if (!summary.empty())
    check_file(summary, std::string(flag_name(&RunOptions::summary_file)), {candidates.string()}, "name another file",
               is_summary_file, "a summary file");
  const std::filesystem::path& plot = options.plot_file;
  if (plot.empty()) return;
  if (plot == "-" || !plot_format(plot))
    throw FatalError::diagnostic(std::string(flag_name(&RunOptions::plot_file)) + " " + plot.string() +
                                     ": the picture's name must end in .png, .svg or .pdf, the format to draw; "
                                     "name such a file",
                                 ExitStatus::bad_input);
  check_file(plot, std::string(flag_name(&RunOptions::plot_file)), {candidates.string(), summary.string()},
             "name another file",
             is_picture, "a picture");
  plot_page_of(options);
}

// --ebv is of use only with a file that shows what it gives, and --select
// is a share strictly between nothing and everything.
void check_selection(const RunOptions& options) {
  const std::string ebv(flag_name(&RunOptions::ebv_file));
  const std::string candidates(flag_name(&RunOptions::candidates_file));
  const std::string summary(flag_name(&RunOptions::summary_file));
  if (!options.ebv_file.empty() && options.candidates_file.empty() && options.summary_file.empty())
    throw FatalError::diagnostic(ebv + " " + options.ebv_file.string() + ": the EBVs give the candidate file's "
                                     "index and rank and the summary's selected candidates: give " + candidates +
                                     " FILE or " + summary + " FILE as well",
                                 ExitStatus::bad_input);
  if (!(options.select > 0.0 && options.select < 1.0)) {
    throw FatalError::diagnostic(std::string(flag_name(&RunOptions::select)) + " " + six_digits(options.select) +
                                     ": the share selected must be above 0 and below 1; write it as a decimal "
                                     "number, such as 0.1 for the top tenth of each group",
                                 ExitStatus::bad_input);
  }
}

// The traits' names of --trait-names: one per trait, distinct, and usable
// in a CSV header (no quotes, line ends or blanks at either end).
void check_trait_names(const std::vector<std::string>& names, int ntrait) {
  if (names.empty()) return;
  const auto refuse = [&](const std::string& why) {
    throw FatalError::diagnostic(std::string(flag_name(&RunOptions::trait_names)) + ": " + why, ExitStatus::bad_input);
  };
  if (static_cast<int>(names.size()) != ntrait)
    refuse(plural(static_cast<long long>(names.size()), "name") + " given, but " + kParameterFileName + " has " +
           plural(ntrait, "trait") + " (one a line); give one name per trait, separated by commas");
  for (std::size_t t = 0; t < names.size(); ++t) {
    const std::string& n = names[t];
    const std::string which = "the name of trait " + std::to_string(t + 1);
    if (n.empty()) refuse(which + " is empty; give every trait a name");
    if (n.find_first_of("\"\r\n\t") != std::string::npos || n.front() == ' ' || n.back() == ' ')
      refuse(which + ", " + gw::quoted(n) + ", holds a quote, a tab or a line end or starts or ends with a blank; "
             "name it without");
    for (std::size_t u = 0; u < t; ++u)
      if (names[u] == n) refuse("traits " + std::to_string(u + 1) + " and " + std::to_string(t + 1) + " are both " +
                                gw::quoted(n) + "; give every trait its own name");
  }
}

}  // namespace gw
