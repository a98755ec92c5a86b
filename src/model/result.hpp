// What a run computes: per trait the weights written to the result file and
// the console, and per candidate its own row. Writers turn it into files.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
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
  // With an EBV file (--ebv) and the candidate's EBVs of every trait: its
  // index with its group's average weights, its rank on it within the group
  // (1 the highest), and its index with its own weights; NaN and 0 without.
  double index = std::numeric_limits<double>::quiet_NaN();
  std::int64_t rank = 0;
  double index_own = std::numeric_limits<double>::quiet_NaN();
};

// One row of the summary (--summary): a group of candidates, or all of
// them. Values of an empty group are NaN.
struct GroupSummary {
  int group = 0;                // 1 or 2; 0: all candidates
  std::int64_t candidates = 0;  // the candidates of the group's average weights
  std::vector<double> rel;      // the mean reliability of each trait
  double sd_index = 0;          // the standard deviation of the group's index
  std::vector<double> response; // the expected change of each trait's breeding value
  // With EBVs: the candidates selected on the index (the top share of those
  // with EBVs) and the mean of their EBVs; -1 and empty without.
  std::int64_t selected = -1;
  std::vector<double> mean_ebv;
};

// The summary of a run: the proportion selected in each group, its
// selection intensity and the rows of group 1, group 2 and all candidates.
struct Summary {
  double proportion = 0;
  double intensity = 0;
  bool ebv = false;  // the rows have `selected` and `mean_ebv`
  std::vector<GroupSummary> rows;
};

struct Result {
  std::int64_t nanim = 0;  // animals (lines of the pedigree file)
  std::int64_t nrec = 0;   // records present
  std::vector<TraitWeights> traits;
  std::vector<CandidateRow> candidates;  // when asked for, in file order
  Summary summary;                       // with --summary; no rows without
};

}  // namespace gw
