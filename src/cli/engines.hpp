// The one place where a run chooses its engine (engine/engine.hpp): the
// dense engine by default, the sparse engine with --sparse, on CHOLMOD or,
// with --distributed, on MUMPS over MPI ranks (with --split-fronts in the
// layout that splits large fronts and the root over the ranks).
#pragma once

#include <memory>

#include "cli/run_command.hpp"
#include "engine/engine.hpp"

namespace gw {

std::unique_ptr<Engine> make_engine(const RunOptions& options);

}  // namespace gw
