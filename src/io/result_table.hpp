// The result table: the result file's weights of every trait with a header
// and the names of the traits and the groups, as a spreadsheet reads it,
// and the reference weights before their scaling. Written beside the result
// file on every run and replaced together with it (commit_together); the
// result file keeps its own layout.
//
// CSV: the header "trait,group 1 average,group 2 average,overall average,
// reference,raw reference" (the groups' names in place of "group 1" and
// "group 2" when they are named), then one row per trait in the order of
// the parameter file: its name (its number when the traits are unnamed) and
// the values with 17 significant digits as the candidate file writes them;
// a group average without candidates (NaN) is an empty field. Names are
// written as append_identifier writes identifiers.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "model/model.hpp"
#include "model/result.hpp"

namespace gw {

inline constexpr const char* kResultTableName = "Weighted_table.csv";

// The text of the result table of `traits`, named as `names` names them.
std::string result_table_text(std::span<const TraitWeights> traits, const Names& names);

// Whether a file that starts with `start` is a result table this program
// wrote (its header: "trait," first, and ",overall average,reference,raw
// reference" ending a line), which a run may replace.
bool is_result_table(std::string_view start);

}  // namespace gw
