// The program run on several MPI ranks of this machine, for the tests of
// the distributed path. GAINWEIGHTS_MPIEXEC, the build's mpirun, is defined
// for the test suites of a build with MPI.
#pragma once

#ifdef GAINWEIGHTS_MPIEXEC

#include <string>

#include "kit/process.hpp"

namespace gw::testing {

// The program in `dir` on `ranks` ranks: one without mpirun (MPI then runs
// as a single process of its own), more under mpirun on this machine.
inline RunResult run_ranks(const fs::path& dir, int ranks, const std::string& args, const std::string& wrap = {}) {
  // Built by appending, as run_in does: GCC 12 takes a chain of + on
  // these strings for an overflowing copy.
  std::string command;
  if (ranks > 1) {
    command += "OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 '" GAINWEIGHTS_MPIEXEC "' -q --oversubscribe -np ";
    command += std::to_string(ranks);
    command += ' ';
  }
  command += '\'';
  command += program();
  command += "' ";
  command += args;
  // OpenMPI keeps some allocations to the end and unloads its plugins at
  // MPI_Finalize: with the plugins kept and whole allocation stacks, the
  // suppressions of scripts/test.sh recognise those reports as OpenMPI's.
  // That leak check takes about 2 s a process, so it runs in the one-rank
  // runs (the program's own code on rank 0, MUMPS and MPI included) and not
  // in every process of the runs on several ranks, which the address and
  // undefined-behaviour checks still cover.
  if (sanitized())
    command = std::string("ASAN_OPTIONS=\"$ASAN_OPTIONS:") +
              (ranks > 1 ? "detect_leaks=0" : "fast_unwind_on_malloc=0") +
              "\" OMPI_MCA_mca_base_component_disable_dlclose=1 " + command;
  if (!wrap.empty()) command = wrap + " " + command;
  return run_command_in(dir, command);
}

}  // namespace gw::testing

#endif
