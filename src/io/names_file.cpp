/*
 * Reads and writes the CSV names file that sits beside the pedigree file. names_file_text writes
 * the header, a fingerprint row for the pedigree text, then trait rows and, when both groups are
 * named, two group rows. read_names_file loads the file and hands its text to names_of. names_of
 * splits the text into rows with csv_rows, checks the header and the fingerprint, feeds each later
 * row to add_name in order, and ends with ambiguity. The first Fault found becomes a one-line
 * warning that also tells the user to prepare the pedigree again, and no names are returned.
 */
#include "io/names_file.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "io/input_file.hpp"
#include "io/pedigree_ids.hpp"
#include "syntax/delimited.hpp"

namespace gw {

namespace {

constexpr std::string_view kHeader = "kind,number,name";
constexpr std::string_view kPrepareAgain = "; prepare the pedigree again so that the names belong to it";

using CsvRow = DelimitedRow;

// What is wrong with a names file, and on which line (0: the file as a whole).
struct Fault {
  std::int64_t line = 0;
  std::string why;
};

// The rows of the file's text, each line split at its commas as the
// delimited reader splits CSV (quoted fields, doubled quotes), blank lines
// left out; a fault for the first line whose quotes cannot be read.
std::vector<CsvRow> csv_rows(std::string_view text, std::optional<Fault>& fault) {
  std::vector<CsvRow> rows;
  std::vector<std::string_view> fields;
  std::string unquoted;
  std::int64_t line = 0;
  // The loop stops after the first row with a quote fault. That row is still pushed at the end of
  // the body, but names_of returns the fault before it reads any row. When the last line has no
  // newline, end is text.size(), so pos moves past the end and the loop ends.
  for (std::size_t pos = 0; pos < text.size() && !fault;) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(pos, end - pos);
    // A trailing carriage return is dropped, so files with CRLF line ends give the same fields as
    // files with LF.
    if (l.ends_with('\r')) l.remove_suffix(1);
    pos = end + 1;
    ++line;
    // A blank line still counts in `line`, so the line in a fault matches the line in the file.
    if (l.find_first_not_of(" \t") == std::string_view::npos) continue;
    const FieldSplit split = split_fields(Separator::comma, l, fields, unquoted);
    if (split.fault != QuoteFault::none)
      fault = Fault{line, split.fault == QuoteFault::unterminated ? "a quoted field is not closed on its line"
                                                                  : "text follows a closing quote"};
    rows.push_back({line, std::vector<std::string>(fields.begin(), fields.end())});
  }
  return rows;
}

// The fingerprint row: the pedigree file the names belong to.
std::optional<Fault> fingerprint_fault(const CsvRow& row, std::string_view pedigree_text) {
  // The fingerprint must be the first row after the header. Blank lines do not count, because
  // csv_rows has already dropped them.
  if (row.fields.size() < 3 || row.fields[0] != "fingerprint" || row.fields[1] != "0")
    return Fault{row.line, "the file has no fingerprint of " + std::string(kPedigreeFileName) +
                               " (the row fingerprint,0,...), so it cannot be told whether the names belong to it"};
  const std::string expected = pedigree_fingerprint(pedigree_text);
  if (row.fields[2] != expected)
    return Fault{0, "it belongs to another " + std::string(kPedigreeFileName) + " (its fingerprint row says \"" +
                        row.fields[2] + "\", but the file is \"" + expected +
                        "\"): the pedigree file was changed or prepared again without it"};
  return std::nullopt;
}

// One row "trait,T,NAME" or "group,G,NAME" into `names`, in the order of
// the numbers.
std::optional<Fault> add_name(const CsvRow& row, Names& names, std::size_t& groups) {
  if (row.fields.size() < 3) return Fault{row.line, "not three fields kind,number,name"};
  const std::string& kind = row.fields[0];
  const std::string& number = row.fields[1];
  const std::string name(identifier_from_field(row.fields[2]));
  const bool trait = kind == "trait";
  if (!trait && kind != "group")
    return Fault{row.line, "the kind " + gw::quoted(kind) + " is neither trait nor group"};
  // Group rows are counted in `groups`, apart from the trait count, so trait and group rows may
  // come in any mix.
  if (!trait && groups == 2) return Fault{row.line, "a third group row, where there are two groups"};
  // Numbers are compared as text. After two trait rows only "3" is accepted, so "03" or " 3" is a
  // fault.
  const std::size_t expected = trait ? names.traits.size() + 1 : groups + 1;
  if (number != std::to_string(expected))
    return Fault{row.line, "the " + kind + " number is " + gw::quoted(number) + ", where " + std::to_string(expected) +
                               " comes next"};
  if (name.empty()) return Fault{row.line, "the name of " + kind + " " + number + " is empty"};
  if (trait)
    names.traits.push_back(name);
  else
    names.groups[groups++] = name;
  return std::nullopt;
}

// Names that no file could tell apart.
std::optional<Fault> ambiguity(const Names& names, std::size_t groups) {
  // Zero groups and two groups are both accepted, but one alone is not.
  if (groups == 1) return Fault{0, "it names group 1 but not group 2"};
  if (groups == 2 && names.groups[0] == names.groups[1])
    return Fault{0, "both groups are named " + gw::quoted(names.groups[0])};
  // Each pair is checked once, and the first duplicate found is reported. For traits a, b, a the
  // message is "traits 1 and 3".
  for (std::size_t t = 0; t < names.traits.size(); ++t)
    for (std::size_t u = 0; u < t; ++u)
      if (names.traits[u] == names.traits[t])
        return Fault{0, "traits " + std::to_string(u + 1) + " and " + std::to_string(t + 1) + " are both named " +
                            gw::quoted(names.traits[t])};
  return std::nullopt;
}

std::optional<Fault> names_of(std::string_view text, std::string_view pedigree_text, Names& names) {
  std::optional<Fault> fault;
  const std::vector<CsvRow> rows = csv_rows(text, fault);
  if (fault) return fault;
  if (rows.empty()) return Fault{0, "the file is empty"};
  const std::vector<std::string>& header = rows[0].fields;
  if (header.size() < 3 || header[0] != "kind" || header[1] != "number" || header[2] != "name")
    return Fault{rows[0].line, "the first line is not the header " + std::string(kHeader)};
  if (rows.size() < 2)
    return Fault{0, "the file has no fingerprint of " + std::string(kPedigreeFileName) +
                        ", so it cannot be told whether the names belong to it"};
  // A fault is assigned and tested in one step, so the first failing check ends the read.
  if ((fault = fingerprint_fault(rows[1], pedigree_text))) return fault;
  std::size_t groups = 0;
  // Rows 0 and 1 are the header and the fingerprint, so names start at row 2.
  for (std::size_t r = 2; r < rows.size(); ++r)
    if ((fault = add_name(rows[r], names, groups))) return fault;
  return ambiguity(names, groups);
}

}  // namespace

std::string names_file_text(const Names& names, std::string_view pedigree_text) {
  // The header and the fingerprint row come first, in the same order that names_of reads them.
  std::string s = std::string(kHeader) + "\nfingerprint,0," + pedigree_fingerprint(pedigree_text) + "\n";
  const auto row = [&](const char* kind, std::size_t number, const std::string& name) {
    s += kind;
    s += ',';
    s += std::to_string(number);
    s += ',';
    append_identifier(s, name);
    s += '\n';
  };
  for (std::size_t t = 0; t < names.traits.size(); ++t) row("trait", t + 1, names.traits[t]);
  // Group rows are written only when groups_named() holds, and then both of them, which keeps the
  // "both groups or none" rule that ambiguity enforces when reading.
  if (names.groups_named())
    for (std::size_t g = 0; g < 2; ++g) row("group", g + 1, names.groups[g]);
  return s;
}

std::optional<Names> read_names_file(const std::filesystem::path& dir, std::string_view pedigree_text,
                                     std::string& warning) {
  std::optional<InputText> file;
  try {
    // An empty result means the file does not exist. That case returns nothing and leaves
    // `warning` alone.
    file = load_existing_file(dir, kNamesFileName);
  } catch (const FatalError& e) {
    // A file that exists but cannot be loaded becomes a warning rather than an error that stops
    // the run.
    warning = e.text() + std::string(kPrepareAgain);
    return std::nullopt;
  }
  if (!file) return std::nullopt;
  Names names;
  if (const std::optional<Fault> fault = names_of(file->text, pedigree_text, names)) {
    warning = std::string(kNamesFileName) + (fault->line > 0 ? " line " + std::to_string(fault->line) : "") +
              ": " + fault->why + std::string(kPrepareAgain);
    return std::nullopt;
  }
  return names;
}

}  // namespace gw
