/*
 * Builds the result table's CSV text from the traits' weights and names, and recognizes such a
 * table by its header so that a run knows it may replace it.
 */
#include "io/result_table.hpp"

#include <cmath>

#include "io/candidate_file.hpp"
#include "io/pedigree_ids.hpp"

namespace gw {

namespace {

// The writer and the check share this text, so both agree on how the header line ends.
constexpr std::string_view kHeaderEnd = ",overall average,reference,raw reference";

}  // namespace

std::string result_table_text(std::span<const TraitWeights> traits, const Names& names) {
  std::string s = "trait";
  for (const int g : {1, 2}) {
    s += ',';
    append_identifier(s, names.group(g) + " average");
  }
  s += kHeaderEnd;
  s += '\n';
  for (std::size_t t = 0; t < traits.size(); ++t) {
    if (names.traits_named())
      append_identifier(s, names.traits[t]);
    else
      s += std::to_string(t + 1);
    const TraitWeights& w = traits[t];
    for (const double x : {w.group1, w.group2, w.overall, w.reference, w.raw_reference}) {
      s += ',';
      if (!std::isnan(x)) append_number(s, x);
    }
    s += '\n';
  }
  return s;
}

bool is_result_table(std::string_view start) {
  if (!start.starts_with("trait,")) return false;
  // Each occurrence is tried, not only the first, so an earlier match that does not end the line
  // cannot hide a later one that does; LF and CRLF both count.
  for (std::size_t at = start.find(kHeaderEnd); at != std::string_view::npos; at = start.find(kHeaderEnd, at + 1)) {
    const std::string_view rest = start.substr(at + kHeaderEnd.size());
    if (rest.starts_with("\n") || rest.starts_with("\r\n")) return true;
  }
  return false;
}

}  // namespace gw
