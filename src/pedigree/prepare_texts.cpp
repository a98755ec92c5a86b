/*
 * Builds the texts that prepare writes for a pedigree: one comma-separated record line per animal,
 * the identifier text, and a labelled summary of what was read. The record text splits each
 * animal's source line again with a SourceLineSplitter built from ped.layout, so ped.source,
 * ped.layout and ped.fields must describe the same lines. Trait flags come from table_flags, which
 * are laid out animal by animal. The summary takes its counts from the PreparedPedigree and its
 * inbreeding coefficients from a separate span.
 */
#include <cstdio>
#include <string>

#include "base/fatal.hpp"
#include "base/text.hpp"
#include "io/pedigree_ids.hpp"
#include "pedigree/fields.hpp"
#include "pedigree/prepare.hpp"

namespace gw {

namespace {

// Added parents named in the summary, and traits with a line of their own.
constexpr std::size_t kAddedNamed = 10;
constexpr std::size_t kTraitLines = 20;
// Characters of the header line named in the summary.
constexpr std::size_t kHeaderChars = 60;

// Cuts the text at kHeaderChars bytes and adds "...". It steps back over UTF-8 continuation bytes
// (10xxxxxx) so that no character is split: if byte 60 continues a character, the cut moves back
// to that character's lead byte.
std::string shortened(std::string_view text) {
  if (text.size() <= kHeaderChars) return std::string(text);
  std::size_t end = kHeaderChars;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "...";
}

}  // namespace

std::string pedigree_record_text(const PreparedPedigree& ped) {
  std::string s;
  // This is only a size guess, two characters per field plus 20 per line, so that the string
  // reallocates less often.
  s.reserve(static_cast<std::size_t>(ped.lines()) * (static_cast<std::size_t>(ped.fields) * 2 + 20));
  SourceLineSplitter splitter(ped.layout);
  for (std::size_t k = 0; k < ped.ids.size(); ++k) {
    append_number(s, static_cast<std::int64_t>(k) + 1);
    s += ',';
    append_number(s, ped.id1[k]);
    s += ',';
    append_number(s, ped.id2[k]);
    // An animal with no source line is an added parent. It gets ",0" for each field from the
    // fourth up to ped.fields, so its line is as wide as the others; with 5 fields it gets ",0,0".
    if (ped.source[k].empty()) {
      for (int j = 3; j < ped.fields; ++j) s += ",0";
    } else {
      splitter.split(ped.source[k]);
      const std::vector<std::string_view>& fields = splitter.fields();
      // Fields 0 to 2 of the source line are replaced by the three numbers written above; the
      // remaining fields are copied as they were written.
      for (std::size_t j = 3; j < fields.size(); ++j) {
        s += ',';
        s += fields[j];
      }
    }
    if (!ped.table_flags.empty()) {
      const std::size_t traits = ped.records.size();
      // The flags are stored animal by animal, so animal k, trait t is at k*traits+t; with 3
      // traits, the second trait of animal 2 is at index 7.
      for (std::size_t t = 0; t < traits; ++t) s += ped.table_flags[k * traits + t] != 0 ? ",1" : ",0";
    }
    s += '\n';
  }
  return s;
}

std::string pedigree_ids_text(const PreparedPedigree& ped, std::string_view records_text) {
  return pedigree_ids_text(ped.ids, ped.source_line, records_text, ped.name);
}

std::string prepare_summary(const PreparedPedigree& ped, std::span<const double> f) {
  const auto line = [](std::string label, const std::string& value) {
    // Pads the label to at least 18 characters and always adds at least one space, so values line
    // up unless a label is 18 characters or longer.
    label.resize(std::max<std::size_t>(label.size() + 1, 18), ' ');
    return label + value + "\n";
  };
  std::string s;
  std::string read = std::to_string(ped.animals_read) + " (" + ped.name;
  if (ped.separator == Separator::semicolon) read += "; fields separated by semicolons";
  if (ped.separator == Separator::tab) read += "; fields separated by tabs";
  if (!ped.header.empty()) read += "; header line: " + shortened(ped.header);
  if (ped.comment_lines > 0)
    read += "; " + std::to_string(ped.comment_lines) + (ped.comment_lines == 1 ? " comment line" : " comment lines") +
            " skipped";
  if (ped.repeated_lines > 0)
    read += "; " + std::to_string(ped.repeated_lines) + (ped.repeated_lines == 1 ? " repeated line" : " repeated lines") +
            " ignored";
  s += line("Animals read:", read + ")");
  std::string added = std::to_string(ped.added()) + " (no line of their own; added as founders)";
  std::size_t named = 0;
  // Names only the first kAddedNamed parents that have no source line and counts the rest; 13
  // added parents give ten names and " and 3 more".
  for (std::size_t k = 0; k < ped.ids.size() && named < kAddedNamed; ++k)
    if (ped.source[k].empty()) added += (named++ == 0 ? ": " : ", ") + shown(ped.ids[k]);
  if (ped.added() > static_cast<std::int64_t>(named)) {
    if (named > 0) added += " and " + std::to_string(ped.added() - static_cast<std::int64_t>(named)) + " more";
  }
  s += line("Parents added:", added);
  s += line("Generations:", std::to_string(ped.generations) + " (numbered 0 to " + std::to_string(ped.generations - 1) + ")");
  s += line("Candidates:", std::to_string(ped.candidates[0]) + " in group 1, " + std::to_string(ped.candidates[1]) +
                               " in group 2");
  if (ped.records.empty()) s += line("Records:", "no record flags (5 fields a line)");
  // Only the first kTraitLines traits get a line each; the record counts of any later traits are
  // summed into a single line.
  for (std::size_t t = 0; t < ped.records.size() && t < kTraitLines; ++t)
    s += line("Records trait " + std::to_string(t + 1) + ":",
              std::to_string(ped.records[t]) +
                  (ped.names.traits_named() ? " (" + ped.names.traits[t] + ")" : std::string()));
  if (ped.records.size() > kTraitLines) {
    std::int64_t rest = 0;
    for (std::size_t t = kTraitLines; t < ped.records.size(); ++t) rest += ped.records[t];
    s += line("Records traits " + std::to_string(kTraitLines + 1) + " to " + std::to_string(ped.records.size()) + ":",
              std::to_string(rest) + " in all");
  }
  // A coefficient within rounding of 0 is no inbreeding.
  constexpr double kInbred = 1e-12;
  std::int64_t inbred = 0;
  double sum = 0, largest = 0;
  // The mean is taken over the inbred animals only. F values 0, 0.25 and 0.125 give 2 inbred
  // animals, a mean of 0.1875 and a largest F of 0.25.
  for (const double x : f)
    if (x > kInbred) {
      ++inbred;
      sum += x;
      largest = std::max(largest, x);
    }
  std::string value = std::to_string(inbred) + " of " + std::to_string(ped.lines());
  if (inbred > 0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "; mean F over the inbred animals %.4f, largest F %.4f", sum / static_cast<double>(inbred),
                  largest);
    value += buf;
  }
  s += line("Inbred animals:", value);
  return s;
}

}  // namespace gw
