/*
 * Builds every output of a run in memory or in AtomicFiles, then replaces the earlier files
 * together in one final commit_together call. write_outputs always writes the result file and the
 * result table. Depending on the options, it adds the candidate file or a standard-output list,
 * the summary and the picture, and gathers each AtomicFile in one group. The list on standard
 * output is written before the commit, so a failure there throws while the earlier files stay. The
 * helpers turn a candidate's 1-based pedigree line into its identifier and source line, and
 * plot_page_of turns --plot-size and --plot-dpi into a page or a bad_input stop.
 */
#include "cli/run_outputs.hpp"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/fatal.hpp"
#include "cli/flags.hpp"
#include "io/atomic_file.hpp"
#include "io/candidate_file.hpp"
#include "plot/plot.hpp"
#include "io/result_file.hpp"
#include "io/result_table.hpp"
#include "io/summary_file.hpp"

namespace gw {

std::string animal_identifier(int line, const Pedigree& ped, const std::optional<PedigreeIds>& ids) {
  const auto k = static_cast<std::size_t>(line - 1);
  return ids ? ids->ids[k] : std::to_string(ped.ident[k]);
}

namespace {

std::string id_of(const CandidateRow& row, const OutputNames& names) {
  return animal_identifier(row.line, names.ped, names.ids);
}

std::string_view source_of(const CandidateRow& row, const OutputNames& names) {
  // Without a pedigree ids file the source is an empty view; the view points into names.ids, so it
  // lives only as long as that object.
  return names.ids ? std::string_view(names.ids->source_lines[static_cast<std::size_t>(row.line - 1)])
                   : std::string_view();
}

// The picture's bytes: every candidate with weights, the group averages,
// the overall and the reference weights.
std::string picture_of(const RunOptions& options, const Result& result, const OutputNames& names) {
  PlotInput picture;
  const auto ntrait = static_cast<int>(result.traits.size());
  for (int t = 0; t < ntrait; ++t) picture.titles.push_back(names.names.trait(t));
  picture.groups = {names.names.group(1), names.names.group(2)};
  for (const CandidateRow& row : result.candidates) {
    // A candidate with any undetermined reason has no weights to draw; it is only counted in
    // left_out.
    if (!row.undetermined.empty()) {
      ++picture.left_out;
      continue;
    }
    picture.candidates.push_back({id_of(row, names), row.group, row.w, row.rel});
  }
  // A group without candidates has no average (NaN): no line.
  for (const TraitWeights& w : result.traits) {
    picture.vv1.push_back(w.group1);
    picture.vv2.push_back(w.group2);
    picture.overall.push_back(w.overall);
    picture.reference.push_back(w.reference);
  }
  // plot_page_of can throw a FatalError here for a bad size or dpi.
  return render_plot(picture, *plot_format(options.plot_file), nullptr, plot_page_of(options));
}

// The candidate file's columns: the traits, the groups' names, and the
// columns that follow with EBVs, contemporary groups and genotypes.
CandidateColumns columns_of(const RunOptions& options, const OutputNames& names) {
  CandidateColumns columns = CandidateColumns::of(names.par.k0, names.names);
  columns.ebv = !options.ebv_file.empty();
  columns.fixed = names.fixed;
  if (names.genotypes) {
    // The flags are indexed by 0-based animal index over all nanim animals; each genotyped
    // animal's index sets its flag.
    columns.genotyped.assign(static_cast<std::size_t>(names.ped.nanim), false);
    for (const int a : names.genotypes->animals) columns.genotyped[static_cast<std::size_t>(a)] = true;
  }
  return columns;
}

// The list of --candidates - on standard output.
void write_list(const std::string& listing, std::ostream* out) {
  if (!out) throw std::logic_error("run: --candidates - without a stream for the list");
  // errno is cleared so that a nonzero value after the write belongs to this write and not to an
  // earlier call.
  errno = 0;
  *out << listing << std::flush;
  if (!*out)
    throw FatalError::diagnostic("--candidates -: cannot write the list to standard output" +
                                     (errno != 0 ? ": " + std::error_code(errno, std::generic_category()).message()
                                                 : std::string()) +
                                     "; nothing was replaced",
                                 ExitStatus::resource);
}

}  // namespace

PlotPage plot_page_of(const RunOptions& options) {
  const PlotPageChoice choice = plot_page(*plot_format(options.plot_file), options.plot_size, options.plot_dpi);
  // The lambda always throws, so each check below ends the function when its fault is set.
  const auto refuse = [](std::string_view flag, const std::string& value, const std::string& fault) {
    throw FatalError::diagnostic(std::string(flag) + " " + value + ": " + fault, ExitStatus::bad_input);
  };
  // The dpi is checked before the size, so when both are wrong only the dpi is named.
  if (!choice.dpi_fault.empty()) refuse(flag_name(&RunOptions::plot_dpi), options.plot_dpi, choice.dpi_fault);
  if (!choice.size_fault.empty()) refuse(flag_name(&RunOptions::plot_size), options.plot_size, choice.size_fault);
  return choice.page;
}

void write_outputs(const std::filesystem::path& dir, const RunOptions& options, const Result& result,
                   const OutputNames& names, std::ostream* list_out) {
  ResultFile file(dir);
  for (const TraitWeights& w : result.traits) file.write_line(w);
  AtomicFile table(dir / kResultTableName, kResultTableName);
  table.write(result_table_text(result.traits, names.names));
  // The group holds pointers to AtomicFiles declared in this function, including those inside the
  // optionals below; they must stay alive until commit_together.
  std::vector<AtomicFile*> group{&file.file(), &table};
  std::optional<CandidateFile> candidates;
  std::string listing;  // --candidates -: the list for standard output
  const CandidateColumns columns = columns_of(options, names);
  // A candidates file of "-" means the list goes to standard output: the header and every row are
  // built into one string rather than written to a file.
  if (options.candidates_file == "-") {
    listing = candidate_header(columns);
    for (const CandidateRow& row : result.candidates)
      append_candidate_line(listing, row, id_of(row, names), columns, source_of(row, names));
  } else if (!options.candidates_file.empty()) {
    candidates.emplace(dir / options.candidates_file, columns, options.candidates_file.string());
    for (const CandidateRow& row : result.candidates) candidates->write(row, id_of(row, names), source_of(row, names));
    group.push_back(&candidates->file());
  }
  std::optional<AtomicFile> summary;
  if (!options.summary_file.empty()) {
    summary.emplace(dir / options.summary_file, options.summary_file.string());
    summary->write(summary_text(result.summary, names.par.ntrait, names.names));
    group.push_back(&*summary);
  }
  std::optional<AtomicFile> plot;
  if (!options.plot_file.empty()) {
    // The picture is rendered before its AtomicFile is constructed, so a page fault from
    // plot_page_of stops the run before that file exists.
    const std::string bytes = picture_of(options, result, names);
    plot.emplace(dir / options.plot_file, options.plot_file.string());
    plot->write(bytes);
    group.push_back(&*plot);
  }
  // The list on standard output goes out first: when it cannot be written
  // whole, nothing is replaced (a pipe closed early ends the run by SIGPIPE,
  // which removes the temporary files).
  if (!listing.empty()) write_list(listing, list_out);
  // The commit comes last, after every file and the list were written whole.
  commit_together(group);
}

}  // namespace gw
