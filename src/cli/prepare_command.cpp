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
#include "io/fixed_file.hpp"
#include "io/input_file.hpp"
#include "io/inputs.hpp"
#include "io/names_file.hpp"
#include "io/parameter_table.hpp"
#include "io/pedigree_ids.hpp"
#include "pedigree/prepare.hpp"
#include "pedigree/prepare_tables.hpp"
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

// The files prepare writes: the identifier list, the pedigree file, the
// names file (which it removes when there are no names) and the file of
// contemporary groups (removed without --fixed), and the parameter
// file when it is written from a parameter table.
std::vector<const char*> outputs_of(const PrepareOptions& options) {
  std::vector<const char*> files = {kPedigreeIdsFileName, kPedigreeFileName, kNamesFileName, kFixedFileName};
  if (!options.parameters.empty()) files.push_back(kParameterFileName);
  return files;
}

// The refusal for each output file in `dir` that exists and holds data,
// naming what it holds, a line each; empty when none does.
std::string existing_outputs(const std::filesystem::path& dir, const PrepareOptions& options) {
  const std::string again = prepare_command_line(options);
  std::string text;
  for (const char* file : outputs_of(options)) {
    const std::optional<std::string> held = held_by(dir / file);
    if (!held || held->empty()) continue;
    if (!text.empty()) text += '\n';
    text += std::string(file) + ": the file exists already and " + *held + "; it is left as it is (" + again +
            " replaces it)";
  }
  return text;
}

// Refuses outputs that are inputs: no output may be the source, a table
// given to prepare or the parameter file that is read (--force would
// replace them by the numbered pedigree), or another output (one of them
// would be lost), also through links or other paths.
void refuse_outputs_onto_inputs(const std::filesystem::path& dir, const PrepareOptions& options) {
  const std::vector<const char*> outputs = outputs_of(options);
  for (const char* file : outputs)
    if (same_file(dir / options.file, dir / file))
      throw FatalError::diagnostic(options.file + ": that is " + file +
                                       ", which prepare writes; name the pedigree with text identifiers (a file "
                                       "of another name) to prepare",
                                   ExitStatus::bad_input);
  for (const std::string* table : {&options.records, &options.parameters})
    for (const char* file : outputs)
      if (!table->empty() && same_file(dir / *table, dir / file))
        throw FatalError::diagnostic(*table + ": that is " + file + ", which prepare writes; give the table under "
                                         "another name",
                                     ExitStatus::bad_input);
  std::vector<std::string> inputs = {options.file, options.records, options.parameters};
  if (options.parameters.empty()) inputs.emplace_back(kParameterFileName);
  for (const char* file : outputs) {
    const auto refuse = [&](const std::string& what) {
      throw FatalError::diagnostic(std::string(file) + ": leads to " + what +
                                       ", which prepare reads or writes as well; remove the link so that the "
                                       "pedigree does not replace it",
                                   ExitStatus::bad_input);
    };
    for (const std::string& input : inputs)
      if (!input.empty() && same_file(dir / file, dir / input)) refuse(input);
    for (const char* other : outputs)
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
  for (const char* file : outputs_of(options))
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

// The file `name` given to prepare (the pedigree, a table). Throws
// FatalError (exit status 2) when there is none; `what` names it in the
// advice.
InputText load_given(const std::filesystem::path& dir, const std::string& name, const char* what) {
  std::optional<InputText> input = load_existing_file(dir, name);
  if (!input)
    throw FatalError::diagnostic(name + ": no such file; name the " + what + " to prepare", ExitStatus::bad_input);
  return std::move(*input);
}

// What prepare reads and writes beside the pedigree.
struct PreparedFiles {
  PreparedPedigree ped;
  std::string parameter_text;  // GParameter.csv from the parameter table; empty without one
  ContemporaryGroups groups;   // with --fixed: every line's group
};

// The parameter table of `options` as rows, and the names of its traits
// (faults in `faults`); nothing without --parameters.
struct ParameterInput {
  InputText file;
  DelimitedTable table;
  std::vector<std::string> traits;
};
std::optional<ParameterInput> read_parameter_table(const std::filesystem::path& dir, const PrepareOptions& options,
                                                   MessageList& faults) {
  if (options.parameters.empty()) return std::nullopt;
  ParameterInput in{load_given(dir, options.parameters, "parameter table"), {}, {}};
  in.table = read_table(options.parameters, in.file.text, HeaderChoice::none, faults);
  ParameterTableTraits traits = parameter_table_traits(in.table);
  for (const std::string& f : traits.faults) faults.add([&] { return f; });
  in.traits = std::move(traits.names);
  return in;
}

// The records of the phenotype table of `options` taken into `ped`, the
// traits ordered as the parameter table `parameters` names them when there
// is one.
void read_records(const std::filesystem::path& dir, const PrepareOptions& options,
                  const std::optional<ParameterInput>& parameters, const IdentifierPedigree& identified,
                  PreparedFiles& files, MessageList& faults, MessageList& warnings) {
  PreparedPedigree& ped = files.ped;
  const InputText file = load_given(dir, options.records, "phenotype table");
  const DelimitedTable table = read_table(options.records, file.text, HeaderChoice::given, faults);
  RecordsContext context{options.file, std::nullopt, options.parameters, std::nullopt, kParameterFileName,
                         options.fixed, std::string(flag_name(&PrepareOptions::fixed))};
  if (parameters) context.wanted = parameters->traits;
  else context.parameter_traits = parameter_traits(dir, warnings);
  // With faults in the pedigree its lines are not complete: the table is
  // still checked against its animals, for the faults.
  const bool complete = faults.empty();
  RecordFlags flags = read_record_flags(table, complete ? ped.ids : identified.ids, context, faults, warnings);
  if (!complete || !faults.empty()) return;
  files.groups.names = std::move(flags.group_names);
  files.groups.of_line = std::move(flags.group_of);
  take_table_records(ped, std::move(flags));
}

// GParameter.csv from the parameter table, its traits in the order of the
// pedigree's (named by the phenotype table or --columns) when it has names.
std::string convert_parameters(const ParameterInput& in, PreparedPedigree& ped, const PrepareOptions& options,
                               MessageList& faults) {
  std::optional<TraitOrder> order;
  if (ped.names.traits_named())
    order = TraitOrder{options.records.empty() ? "the trait columns of " + options.file
                                               : "the header of " + options.records,
                       ped.names.traits};
  ConvertedParameters converted = convert_parameter_table(in.table, order);
  for (const std::string& f : converted.faults) faults.add([&] { return f; });
  if (!converted.ok()) return {};
  if (!ped.names.traits_named()) ped.names.traits = converted.traits;
  return std::move(converted.text);
}

// Reads, checks and orders `text`, the source of `options`, and the tables
// given with it; the warnings go to `err`. Throws FatalError (exit status
// 2) with one fault a line when there are faults. The identifiers of the
// result are views into `text`.
PreparedFiles read_source(const std::filesystem::path& dir, const PrepareOptions& options, std::string_view text,
                          std::ostream& err, ProgressLine& status) {
  PedigreeSource source{options.file,    text,
                        options.header,  std::nullopt,
                        kParameterFileName, options.columns,
                        options.unknown_codes, options.group_names,
                        options.records};
  MessageList faults, warnings;
  const std::optional<ParameterInput> parameters = read_parameter_table(dir, options, faults);
  if (!options.records.empty()) source.traits = 0;
  else if (parameters) {
    if (!parameters->traits.empty()) source.traits = static_cast<int>(parameters->traits.size());
  } else {
    source.traits = parameter_traits(dir, warnings);
  }
  if (parameters) source.parameter_name = options.parameters;

  IdentifierPedigree identified;
  PreparedFiles files;
  {
    const Stage stage(&status, "reading and checking " + options.file, false);
    identified = read_identifier_pedigree(source, faults, warnings);
  }
  {
    const Stage stage(&status, "ordering the animals", false);
    files.ped = order_pedigree(identified, faults);
  }
  if (!options.records.empty()) {
    const Stage stage(&status, "reading " + options.records, false);
    read_records(dir, options, parameters, identified, files, faults, warnings);
  }
  if (parameters && faults.empty()) files.parameter_text = convert_parameters(*parameters, files.ped, options, faults);
  write_warnings(warnings, options.file, err, status);
  if (!faults.empty()) throw FatalError::diagnostic(faults.report("faults in " + options.file), ExitStatus::bad_input);
  return files;
}

// Writes the files whole and then lets them replace the earlier ones
// together, or none. Throws FatalError (exit status 2) when an output
// appeared since the check and --force is not given. A names file left
// from an earlier pedigree is removed when there are no names.
void write_outputs(const std::filesystem::path& dir, const PrepareOptions& options, const PreparedFiles& files,
                   std::ostream& err, ProgressLine& status) {
  const Stage stage(&status, kWritingStage, false);
  const PreparedPedigree& ped = files.ped;
  const bool named = ped.names.traits_named() || ped.names.groups_named();
  const std::string records_text = pedigree_record_text(ped);
  AtomicFile ids(dir / kPedigreeIdsFileName, kPedigreeIdsFileName);
  AtomicFile records(dir / kPedigreeFileName, kPedigreeFileName);
  ids.write(pedigree_ids_text(ped, records_text));
  records.write(records_text);
  std::vector<AtomicFile*> group = {&ids, &records};
  std::optional<AtomicFile> names, parameters;
  if (named) {
    names.emplace(dir / kNamesFileName, kNamesFileName);
    names->write(names_file_text(ped.names, records_text));
    group.push_back(&*names);
  }
  if (!files.parameter_text.empty()) {
    parameters.emplace(dir / kParameterFileName, kParameterFileName);
    parameters->write(files.parameter_text);
    group.push_back(&*parameters);
  }
  std::optional<AtomicFile> fixed;
  if (!options.fixed.empty()) {
    fixed.emplace(dir / kFixedFileName, kFixedFileName);
    fixed->write(fixed_file_text(files.groups, records_text));
    group.push_back(&*fixed);
  }
  // An output in which no data lives is replaced without --force.
  if (!options.force)
    for (const char* file : outputs_of(options))
      if (const std::optional<std::string> held = held_by(dir / file); held && held->empty()) {
        status.write([&] { err << "gainweights: note: " << file << " was empty; it is replaced" << std::endl; });
        ::unlink(output_target(dir / file, file).c_str());
      }
  // False when an output was created by someone else since the check.
  if (!commit_together(group, options.force ? AtomicFile::Replace::allow : AtomicFile::Replace::refuse))
    throw FatalError::diagnostic(existing_outputs(dir, options), ExitStatus::bad_input);
  if (!named) ::unlink((dir / kNamesFileName).c_str());
  if (options.fixed.empty()) ::unlink((dir / kFixedFileName).c_str());
}

// The files written, for the last line of the summary.
std::string written_files(const PreparedFiles& files) {
  std::string s = std::string(kPedigreeFileName) + " (" + plural(files.ped.lines(), "line") + "), " +
                  kPedigreeIdsFileName;
  if (files.ped.names.traits_named() || files.ped.names.groups_named()) s += std::string(", ") + kNamesFileName;
  if (!files.parameter_text.empty()) s += std::string(", ") + kParameterFileName;
  if (!files.groups.names.empty()) s += std::string(", ") + kFixedFileName;
  return s;
}

// The summary line of the contemporary groups: how many, the least and the
// most records in one, and those with a single record of some trait.
std::string groups_summary(const PreparedFiles& files) {
  const ContemporaryGroups& groups = files.groups;
  const std::size_t nt = files.ped.records.size();
  std::vector<std::int64_t> records(groups.names.size() * nt, 0);
  for (std::size_t k = 0; k < groups.of_line.size(); ++k)
    if (const std::int32_t g = groups.of_line[k]; g > 0)
      for (std::size_t t = 0; t < nt; ++t) records[static_cast<std::size_t>(g - 1) * nt + t] += files.ped.table_flags[k * nt + t];
  std::int64_t least = 0, most = 0, single = 0;
  for (std::size_t g = 0; g < groups.names.size(); ++g) {
    std::int64_t sum = 0;
    bool one = false;
    for (std::size_t t = 0; t < nt; ++t) sum += records[g * nt + t], one = one || records[g * nt + t] == 1;
    least = g == 0 ? sum : std::min(least, sum);
    most = std::max(most, sum);
    single += one ? 1 : 0;
  }
  return "Groups:           " + std::to_string(groups.names.size()) + " contemporary groups (" +
         std::to_string(least) + " to " + std::to_string(most) + " records a group; " + std::to_string(single) +
         " with a single record of a trait)\n";
}

}  // namespace

void prepare_folder(const std::filesystem::path& dir, const PrepareOptions& options, std::ostream& out,
                    std::ostream& err, ProgressLine* progress) {
  ProgressLine silent;
  ProgressLine& status = progress ? *progress : silent;
  if (!options.fixed.empty() && options.records.empty())
    throw FatalError::diagnostic(std::string(flag_name(&PrepareOptions::fixed)) + " " + options.fixed +
                                     ": the contemporary groups are a column of the phenotype table; give it with " +
                                     std::string(flag_name(&PrepareOptions::records)) + " TABLE",
                                 ExitStatus::bad_input);
  check_outputs(dir, options);
  const InputText source = load_given(dir, options.file, "pedigree file");
  const PreparedFiles files = read_source(dir, options, source.text, err, status);
  const PreparedPedigree& ped = files.ped;
  std::vector<double> f;
  {
    const Stage stage(&status, "inbreeding coefficients");
    f = inbreeding(ped.id1, ped.id2, &status);
  }
  // The summary goes out before anything is replaced: a standard output
  // that takes nothing (a full disk, closed) leaves the earlier files.
  errno = 0;
  out << prepare_summary(ped, f);
  if (!options.fixed.empty()) out << groups_summary(files);
  out << std::flush;
  check_standard_output(out);
  write_outputs(dir, options, files, err, status);
  errno = 0;
  out << "Written:          " << written_files(files) << '\n' << std::flush;
  check_standard_output(out);
}

}  // namespace gw
