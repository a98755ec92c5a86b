// gainweights prepare: a pedigree with text identifiers turned into the
// pedigree file of a run and its identifier list (see pedigree/prepare.hpp).
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "io/progress.hpp"

namespace gw {

// The options of prepare, filled by the flag table (cli/flags.cpp) and
// the command line's one operand.
struct PrepareOptions {
  std::string file;     // the pedigree with text identifiers
  bool header = false;  // skip its first line
  bool force = false;   // replace existing output files
  std::vector<std::string> columns;        // KEY=COL items: which columns hold the fields
  std::vector<std::string> unknown_codes;  // more codes for an unknown parent
  std::vector<std::string> group_names;    // the group column's values for group 1 and group 2
  std::string records;     // a phenotype table that holds the records (the pedigree then holds no flags)
  std::string parameters;  // a parameter table with names, written as GParameter.csv
  std::string fixed;       // the column of the phenotype table that holds the contemporary groups
};

// The whole command in folder `dir`: refuses a FILE that is one of its
// outputs, existing output files without `force`, and outputs that cannot be
// written (see check_output), all before reading; reads options.file
// (relative to `dir` unless absolute) and the parameter file when there is
// one, writes the warnings to `err`, and throws FatalError (exit status 2)
// with one fault a line when there are faults. Otherwise writes the
// pedigree file and the identifier list, which replace the earlier ones
// together or not at all, and the summary to `out`. `progress` shows the
// long stages.
void prepare_folder(const std::filesystem::path& dir, const PrepareOptions& options, std::ostream& out,
                    std::ostream& err, ProgressLine* progress = nullptr);

}  // namespace gw
