#include "pedigree/records_table.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <unordered_map>
#include <utility>

#include "base/text.hpp"
#include "io/cell_number.hpp"
#include "pedigree/fields.hpp"

namespace gw {

namespace {

// Names listed in one message; the rest are counted.
constexpr std::size_t kNamesListed = 20;
// Line numbers named for a fault repeated on many rows.
constexpr std::size_t kLinesNamed = 5;
// A column of the header that holds no trait.
constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);

enum class Cell { present, absent, invalid };

// A number (optional sign, digits with a point or a decimal comma, optional
// exponent) is a record; empty, NA and . are none. Only presence matters,
// so either decimal mark will do, and so will a number beyond the range of
// doubles.
Cell classify(std::string_view cell) {
  if (cell.empty() || cell == "NA" || cell == ".") return Cell::absent;
  return read_cell_number(cell, '.').fault == NumberFault::malformed ? Cell::invalid : Cell::present;
}

// Identifier -> 0-based animal number, by open addressing in a table sized
// once for all animals (at most half full). A slot holds the animal number
// plus 1, 0 when empty; an identifier given twice keeps its first number.
class AnimalIndex {
 public:
  explicit AnimalIndex(std::span<const std::string_view> ids)
      : ids_(ids), slots_(std::bit_ceil(std::max<std::size_t>(16, 2 * ids.size())), 0), mask_(slots_.size() - 1) {
    for (std::size_t a = 0; a < ids.size(); ++a) {
      const std::size_t at = probe(ids[a]);
      if (slots_[at] == 0) slots_[at] = static_cast<std::uint32_t>(a + 1);
    }
  }

  // The number of `id`, or -1.
  std::int64_t find(std::string_view id) const { return static_cast<std::int64_t>(slots_[probe(id)]) - 1; }

 private:
  std::span<const std::string_view> ids_;
  std::vector<std::uint32_t> slots_;
  std::size_t mask_;

  // The slot of `id`, or the empty slot where it would go.
  std::size_t probe(std::string_view id) const {
    std::size_t at = std::hash<std::string_view>{}(id) & mask_;
    while (slots_[at] != 0 && ids_[slots_[at] - 1] != id) at = (at + 1) & mask_;
    return at;
  }
};

// A fault of one kind on many rows, reported once: the first in full, then
// the number and the first lines of the others.
class RepeatedFault {
 public:
  template <class MakeText>
  void add(MessageList& list, std::int64_t line, MakeText&& make_text) {
    if (count_++ == 0) {
      index_ = list.add(std::forward<MakeText>(make_text));
    } else if (lines_.size() < kLinesNamed) {
      lines_.push_back(line);
    }
  }
  std::int64_t count() const { return count_; }
  // Appends the others to the first: "; the same on N more lines`where`: L1, L2".
  void finish(MessageList& list, const std::string& where) const {
    if (count_ > 1)
      list.amend(index_,
                 "; the same on " + plural(count_ - 1, "more line") + where + ": " + line_list(lines_, count_ - 1));
  }

 private:
  std::size_t index_ = MessageList::kNotShown;
  std::int64_t count_ = 0;
  std::vector<std::int64_t> lines_;
};

// "a, b, c" with the first kNamesListed items, then " and N more".
std::string listed(const std::vector<std::string>& items) {
  std::string s;
  for (std::size_t i = 0; i < items.size() && i < kNamesListed; ++i) s += (i == 0 ? "" : ", ") + items[i];
  if (items.size() > kNamesListed) s += " and " + std::to_string(items.size() - kNamesListed) + " more";
  return s;
}

// What makes `name` unusable as a column name of the result file, or
// nothing.
const char* name_flaw(std::string_view name) {
  if (name.find(',') != std::string_view::npos) return "holds a comma";
  if (name.find('"') != std::string_view::npos) return "holds a double quote";
  if (name.find('\t') != std::string_view::npos) return "holds a tab";
  if (name.find_first_of("\r\n") != std::string_view::npos) return "holds a line end";
  if (is_blank(name.front()) || is_blank(name.back())) return "has blanks at an end";
  return nullptr;
}

// Reads one table into the flags of one pedigree's animals.
class RecordsReader {
 public:
  RecordsReader(const DelimitedTable& table, std::span<const std::string_view> ids, const RecordsContext& context,
                MessageList& faults, MessageList& warnings)
      : table_(table), ids_(ids), context_(context), faults_(faults), warnings_(warnings), index_(ids) {}

  RecordFlags read() {
    if (!table_.header) {
      faults_.add([&] {
        return table_.name + ": no header line; the first line must name the columns: the animal's identifier, then "
                             "one column per trait, named by the trait";
      });
      return std::move(result_);
    }
    header_line_ = table_.header->line;
    find_fixed_column();
    if (context_.wanted) {
      wanted_columns();
    } else {
      all_columns();
    }
    header_faults();
    read_rows();
    no_record_warning();
    return std::move(result_);
  }

 private:
  const DelimitedTable& table_;
  std::span<const std::string_view> ids_;
  const RecordsContext& context_;
  MessageList& faults_;
  MessageList& warnings_;
  AnimalIndex index_;
  RecordFlags result_;
  std::int64_t header_line_ = 0;
  std::vector<std::size_t> columns_;   // per trait: its 0-based column, kNoColumn when missing
  std::vector<std::int64_t> row_line_;  // per animal: the line of its row, 0 before it is read
  std::vector<RepeatedFault> cell_faults_;  // per trait
  RepeatedFault width_fault_, no_id_fault_, no_group_fault_;
  std::size_t fixed_ = kNoColumn;  // the column of contemporary groups
  std::unordered_map<std::string, std::int32_t> group_numbers_;

  const std::vector<std::string>& header() const { return table_.header->fields; }
  std::string where_header() const { return where(table_.name, header_line_); }
  static std::string column(std::size_t c) { return "column " + std::to_string(c + 1); }

  // The column of contemporary groups, by its header name: a fault when
  // the header has none.
  void find_fixed_column() {
    if (context_.fixed_column.empty()) return;
    for (std::size_t c = 1; c < header().size() && fixed_ == kNoColumn; ++c)
      if (header()[c] == context_.fixed_column) fixed_ = c;
    if (fixed_ != kNoColumn) return;
    faults_.add([&] {
      std::vector<std::string> names;
      for (std::size_t c = 1; c < header().size(); ++c) names.push_back(gw::quoted(header()[c]));
      return where_header() + ": no column is named " + gw::quoted(context_.fixed_column) + " (" +
             context_.fixed_flag + ")" +
             (names.empty() ? "; the header names no column after the identifier"
                            : "; the columns after the identifier are " + listed(names)) +
             "; give " + context_.fixed_flag + " the header name of the column of contemporary groups";
    });
  }

  // Every column after the first is a trait (but the column of contemporary
  // groups).
  void all_columns() {
    for (std::size_t c = 1; c < header().size(); ++c) {
      if (c == fixed_) continue;
      columns_.push_back(c);
      result_.traits.push_back(header()[c]);
    }
  }

  // The columns of the wanted traits, in the wanted order; the others are
  // ignored.
  void wanted_columns() {
    std::vector<bool> used(header().size(), false);
    if (fixed_ != kNoColumn) used[fixed_] = true;
    for (const std::string& name : *context_.wanted) {
      std::vector<std::size_t> found;
      for (std::size_t c = 1; c < header().size(); ++c)
        if (header()[c] == name) found.push_back(c);
      columns_.push_back(found.empty() ? kNoColumn : found.front());
      result_.traits.push_back(name);
      for (const std::size_t c : found) used[c] = true;
      if (found.empty()) missing_fault(name);
      if (found.size() > 1)
        faults_.add([&] {
          return where_header() + ": " + column(found[0]) + " and " + column(found[1]) + " are both named " +
                 gw::quoted(name) + ", a trait of " + context_.wanted_name + "; keep one column per trait";
        });
    }
    std::vector<std::string> ignored;
    for (std::size_t c = 1; c < header().size(); ++c)
      if (!used[c]) ignored.push_back(gw::quoted(header()[c]) + " (" + column(c) + ")");
    if (!ignored.empty())
      warnings_.add([&] {
        return table_.name + ": " + plural(static_cast<long long>(ignored.size()), "column") + " ignored, as " +
               context_.wanted_name + " names no such trait: " + listed(ignored);
      });
  }

  void missing_fault(const std::string& name) {
    faults_.add([&] {
      std::vector<std::string> names;
      for (std::size_t c = 1; c < header().size(); ++c) names.push_back(gw::quoted(header()[c]));
      return where_header() + ": no column is named " + gw::quoted(name) + ", a trait of " + context_.wanted_name +
             (names.empty() ? "; the header names no column after the identifier"
                            : "; the columns after the identifier are " + listed(names)) +
             "; name the trait's column as " + context_.wanted_name + " names the trait";
    });
  }

  // The traits' names, their number, and their number against the
  // parameter file.
  void header_faults() {
    if (result_.traits.empty())
      faults_.add([&] {
        return where_header() + ": no trait column" +
               (context_.wanted ? " (" + context_.wanted_name + " names no trait)" : std::string()) +
               "; the header names the animal's identifier column, then one column per trait";
      });
    for (std::size_t t = 0; t < result_.traits.size(); ++t) name_fault(t);
    repeated_name_faults();
    const auto n = static_cast<long long>(result_.traits.size());
    if (context_.parameter_traits && n > 0 && n != *context_.parameter_traits)
      faults_.add([&] {
        return (context_.wanted ? context_.wanted_name + " names " + plural(n, "trait")
                                : table_.name + " has " + plural(n, "trait column")) +
               ", but " + context_.parameter_name + " has " + plural(*context_.parameter_traits, "trait") +
               " (one a line); give one column per trait of " + context_.parameter_name + ", in its order";
      });
  }

  void name_fault(std::size_t t) {
    const std::string& name = result_.traits[t];
    const std::size_t c = columns_[t];
    if (c == kNoColumn) return;
    if (name.empty()) {
      faults_.add([&] {
        return where_header() + ": " + column(c) + " has no name; name every trait column by its trait";
      });
      return;
    }
    if (const char* flaw = name_flaw(name))
      faults_.add([&] {
        return where_header() + ", " + column(c) + ": the trait name " + gw::quoted(name) + " " + flaw +
               "; trait names become column names (w_NAME) and hold no comma, double quote, tab or line end and no "
               "blanks at either end: rename the trait";
      });
  }

  // Two traits of one name: two columns of the header, or one trait named
  // twice by the wanted names.
  void repeated_name_faults() {
    std::unordered_map<std::string_view, std::size_t> first;
    for (std::size_t t = 0; t < result_.traits.size(); ++t) {
      const std::string& name = result_.traits[t];
      const auto [it, inserted] = first.try_emplace(name, t);
      if (inserted || name.empty()) continue;
      faults_.add([&] {
        if (context_.wanted)
          return context_.wanted_name + " names the trait " + gw::quoted(name) + " twice; give each trait its own name";
        return where_header() + ": " + column(columns_[it->second]) + " and " + column(columns_[t]) +
               " are both named " + gw::quoted(name) + "; give each trait column its own name";
      });
    }
  }

  void read_rows() {
    result_.rows = static_cast<std::int64_t>(table_.rows.size());
    if (table_.rows.empty())
      faults_.add([&] {
        return table_.name + ": no data row below the header (line " + std::to_string(header_line_) +
               "); list one animal a row: its identifier, then its records";
      });
    const std::size_t traits = result_.traits.size();
    result_.flags.assign(ids_.size() * traits, 0);
    result_.records.assign(traits, 0);
    row_line_.assign(ids_.size(), 0);
    if (fixed_ != kNoColumn) result_.group_of.assign(ids_.size(), 0);
    cell_faults_.resize(traits);
    for (const DelimitedRow& row : table_.rows) read_row(row);
    width_fault_.finish(faults_, "");
    no_id_fault_.finish(faults_, "");
    no_group_fault_.finish(faults_, "");
    for (std::size_t t = 0; t < traits; ++t) cell_faults_[t].finish(faults_, " of this column");
  }

  void read_row(const DelimitedRow& row) {
    const std::vector<std::string>& f = row.fields;
    if (f.size() != header().size())
      width_fault_.add(faults_, row.line, [&] {
        return where(table_.name, row.line) + ": " + plural(static_cast<long long>(f.size()), "field") +
               ", but the header names " + plural(static_cast<long long>(header().size()), "column") +
               "; give every row one field per column (an empty field for no record)";
      });
    const std::int64_t animal = f.empty() || f[0].empty() ? no_identifier(row.line) : match(row.line, f[0]);
    const std::size_t traits = result_.traits.size();
    bool recorded = false;
    for (std::size_t t = 0; t < traits; ++t) {
      const std::size_t c = columns_[t];
      if (c >= f.size()) continue;
      const Cell cell = classify(f[c]);
      if (cell == Cell::present && animal >= 0) {
        result_.flags[static_cast<std::size_t>(animal) * traits + t] = 1;
        ++result_.records[t];
        recorded = true;
      }
      if (cell == Cell::invalid) cell_fault(row, t, c);
    }
    if (recorded && fixed_ != kNoColumn) take_group(row, static_cast<std::size_t>(animal));
  }

  // The contemporary group of a recorded animal's row: a fault when its
  // cell is empty.
  void take_group(const DelimitedRow& row, std::size_t animal) {
    const std::string* cell = fixed_ < row.fields.size() ? &row.fields[fixed_] : nullptr;
    if (cell == nullptr || cell->empty()) {
      no_group_fault_.add(faults_, row.line, [&] {
        return where(table_.name, row.line) + ", " + column(fixed_) + " (" + gw::quoted(context_.fixed_column) +
               "), animal " + gw::quoted(row.fields[0]) +
               ": no contemporary group, but the animal has records; give the group its records were taken in";
      });
      return;
    }
    const auto [it, fresh] =
        group_numbers_.try_emplace(*cell, static_cast<std::int32_t>(result_.group_names.size()) + 1);
    if (fresh) result_.group_names.push_back(*cell);
    result_.group_of[animal] = it->second;
  }

  std::int64_t no_identifier(std::int64_t line) {
    no_id_fault_.add(faults_, line, [&] {
      return where(table_.name, line) + ": no identifier in the first column; give the animal's identifier as the "
                                        "pedigree names it, or remove the row";
    });
    return -1;
  }

  // The animal of a row's identifier; -1 (and a fault) for an identifier
  // that the pedigree lacks or that has a row already.
  std::int64_t match(std::int64_t line, const std::string& id) {
    const std::int64_t animal = index_.find(id);
    if (animal < 0) {
      faults_.add([&] {
        return where(table_.name, line) + ": the animal " + gw::quoted(id) + " is not in the pedigree" +
               (context_.pedigree_name.empty() ? "" : " " + context_.pedigree_name) +
               "; correct the identifier, or remove the row if the animal is not in the herd";
      });
      return -1;
    }
    std::int64_t& first = row_line_[static_cast<std::size_t>(animal)];
    if (first != 0) {
      faults_.add([&] {
        return where(table_.name, line) + ": the animal " + gw::quoted(id) + " has a row already, line " +
               std::to_string(first) + "; keep one row per animal";
      });
      return -1;
    }
    first = line;
    return animal;
  }

  void cell_fault(const DelimitedRow& row, std::size_t t, std::size_t c) {
    cell_faults_[t].add(faults_, row.line, [&] {
      return where(table_.name, row.line) + ", " + column(c) + " (trait " + gw::quoted(result_.traits[t]) +
             "), animal " + gw::quoted(row.fields[0]) + ": " + gw::quoted(row.fields[c]) +
             " is neither a number nor a code for no record; a number (12.5, 12,5, -3, 1e3) is a record, an empty "
             "cell, NA or . is none: correct the cell";
    });
  }

  // Traits whose cells are all empty (a column with faulty cells has a
  // fault already).
  void no_record_warning() {
    std::vector<std::string> names;
    for (std::size_t t = 0; t < result_.records.size(); ++t)
      if (result_.records[t] == 0 && columns_[t] != kNoColumn && cell_faults_[t].count() == 0)
        names.push_back(gw::quoted(result_.traits[t]));
    if (names.empty() || table_.rows.empty()) return;
    warnings_.add([&] {
      return table_.name + ": no animal of the pedigree has a record of " +
             (names.size() == 1 ? "the trait " : "the traits ") + listed(names) +
             " (every cell empty, NA or .); a trait without records has no information of its own: check the column";
    });
  }
};

}  // namespace

RecordFlags read_record_flags(const DelimitedTable& table, std::span<const std::string_view> ids,
                              const RecordsContext& context, MessageList& faults, MessageList& warnings) {
  return RecordsReader(table, ids, context, faults, warnings).read();
}

}  // namespace gw
