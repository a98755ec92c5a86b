#include "cli/prepare_command.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "cli/flags.hpp"
#include "io/atomic_file.hpp"
#include "io/input_file.hpp"
#include "io/inputs.hpp"
#include "io/pedigree_ids.hpp"
#include "pedigree/prepare.hpp"
#include "pedigree/relationships.hpp"

namespace gw {

namespace {

constexpr const char* kWritingStage = "writing Pedigree&Record.csv and Pedigree_ids.csv";

// The number of traits, read from the parameter file in `dir` as a run
// reads it; nothing without the file, with an empty one (as a run leaves
// behind when the file is missing), or with one that a run cannot read
// either, which gets a warning.
std::optional<int> parameter_traits(const std::filesystem::path& dir, MessageList& warnings) {
  try {
    const std::optional<InputText> text = load_existing_file(dir, kParameterFileName);
    if (!text) return std::nullopt;
    const Parameters par = read_parameters(*text);
    for (const std::string& w : par.warnings) warnings.add([&] { return w; });
    if (par.ntrait > 0) return par.ntrait;
  } catch (const FatalError& e) {
    warnings.add([&] {
      return e.text() + "; a run stops there too, and the number of fields is not checked against " +
             kParameterFileName;
    });
  }
  return std::nullopt;
}

// Throws FatalError (exit status 3) when `out`, the summary's stream, could
// not be written.
void check_standard_output(std::ostream& out) {
  if (out) return;
  throw FatalError::diagnostic("cannot write the summary to standard output" +
                                   (errno != 0 ? ": " + std::error_code(errno, std::generic_category()).message()
                                               : std::string()) +
                                   "; write it to a file or a terminal that takes it",
                               ExitStatus::resource);
}

// What an existing output holds, for the refusal to replace it: empty when
// no data lives in it (an empty file, or blanks and line ends only, as a
// run used to leave behind), so that it is replaced without --force;
// nothing when there is no such file.
std::optional<std::string> held_by(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  std::optional<InputText> text;
  try {
    if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) text = load_existing_file(path.parent_path(), path.filename());
  } catch (const FatalError&) {
  }
  if (!text) return std::string("is not a text file");
  if (text->text.find_first_not_of(" \t\r\n") == std::string::npos) return std::string();
  const std::int64_t lines = count_lines(text->text);
  if (path.filename() == kPedigreeIdsFileName) {
    if (lines == 1 && text->text.starts_with("line,id,added"))
      return std::string("holds only its header line, no identifier");
    if (text->text.starts_with("line,id,added"))
      return "holds the identifiers of " + plural(std::max<std::int64_t>(lines - 2, 0), "animal");
  }
  if (path.filename() == kPedigreeFileName) return "holds " + plural(lines, "animal line");
  return "holds " + plural(lines, "line");
}

// The two files prepare writes.
constexpr const char* kOutputs[] = {kPedigreeIdsFileName, kPedigreeFileName};

// The refusal for each output file in `dir` that exists and holds data,
// naming what it holds, a line each; empty when none does.
std::string existing_outputs(const std::filesystem::path& dir, const PrepareOptions& options) {
  const std::string again =
      "gainweights prepare " + std::string(flag_name(&PrepareOptions::force)) + " " + options.file;
  std::string text;
  for (const char* file : kOutputs) {
    const std::optional<std::string> held = held_by(dir / file);
    if (!held || held->empty()) continue;
    if (!text.empty()) text += '\n';
    text += std::string(file) + ": the file exists already and " + *held + "; it is left as it is (" + again +
            " replaces it)";
  }
  return text;
}

// Refuses outputs that are inputs: no output may be the source or the
// parameter file (--force would replace them by the numbered pedigree), or
// the other output (one of the two would be lost), also through links or
// other paths.
void refuse_outputs_onto_inputs(const std::filesystem::path& dir, const PrepareOptions& options) {
  for (const char* file : kOutputs)
    if (same_file(dir / options.file, dir / file))
      throw FatalError::diagnostic(options.file + ": that is " + file +
                                       ", which prepare writes; name the pedigree with text identifiers (a file "
                                       "of another name) to prepare",
                                   ExitStatus::bad_input);
  for (const char* file : kOutputs) {
    const auto refuse = [&](const std::string& what) {
      throw FatalError::diagnostic(std::string(file) + ": leads to " + what +
                                       ", which prepare reads or writes as well; remove the link so that the "
                                       "pedigree does not replace it",
                                   ExitStatus::bad_input);
    };
    if (same_file(dir / file, dir / kParameterFileName)) refuse(kParameterFileName);
    for (const char* other : kOutputs)
      if (other != file && same_file(dir / file, dir / other)) refuse(other);
  }
}

// Everything about the outputs that can stop prepare, checked before the
// source is read.
void check_outputs(const std::filesystem::path& dir, const PrepareOptions& options) {
  refuse_outputs_onto_inputs(dir, options);
  if (!options.force)
    if (const std::string text = existing_outputs(dir, options); !text.empty())
      throw FatalError::diagnostic(text, ExitStatus::bad_input);
  for (const char* file : kOutputs)
    check_output(dir / file, file, "move it out of the way, or prepare in another folder");
}

// The warnings about the source on `err`, the progress line out of the way;
// those beyond the ones shown counted in one line.
void write_warnings(const MessageList& warnings, const std::string& file, std::ostream& err, ProgressLine& status) {
  status.write([&] {
    for (const std::string& w : warnings.shown()) err << "gainweights: warning: " << w << '\n';
    if (warnings.total() > static_cast<std::int64_t>(warnings.shown().size()))
      err << "gainweights: warning: " << warnings.total() - static_cast<std::int64_t>(warnings.shown().size())
          << " more warnings about " << file << '\n';
    err << std::flush;
  });
}

// The source of `options`. Throws FatalError (exit status 2) when there
// is none.
InputText load_source(const std::filesystem::path& dir, const PrepareOptions& options) {
  std::optional<InputText> input = load_existing_file(dir, options.file);
  if (!input)
    throw FatalError::diagnostic(options.file + ": no such file; name the pedigree file to prepare",
                                 ExitStatus::bad_input);
  return std::move(*input);
}

// Reads, checks and orders `text`, the source of `options`; its warnings
// go to `err`. Throws FatalError (exit status 2) with one fault a line when
// there are faults. The identifiers of the result are views into `text`.
PreparedPedigree read_source(const std::filesystem::path& dir, const PrepareOptions& options, std::string_view text,
                             std::ostream& err, ProgressLine& status) {
  PedigreeSource source{options.file,          text,     options.header,       std::nullopt, kParameterFileName,
                        options.columns,       options.unknown_codes, options.group_names};
  MessageList faults, warnings;
  source.traits = parameter_traits(dir, warnings);

  IdentifierPedigree identified;
  PreparedPedigree ped;
  {
    const Stage stage(&status, "reading and checking " + options.file, false);
    identified = read_identifier_pedigree(source, faults, warnings);
  }
  {
    const Stage stage(&status, "ordering the animals", false);
    ped = order_pedigree(identified, faults);
  }
  write_warnings(warnings, options.file, err, status);
  if (!faults.empty()) throw FatalError::diagnostic(faults.report("faults in " + options.file), ExitStatus::bad_input);
  return ped;
}

// Writes both files whole and then lets them replace the earlier ones
// together, or neither. Throws FatalError (exit status 2) when an output
// appeared since the check and --force is not given.
void write_outputs(const std::filesystem::path& dir, const PrepareOptions& options, const PreparedPedigree& ped,
                   std::ostream& err, ProgressLine& status) {
  const Stage stage(&status, kWritingStage, false);
  const std::string records_text = pedigree_record_text(ped);
  AtomicFile ids(dir / kPedigreeIdsFileName, kPedigreeIdsFileName);
  AtomicFile records(dir / kPedigreeFileName, kPedigreeFileName);
  ids.write(pedigree_ids_text(ped, records_text));
  records.write(records_text);
  AtomicFile* const group[] = {&ids, &records};
  // An output in which no data lives is replaced without --force.
  if (!options.force)
    for (const char* file : kOutputs)
      if (const std::optional<std::string> held = held_by(dir / file); held && held->empty()) {
        status.write([&] { err << "gainweights: note: " << file << " was empty; it is replaced" << std::endl; });
        ::unlink(output_target(dir / file, file).c_str());
      }
  // False when an output was created by someone else since the check.
  if (!commit_together(group, options.force ? AtomicFile::Replace::allow : AtomicFile::Replace::refuse))
    throw FatalError::diagnostic(existing_outputs(dir, options), ExitStatus::bad_input);
}

}  // namespace

void prepare_folder(const std::filesystem::path& dir, const PrepareOptions& options, std::ostream& out,
                    std::ostream& err, ProgressLine* progress) {
  ProgressLine silent;
  ProgressLine& status = progress ? *progress : silent;
  check_outputs(dir, options);
  const InputText source = load_source(dir, options);
  const PreparedPedigree ped = read_source(dir, options, source.text, err, status);
  std::vector<double> f;
  {
    const Stage stage(&status, "inbreeding coefficients");
    f = inbreeding(ped.id1, ped.id2, &status);
  }
  // The summary goes out before anything is replaced: a standard output
  // that takes nothing (a full disk, closed) leaves the earlier files.
  errno = 0;
  out << prepare_summary(ped, f) << std::flush;
  check_standard_output(out);
  write_outputs(dir, options, ped, err, status);
  errno = 0;
  out << "Written:          " << kPedigreeFileName << " (" << plural(ped.lines(), "line") << "), "
      << kPedigreeIdsFileName << '\n'
      << std::flush;
  check_standard_output(out);
}

}  // namespace gw
