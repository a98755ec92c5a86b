// What a run checks before it reads or computes anything: its outputs and
// the traits' names of the command line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cli/run_command.hpp"

namespace gw {

// Every output of the run (exit status 2, or 3 for a folder that cannot be
// written): see run_checks.cpp.
void check_outputs(const std::filesystem::path& dir, const RunOptions& options);

// Refuses (exit status 2) --ebv without --candidates or --summary, and a
// --select share that is not above 0 and below 1; check_outputs calls it.
void check_selection(const RunOptions& options);

// The traits' names of --trait-names against the number of traits.
void check_trait_names(const std::vector<std::string>& names, int ntrait);

}  // namespace gw
