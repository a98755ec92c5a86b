// The summary file of --summary: per group of candidates and for all of
// them, the mean reliabilities, the standard deviation of the group's
// index, the selection intensity of the share selected and the expected
// responses, and with EBVs the candidates selected and the means of their
// EBVs. Written with the result file and replaced together with it
// (commit_together).
//
// CSV: the header "group,candidates,rel_1,...,sd_index,intensity,
// response_1,...[,selected,mean_ebv_1,...]" (the traits' names in place of
// 1, 2, ... where named), then the rows of group 1, group 2 and all
// candidates ("1", "2", "all", or the groups' names and "all"); numbers
// with 17 significant digits, a value that does not exist (an empty group)
// an empty field.
#pragma once

#include <string>
#include <string_view>

#include "model/model.hpp"
#include "model/result.hpp"

namespace gw {

// The text of the summary file of `summary`, named as `names` names the
// traits and groups.
std::string summary_text(const Summary& summary, int ntrait, const Names& names);

// Whether a file that starts with `start` is a summary file this program
// wrote (its header line), which a run may replace.
bool is_summary_file(std::string_view start);

}  // namespace gw
