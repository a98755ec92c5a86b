// The sparse solver over MPI ranks: MUMPS factorises the mixed-model
// equations over every rank of a communicator, computes the requested
// entries of C^-1 (the lower triangles of the candidates' blocks), and
// solves C x = y for the quadratic forms of the form without cancellation
// (see sparse/precise_variances.hpp; y' x in place of W' W).
//
// Rank 0 holds the sparse engine and this solver, builds C and hands it to
// MUMPS whole (centralised input); MUMPS distributes it. The other ranks
// only take their share of the factor and of the work: they run
// serve_distributed, which follows rank 0's commands phase by phase (start,
// factorise, entries, solves, end) until rank 0 calls finish_workers.
//
// The results agree with the CHOLMOD solver's to rounding and are the same
// from run to run for a given number of ranks and threads: MUMPS is set up
// so that no sum of the factorisation depends on the order in which
// messages arrive (see mumps_solver.cpp), unless the options ask for the
// layout of --split-fronts.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "sparse/mixed_model.hpp"
#include "sparse/solver.hpp"

namespace gw {

struct DistributedOptions {
  MPI_Comm comm = MPI_COMM_WORLD;
  // Where every rank keeps its part of the factor on disk (out-of-core;
  // the same path on every host); empty: in memory.
  std::filesystem::path out_of_core;
  // Columns of C^-1 computed together (ICNTL(27)); 0: the default.
  int block = 0;
  // The fill-reducing ordering, given to MUMPS: -1 the one the CHOLMOD
  // path keeps (AMD or METIS, whichever factor takes less memory), -2
  // METIS, -3 AMD (both by CHOLMOD); 0 or more: MUMPS's own, ICNTL(7).
  // Measured on the 40 000-animal herd with 22 % of the males as sires,
  // one rank: the CHOLMOD path's choice (AMD there) 1.32 GB in MUMPS's
  // estimate, METIS 2.73 GB, MUMPS's AMD 2.18 GB.
  int ordering = -1;
  // The layout that makes the result the same from run to run, every front
  // whole on one rank (see mumps_solver.cpp); off: the layout of
  // --split-fronts, large fronts and the root split over the ranks, which
  // needs less memory on the largest rank.
  bool reproducible = true;
};

// On rank 0: a new MUMPS solver for the sparse engine. It throws what the
// sparse engine's solvers throw, with MUMPS's memory estimate in the "not
// enough memory" stop (exit status 3), which says how many machines or how
// much memory the problem would need, and, where every front whole does not
// fit but the layout of --split-fronts would, names that layout with what
// each needs on each host.
std::unique_ptr<SparseSolver> make_mumps_solver(const DistributedOptions& options);

// What MUMPS's analysis alone estimates for the problem, per rank (rank
// order), on rank 0: the benchmark's view of how many machines a herd needs.
struct DistributedEstimate {
  std::vector<std::int64_t> in_core, out_of_core;  // bytes of each rank
  std::int64_t factor_entries = 0;                 // values of the factor, all ranks
  double flops = 0;                                // of the factorisation
  std::int64_t largest_front = 0;                  // order of the largest front, from the analysis
  double seconds = 0;                              // of the analysis
};
DistributedEstimate distributed_estimate(const SparseModel& model, const DistributedOptions& options,
                                         StageObserver* stages = nullptr);

// On every other rank: takes part in rank 0's solvers and
// distributed_estimate calls until rank 0 calls finish_workers, which rank 0
// calls once its solvers are destroyed (a solver's end is a step the other
// ranks take with it). A failure of
// its own that it cannot report (it prints nothing) aborts the MPI job.
void serve_distributed(MPI_Comm comm);
void finish_workers(MPI_Comm comm);

}  // namespace gw
