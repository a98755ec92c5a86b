// One run of the program: the fixed sequence of stages from the start line of
// the console report to the result file and the closing line.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "io/console.hpp"
#include "io/progress.hpp"
#include "kernels/kernel_sets.hpp"

namespace gw {

struct DistributedOptions;

// A run's options. The command line fills them through the flag table
// (cli/flags.cpp), one row for each field a flag sets; the program adds
// `distributed` and `kernels`, which need more than the command line.
struct RunOptions {
  // The candidates' system matrices from the sparse mixed-model equations
  // instead of the dense inverse of the record covariance matrix.
  bool sparse = false;
  // Where to write every candidate's own result (relative to the run's
  // folder); "-": to RunFeedback::candidates_out; empty: nowhere.
  std::filesystem::path candidates_file;
  // The animals' EBVs (io/ebv_file.hpp), for the candidates' indexes and
  // ranks and the summary's selected candidates; empty: none.
  std::filesystem::path ebv_file;
  // Where to write the summary of the groups (io/summary_file.hpp); empty:
  // nowhere.
  std::filesystem::path summary_file;
  // The share of each group's candidates selected in the summary, above 0
  // and below 1.
  double select = 0.1;
  // The traits' names for the candidate file's headers and the picture
  // (one per trait, checked against the parameter file); empty: 1, 2, ...
  std::vector<std::string> trait_names;
  // Where to draw the picture of the candidates (relative to the run's
  // folder; its ending names the format); empty: nowhere.
  std::filesystem::path plot_file;
  // The picture's size and a PNG picture's resolution as --plot-size and
  // --plot-dpi give them (plot_page_of reads them); empty: the defaults.
  std::string plot_size, plot_dpi;
  // The genotypes of a single-step evaluation (io/genotype_file.hpp),
  // relative to the run's folder; empty: pedigree relationships alone. And
  // the share of pedigree relationships blended into the genomic ones.
  std::filesystem::path genotypes_file;
  double blend = 0.05;
  // Candidates whose weights are not determined are left out of the
  // averages with a warning, instead of ending the run.
  bool skip_undetermined = false;
  // Genetic and residual covariance matrices that are not positive definite
  // are bent to the nearest ones that are (index/bending.hpp), every changed
  // value named in a warning, instead of refusing the parameters.
  bool bend = false;
  // The command line asks for the sparse path's factorisation on MUMPS
  // over MPI ranks, and where the ranks keep their parts of the factor
  // (empty: in memory). The program checks the folder and makes
  // `distributed` of them.
  bool distributed_run = false;
  std::filesystem::path out_of_core;
  // The distributed factorisation splits large fronts and the root over
  // the ranks (less memory on the largest rank, not reproducible bit for
  // bit); false: every front whole on one rank.
  bool split_fronts = false;
  // The sparse path's factorisation on MUMPS over MPI ranks instead of
  // CHOLMOD in this process; null: CHOLMOD.
  const DistributedOptions* distributed = nullptr;
  // The set of fast kernels that runs; automatic: the fastest this
  // processor runs.
  KernelSet kernels = KernelSet::automatic;
};

// What a run writes to standard error besides the diagnostic that ends it.
struct RunFeedback {
  // One line "gainweights: warning: ..." for each warning (a value bent, a
  // singular G0, ...) and each note; none when null.
  std::ostream* warnings = nullptr;
  // The progress line of the long stages; none when null.
  ProgressLine* progress = nullptr;
  // Where the candidate list goes with --candidates - (standard output;
  // the console report then goes to standard error).
  std::ostream* candidates_out = nullptr;
  // Where the heading of the console's weight table goes: standard error
  // when it is a terminal (standard output keeps its layout, which scripts
  // compare); none when null.
  std::ostream* heading = nullptr;
};

// Checks the outputs, reads the two input files in `dir`, computes, writes
// the result file (and the candidate file) there and reports on `console`.
// Throws FatalError for every condition that ends the run early; the result
// file and the candidate file are then left as they were.
void run(const std::filesystem::path& dir, Console& console, const RunOptions& options = {},
         const RunFeedback& feedback = {});

}  // namespace gw
