// The files a run writes from its result: the result file and the result
// table, and with the options the candidate file (or the list on standard
// output) and the picture, all replaced together after a complete run.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "cli/run_command.hpp"
#include "io/fixed_file.hpp"
#include "io/pedigree_ids.hpp"
#include "model/genotypes.hpp"
#include "model/model.hpp"
#include "model/result.hpp"
#include "plot/plot.hpp"

namespace gw {

// What the files name besides the result: the traits' targets (for the
// responses), the animals' identifiers (from the pedigree ids file when it
// belongs, else field 1 of the pedigree file), the candidates' source
// lines, the names of the traits and the groups, and the candidates'
// contemporary groups and genotypes when the run has them.
struct OutputNames {
  const Parameters& par;
  const Pedigree& ped;
  const std::optional<PedigreeIds>& ids;
  const Names& names;
  const ContemporaryGroups* fixed = nullptr;
  const Genotypes* genotypes = nullptr;
};

// The identifier of the animal on 1-based `line`: from the pedigree ids
// file when it belongs, else field 1 of the pedigree file.
std::string animal_identifier(int line, const Pedigree& ped, const std::optional<PedigreeIds>& ids);

// Writes the files whole and replaces the earlier ones together; with
// --candidates - the list goes to `list_out` first, so that a list that
// cannot be written whole replaces nothing. Throws FatalError (exit status
// 3) when a file or the list cannot be written; the earlier files then stay.
// The picture's page of --plot-size and --plot-dpi. Throws FatalError
// (exit status 2) for a value it cannot take, naming the flag, the value and
// what to write.
PlotPage plot_page_of(const RunOptions& options);

void write_outputs(const std::filesystem::path& dir, const RunOptions& options, const Result& result,
                   const OutputNames& names, std::ostream* list_out);

}  // namespace gw
