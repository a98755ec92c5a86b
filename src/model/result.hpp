// What a run computes: per trait the weights written to the result file and
// the console, and per candidate its own row. Writers turn it into files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace gw {

// The weights of one trait.
struct TraitWeights {
  double group1 = 0;     // average over the candidates of group 1 (VV1); NaN without any
  double group2 = 0;     // average over the candidates of group 2 (VV2); NaN without any
  double overall = 0;    // mean of the two group averages (VV0)
  double reference = 0;  // an animal with its own records of every trait and no relatives (V0)
  // V0 as computed, before it is scaled to agree with VV0 at the first trait
  // where both differ from zero; in the result table, not in the result
  // file or on the console.
  double raw_reference = 0;

  // The values in the order of the result file's and the console's columns.
  std::array<double, 4> columns() const { return {group1, group2, overall, reference}; }
};

// One candidate's own result.
struct CandidateRow {
  int line = 0;   // 1-based line of the pedigree file
  int group = 0;  // 1 or 2, as the averages count it
  std::vector<double> w;
  std::vector<double> rel;  // LHS(t, t) / (G0(t, t) A0(c, c)); NaN where G0(t, t) = 0
  double sd_index = 0;      // sqrt(w' LHS w)
  // Why the candidate's weights are not determined; empty when they are.
  // Such a row has no weights and no sd_index.
  std::string undetermined;
};

struct Result {
  std::int64_t nanim = 0;  // animals (lines of the pedigree file)
  std::int64_t nrec = 0;   // records present
  std::vector<TraitWeights> traits;
  std::vector<CandidateRow> candidates;  // when asked for, in file order
};

}  // namespace gw
