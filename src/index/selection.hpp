// Selection on the index: every candidate's index from its EBVs and its rank
// within its group, and the summary of what selecting the top share of each
// group on its average index is expected to achieve.
//
// The expected responses assume truncation selection on a normally
// distributed index in a large group, in one stage; the index's variance in
// a group is the mean over its candidates of w' Var(û) w, with no
// correction for the relationships among the selected.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "index/weights.hpp"
#include "io/ebv_file.hpp"
#include "model/result.hpp"

namespace gw {

// The standard normal quantile Φ⁻¹(p) for 0 < p < 1, by Wichura's
// algorithm AS 241 (PPND16, about 16 digits).
double normal_quantile(double p);

// The selection intensity of truncation selection of the top share `p` of
// a normal distribution: φ(z) / p with z = Φ⁻¹(1 − p).
double selection_intensity(double p);

// How many of `n` candidates the top share `p` selects: ⌈p · n⌉ (a product
// that misses a whole number by rounding alone counts as that number).
std::int64_t selected_count(double p, std::int64_t n);

// The EBV index of every row whose candidate has EBVs of every trait in
// `ebv`: `index` with its group's average weights (`avg`), `rank` within its
// group on it (1 the highest; ties by identifier, then line), and
// `index_own` with its own weights (not for a candidate whose weights are
// not determined). `ids[i]` is the identifier of rows[i]. Rows without
// EBVs keep NaN and rank 0.
void rank_candidates(std::vector<CandidateRow>& rows, const EbvTable& ebv, const CandidateAverages& avg,
                     std::span<const std::string> ids);

// The summary's rows (group 1, group 2, all) for the top share `p` of each
// group, from the averages with their Var(û) sums and the candidates' rows;
// with `ebv` (and the rows ranked by rank_candidates), the selected
// candidates and the means of their EBVs, the candidates of `all` ranked on
// the overall average weights.
Summary summarize(const std::vector<CandidateRow>& rows, const CandidateAverages& avg, double p,
                  const EbvTable* ebv, std::span<const std::string> ids);

}  // namespace gw
