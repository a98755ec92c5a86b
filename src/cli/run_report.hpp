// What a run says about the pedigree and the candidates besides the
// weights: the stops that the records or the candidates cause, and the
// warnings on candidates left out or known to fewer digits.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "cli/run_command.hpp"
#include "engine/engine.hpp"
#include "index/weights.hpp"
#include "io/pedigree_ids.hpp"
#include "model/model.hpp"

namespace gw {

// Warnings on standard error: "gainweights: warning: " before the first
// line, "gainweights: " before each further one. Nothing without a stream.
class Warnings {
 public:
  explicit Warnings(std::ostream* out) : out_(out) {}
  void operator()(const std::string& text) const;
  std::ostream* stream() const { return out_; }

 private:
  std::ostream* out_;
};

// Right after the pedigree is read, before anything is built: a run with
// records but no candidate, or a trait without any record, stops (exit
// status 1); a default run about to invert a record matrix beyond an order
// of 10 000 gets a note pointing to the sparse path.
void check_pedigree(const Pedigree& ped, const std::string& pedigree_file, const std::optional<PedigreeIds>& ids,
                    bool sparse, const Warnings& warn);

// After every candidate's weights: candidates whose Var(û) is not positive
// semi-definite stop the run (the parameters' fault, exit status 2);
// undetermined candidates stop it too (exit status 1), or are named in a
// warning with --skip-undetermined; candidates with ill-conditioned systems,
// and those the sparse engine estimates beyond 1e-9, are named in warnings.
void report_candidates(const CandidateAverages& avg, const CandidateSystems& systems,
                       const std::optional<PedigreeIds>& ids, const RunOptions& options,
                       const std::string& pedigree_file, const Warnings& warn);

// A warning on `ebv_file` naming the candidates of `rows` without EBVs of
// every trait (rank 0); none when every candidate has them.
void report_missing_ebvs(const std::vector<CandidateRow>& rows, const std::optional<PedigreeIds>& ids,
                         const std::string& ebv_file, const Warnings& warn);

}  // namespace gw
