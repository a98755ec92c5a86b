/*
 * Builds the summary CSV: a header whose per-trait columns come from one lambda applied with each
 * prefix, then one row per group summary with its counts and values. The intensity is repeated on
 * every row, and the EBV columns appear only when summary.ebv is set. is_summary_file recognizes a
 * file by its header's start.
 */
#include "io/summary_file.hpp"

#include <cmath>
#include <vector>

#include "io/candidate_file.hpp"
#include "io/pedigree_ids.hpp"

namespace gw {

namespace {

void append_value(std::string& out, double x) {
  out += ',';
  // A value that is not finite, NaN or infinite, leaves the field empty, but its comma is still
  // written so that the columns stay aligned.
  if (std::isfinite(x)) append_number(out, x);
}

void append_values(std::string& out, const std::vector<double>& xs) {
  for (const double x : xs) append_value(out, x);
}

}  // namespace

std::string summary_text(const Summary& summary, int ntrait, const Names& names) {
  std::string s = "group,candidates";
  const auto named = [&](const char* prefix) {
    for (int t = 0; t < ntrait; ++t) {
      s += ',';
      append_identifier(s, prefix + (names.traits_named() ? names.traits[static_cast<std::size_t>(t)]
                                                           : std::to_string(t + 1)));
    }
  };
  named("rel_");
  s += ",sd_index,intensity";
  named("response_");
  if (summary.ebv) {
    s += ",selected";
    named("mean_ebv_");
  }
  s += '\n';
  for (const GroupSummary& row : summary.rows) {
    // Group 0 is the row of all candidates; groups 1 and 2 index names.groups from 0.
    if (row.group == 0)
      s += "all";
    else if (names.groups_named())
      append_identifier(s, names.groups[static_cast<std::size_t>(row.group - 1)]);
    else
      s += std::to_string(row.group);
    s += ',' + std::to_string(row.candidates);
    append_values(s, row.rel);
    append_value(s, row.sd_index);
    append_value(s, summary.intensity);
    append_values(s, row.response);
    if (summary.ebv) {
      s += ',' + std::to_string(row.selected);
      append_values(s, row.mean_ebv);
    }
    s += '\n';
  }
  return s;
}

bool is_summary_file(std::string_view start) { return start.starts_with("group,candidates,rel_"); }

}  // namespace gw
