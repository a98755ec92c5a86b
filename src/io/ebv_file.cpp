/*
 * Reads the EBV file. read_delimited splits the text into a header and rows, trait_columns finds
 * each trait's column, and read_rows stores the values of each known animal in an EbvTable of
 * nanim by ntrait doubles, all NaN at first. Faults from quoting, the header and the rows are
 * gathered and thrown in one FatalError that names at most kListed of them. Identifiers that name
 * no animal produce only a warning. The rows are read only when the header has no fault, so a
 * wrong header is reported alone.
 */
#include "io/ebv_file.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include "base/fatal.hpp"
#include "base/text.hpp"
#include "io/cell_number.hpp"
#include "io/input_file.hpp"
#include "io/pedigree_ids.hpp"
#include "syntax/delimited.hpp"

namespace gw {

namespace {

// Faults and unknown identifiers named in one message; the rest are counted.
constexpr std::size_t kListed = 10;

std::string header_text(const DelimitedRow& header) {
  std::string s;
  // Lists the header's fields, each quoted and separated by ", ", for messages.
  for (const std::string& f : header.fields) s += (s.empty() ? "" : ", ") + gw::quoted(f);
  return s;
}

// The column of every trait: by name where the traits are named, else the
// columns after the first. Faults are added to `faults`.
std::vector<std::size_t> trait_columns(const DelimitedTable& table, const EbvLayout& layout,
                                       std::vector<std::string>& faults) {
  const DelimitedRow& header = *table.header;
  const std::string where = table.name + " line " + std::to_string(header.line) + ": the header (" +
                            header_text(header) + ")";
  std::vector<std::size_t> columns;
  // Without trait names, trait t is in column t + 1 after the identifier's column; with 3 traits
  // the columns are 1, 2 and 3, and the header needs at least 4 fields.
  if (layout.trait_names.empty()) {
    for (int t = 0; t < layout.ntrait; ++t) columns.push_back(static_cast<std::size_t>(t) + 1);
    if (header.fields.size() < columns.size() + 1)
      faults.push_back(where + " has " + plural(static_cast<long long>(header.fields.size()), "column") +
                       "; write the animal's identifier in the first column and then one column of EBVs per trait (" +
                       std::to_string(layout.ntrait) + ") in the order of " + kParameterFileName);
    return columns;
  }
  std::string missing;
  for (const std::string& name : layout.trait_names) {
    // The search starts after the identifier's column, and the first column that matches wins. A
    // name that is not found leaves c equal to the field count; that column is still pushed, but
    // always together with a fault.
    std::size_t c = 1;
    while (c < header.fields.size() && header.fields[c] != name) ++c;
    if (c == header.fields.size()) missing += (missing.empty() ? "" : ", ") + gw::quoted(name);
    columns.push_back(c);
  }
  if (!missing.empty()) {
    std::string all;
    for (const std::string& name : layout.trait_names) all += (all.empty() ? "" : ",") + name;
    faults.push_back(where + " has no column for " + missing + "; name the columns of the EBVs by the traits' names " +
                     "after the identifier's column (id," + all + "), other columns are ignored");
  }
  return columns;
}

// Reads the rows into `ebv`, collecting the faults and the identifiers that
// are no animal ("ID (line N)").
void read_rows(const DelimitedTable& table, const EbvLayout& layout, const std::vector<std::size_t>& columns,
               EbvTable& ebv, std::vector<std::string>& faults, std::vector<std::string>& unknown) {
  const AnimalLookup finder(layout.nanim, layout.ids);
  // A semicolon separator means a decimal comma; any other separator means a point.
  const char mark = table.separator == ';' ? ',' : '.';
  // 0 marks an animal that no row has given yet.
  std::vector<std::int64_t> given(static_cast<std::size_t>(layout.nanim), 0);  // the line that gave each animal
  const auto T = static_cast<std::size_t>(layout.ntrait);
  for (const DelimitedRow& row : table.rows) {
    const std::string at = table.name + " line " + std::to_string(row.line);
    const std::string& id = row.fields.empty() ? std::string() : row.fields[0];
    // An empty row also ends up here, with no identifier.
    if (id.empty()) {
      faults.push_back(at + ": no identifier in the first column; write the animal's identifier there");
      continue;
    }
    const int k = finder.find(id);
    if (k < 0) {
      unknown.push_back(gw::quoted(id) + " (line " + std::to_string(row.line) + ")");
      continue;
    }
    // A second row for an animal is a fault and its cells are skipped, so the values of the first
    // row stay.
    std::int64_t& first = given[static_cast<std::size_t>(k)];
    if (first != 0) {
      faults.push_back(at + ": " + gw::quoted(id) + " is given again (first on line " + std::to_string(first) +
                       "); give each animal one row");
      continue;
    }
    first = row.line;
    for (std::size_t t = 0; t < T; ++t) {
      // A row shorter than the header gives an empty cell, which means no EBV.
      const std::string_view cell = columns[t] < row.fields.size() ? row.fields[columns[t]] : std::string_view();
      // An empty cell, "NA" or "." leaves the value NaN, which means no EBV.
      if (cell.empty() || cell == "NA" || cell == ".") continue;
      const CellNumber number = read_cell_number(cell, mark);
      // A value read without fault but not finite is reported as out of range.
      if (number.fault == NumberFault::none && std::isfinite(number.value)) {
        ebv.values[static_cast<std::size_t>(k) * T + t] = number.value;
        continue;
      }
      faults.push_back(at + ", column " + std::to_string(columns[t] + 1) + ": " + gw::quoted(cell) + " " +
                       number_fault_text(cell, mark, number.fault == NumberFault::none ? NumberFault::out_of_range
                                                                                       : number.fault) +
                       ", or leave the cell empty (or NA) for no EBV");
    }
  }
}

// "A, B, ... and N more" of the first kListed of `items`.
std::string listed(const std::vector<std::string>& items, const char* separator) {
  std::string s;
  // For example, with 13 items the text gives the first 10, then "and 3 more".
  for (std::size_t i = 0; i < items.size() && i < kListed; ++i) s += (i > 0 ? separator : "") + items[i];
  if (items.size() > kListed) s += std::string(separator) + "and " + std::to_string(items.size() - kListed) + " more";
  return s;
}

}  // namespace

// k is the 0-based animal index, and its values fill values[k*T, k*T+T). One NaN gives an empty
// span, so an animal with only some EBVs counts as having none.
std::span<const double> EbvTable::of(int k) const {
  const auto T = static_cast<std::size_t>(ntrait);
  const std::span<const double> v(values.data() + static_cast<std::size_t>(k) * T, T);
  for (const double x : v)
    if (std::isnan(x)) return {};
  return v;
}

EbvTable read_ebv_file(const std::string& name, std::string_view text, const EbvLayout& layout) {
  DelimitedReading reading = read_delimited(name, text, HeaderChoice::given);
  std::vector<std::string> faults;
  for (const DelimitedFault& f : reading.faults)
    faults.push_back(name + " line " + std::to_string(f.line) + ", column " + std::to_string(f.field) + ": " +
                     (f.kind == QuoteFault::unterminated ? "a quoted field is not closed on its line; close its quote"
                                                         : "text follows a closing quote; quote the whole field"));
  EbvTable ebv;
  ebv.ntrait = layout.ntrait;
  // NaN everywhere marks "no EBV" until a row gives a value.
  ebv.values.assign(static_cast<std::size_t>(layout.nanim) * static_cast<std::size_t>(layout.ntrait),
                    std::numeric_limits<double>::quiet_NaN());
  // A missing header ends reading at once, ahead of any quoting faults already collected.
  if (!reading.table.header)
    throw FatalError::diagnostic(name + ": the file holds no header line; write a header (the identifier's column, "
                                 "then the traits' columns) and one row per animal",
                                 ExitStatus::bad_input);
  const std::vector<std::size_t> columns = trait_columns(reading.table, layout, faults);
  std::vector<std::string> unknown;
  // With any header or quoting fault the rows are not read, since their columns may be misplaced.
  if (faults.empty()) read_rows(reading.table, layout, columns, ebv, faults, unknown);
  if (!faults.empty())
    throw FatalError::diagnostic(
        (faults.size() > 1 ? plural(static_cast<long long>(faults.size()), "fault") + " in " + name + ":\n" : "") +
            listed(faults, "\n"),
        ExitStatus::bad_input);
  if (!unknown.empty())
    ebv.warning = name + ": " + plural(static_cast<long long>(unknown.size()), "identifier") +
                  (unknown.size() == 1 ? " that names" : " that name") + std::string(" no animal of ") + kPedigreeFileName + " (ignored): " + listed(unknown, ", ") +
                  (layout.ids.empty() ? "; without " + std::string(kPedigreeIdsFileName) + " the animals are named by their line number"
                                      : "; check the identifiers if a candidate lacks its EBVs");
  return ebv;
}

}  // namespace gw
