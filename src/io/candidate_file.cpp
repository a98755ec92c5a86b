/*
 * Builds the text of the candidate file. candidate_header makes the header line from the shared
 * CandidateColumns, and append_candidate_line makes one CSV line per row, printing numbers through
 * append_number and identifiers through append_identifier. CandidateFile wraps an AtomicFile: it
 * writes the header when it is constructed and then one line per write call, so the header always
 * comes first. Committing is left to the caller, which reaches the AtomicFile through file().
 * is_candidate_file recognises such a file by the start of its header.
 */
#include "io/candidate_file.hpp"

#include <cmath>
#include <cstdio>

#include "io/pedigree_ids.hpp"

namespace gw {

// "%.17g" gives enough significant digits for a double to read back as the same value; 32 bytes
// hold the longest such text, about 24 characters, as in "-1.2345678901234567e-308".
void append_number(std::string& out, double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  out += buf;
}

CandidateColumns CandidateColumns::of(const std::vector<double>& k0, const Names& names) {
  CandidateColumns c;
  c.k0 = k0;
  // Unnamed traits are numbered from 1, so trait 0 heads its columns as "1".
  for (std::size_t t = 0; t < k0.size(); ++t)
    c.traits.push_back(names.traits_named() ? names.traits[t] : std::to_string(t + 1));
  // Unless the groups are named, both names stay empty and every line prints the group's number.
  if (names.groups_named()) c.groups = names.groups;
  return c;
}

// Only the fixed fields and the prefix of the first weight column are checked, so the test holds
// whatever the traits are called.
bool is_candidate_file(std::string_view start) { return start.starts_with("line,id,group,w_"); }

std::string candidate_header(const CandidateColumns& columns) {
  std::string line = "line,id,group";
  // Adds one column per trait, the prefix joined to the trait's name; for example, traits "1" and
  // "2" give ",w_1,w_2".
  const auto named = [&](const char* prefix) {
    for (const std::string& trait : columns.traits) {
      line += ',';
      append_identifier(line, prefix + trait);
    }
  };
  named("w_");
  named("rel_");
  line += ",sd_index,undetermined";
  named("response_");
  line += ",source_line";
  if (columns.ebv) line += ",index,rank,index_own";
  if (columns.fixed) line += ",contemporary_group";
  if (!columns.genotyped.empty()) line += ",genotyped";
  line += '\n';
  return line;
}

void append_candidate_line(std::string& out, const CandidateRow& row, std::string_view id,
                           const CandidateColumns& columns, std::string_view source_line) {
  out += std::to_string(row.line);
  out += ',';
  append_identifier(out, id);
  out += ',';
  // Group 1 takes name 0 and any other group number takes name 1; when that name is empty, the
  // number itself is printed.
  if (const std::string& group = columns.groups[row.group == 1 ? 0 : 1]; !group.empty())
    append_identifier(out, group);
  else
    out += std::to_string(row.group);
  // A candidate whose weights are not determined has none (nor an index
  // standard deviation or responses), only its reliabilities and the reason.
  const bool determined = row.undetermined.empty();
  // An undetermined row still writes one empty field per weight, so that every line has as many
  // fields as the header.
  for (const double w : row.w) {
    out += ',';
    if (determined) append_number(out, w);
  }
  for (const double r : row.rel) {
    out += ',';
    // A NaN reliability is written as an empty field.
    if (!std::isnan(r)) append_number(out, r);
  }
  out += ',';
  if (determined) append_number(out, row.sd_index);
  out += ',';
  append_identifier(out, row.undetermined);
  for (const double k0 : columns.k0) {
    out += ',';
    // For example, a k0 of 2.0 with an sd_index of 4.0 gives 0.5; an sd_index of 0 gives an
    // infinite or NaN response, which isfinite leaves empty.
    const double response = k0 / row.sd_index;
    if (determined && std::isfinite(response)) append_number(out, response);
  }
  out += ',';
  out += source_line;
  if (columns.ebv) {
    out += ',';
    // A rank above 0 marks a row with an index; otherwise the comma already written and ",," give
    // its three empty fields.
    if (row.rank > 0) {
      append_number(out, row.index);
      out += ',' + std::to_string(row.rank) + ',';
      if (!std::isnan(row.index_own)) append_number(out, row.index_own);
    } else {
      out += ",,";
    }
  }
  // row.line counts from 1, and k indexes the per-line tables fixed->of_line and genotyped.
  const auto k = static_cast<std::size_t>(row.line - 1);
  if (columns.fixed) {
    out += ',';
    // g is a 1-based number into fixed->names; 0 or less leaves the field empty.
    if (const std::int32_t g = columns.fixed->of_line[k]; g > 0)
      append_identifier(out, columns.fixed->names[static_cast<std::size_t>(g - 1)]);
  }
  if (!columns.genotyped.empty()) out += columns.genotyped[k] ? ",1" : ",0";
  out += '\n';
}

CandidateFile::CandidateFile(const std::filesystem::path& path, CandidateColumns columns, std::string shown)
    : file_(path, std::move(shown)), columns_(std::move(columns)) {
  file_.write(candidate_header(columns_));
}

void CandidateFile::write(const CandidateRow& row, std::string_view id, std::string_view source_line) {
  // The buffer is reused, so each line is built in place before it is passed to the AtomicFile.
  line_.clear();
  append_candidate_line(line_, row, id, columns_, source_line);
  file_.write(line_);
}

}  // namespace gw
