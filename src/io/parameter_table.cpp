/*
 * Turns a delimited parameter table, made of keyword blocks, into Parameters and the text of a
 * parameter file. TableReader collects every fault message rather than stopping at the first one,
 * so one pass reports as many faults as it can. split_blocks groups rows under their keyword rows,
 * read_trait_block reads the traits and their values, and each matrix block is then read by trait
 * name and its diagonal and pairs are checked. check_blocks, file_order and check_variances
 * follow. Only when no fault has been found are the covariances built, checked for overflow,
 * packed into Parameters and written out. parameter_table_traits reads only the trait names.
 */
#include "io/parameter_table.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <string_view>

#include "base/text.hpp"
#include "io/cell_number.hpp"
#include "io/number_format.hpp"

namespace gw {

namespace {

// The kinds index the Blocks and Matrices arrays, and kBlockKinds is their size. kTraits comes
// first, so the matrix kinds are the ones from kTraits + 1 onward.
enum BlockKind : std::size_t {
  kTraits,
  kGeneticCovariance,
  kResidualCovariance,
  kGeneticCorrelation,
  kResidualCorrelation,
  kBlockKinds
};
// The order must match BlockKind, because find_word returns the index of the keyword that matched.
// The keywords are stored already normalized, singular and in lower case.
constexpr std::array<std::string_view, kBlockKinds> kKeywords = {
    "trait", "genetic covariance", "residual covariance", "genetic correlation", "residual correlation"};
constexpr std::string_view kKeywordList =
    "trait, genetic covariance, residual covariance, genetic correlation or residual correlation";

// The order must match kColumnNames, because find_word's index is used as the TraitColumn.
enum TraitColumn : std::size_t { kTarget, kPhenotypicVariance, kHeritability, kTraitColumns };
constexpr std::array<std::string_view, kTraitColumns> kColumnNames = {"target", "phenotypic variance", "heritability"};

// A residual variance on the diagonal of a residual covariance block may
// differ from the phenotypic variance less the genetic variance by this share
// of the phenotypic variance (the rounding of a difference written out).
constexpr double kResidualTolerance = 1e-9;

// What a cell of a keyword row names: a column of the block (its index), or
// one of these.
constexpr std::ptrdiff_t kNoColumn = -1;      // an empty cell
// The value is kept apart from kNoColumn so that check_unnamed_cells does not report again a cell
// under a faulty name. Both values are negative, so matrix reading skips them.
constexpr std::ptrdiff_t kFaultyColumn = -2;  // a name already reported as a fault

// A cell past the end of a row reads as empty, so short rows act as if their last cells were
// blank.
std::string_view cell_text(const DelimitedRow& row, std::size_t cell) {
  return cell < row.fields.size() ? std::string_view(row.fields[cell]) : std::string_view();
}

// A row with no fields at all also counts as empty, so a row that is not empty always has
// fields[0].
bool all_empty(const DelimitedRow& row) {
  return std::all_of(row.fields.begin(), row.fields.end(), [](const std::string& f) { return f.empty(); });
}

// A keyword or a column name as compared: lower case, underscores as blanks,
// a run of blanks as one, a final plural s dropped.
std::string normalized_word(std::string_view s) {
  // For example, " Genetic_Covariances" becomes "genetic covariance". Leading blanks are dropped
  // because `out` is still empty. Only ASCII upper-case letters are lowered.
  std::string out;
  for (const char c : s) {
    if (c == '_' || is_blank(c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  // Any final s is dropped, not only a plural one. A single letter "s" is kept because of the size
  // check.
  if (out.size() > 1 && out.back() == 's') out.pop_back();
  return out;
}

template <std::size_t N>
std::optional<std::size_t> find_word(const std::array<std::string_view, N>& words, std::string_view cell) {
  const std::string word = normalized_word(cell);
  for (std::size_t i = 0; i < N; ++i)
    if (words[i] == word) return i;
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  // Each name is formatted by shown, and the names are joined with ", ".
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + shown(name);
  return text;
}

// The table, where its cells are, and the faults found in it.
class TableReader {
 public:
  // The decimal mark is a comma when the table is separated by semicolons, and a point otherwise.
  // Every number cell is read with this mark.
  explicit TableReader(const DelimitedTable& table) : table_(table), mark_(table.separator == ';' ? ',' : '.') {}

  const std::string& name() const { return table_.name; }
  std::string at(const DelimitedRow& row) const { return table_.name + " line " + std::to_string(row.line); }
  std::string at(const DelimitedRow& row, std::size_t cell) const { return table_.name + " " + place(row, cell); }
  // The same without the file, for a second cell of a message.
  static std::string place(const DelimitedRow& row, std::size_t cell) {
    // Cells are shown counting from 1, so index 0 is shown as "cell 1".
    return "line " + std::to_string(row.line) + ", cell " + std::to_string(cell + 1);
  }
  void fault(std::string text) { faults_.push_back(std::move(text)); }
  const std::vector<std::string>& faults() const { return faults_; }
  // The faults are moved out, so this is the last call on the reader.
  std::vector<std::string> take_faults() { return std::move(faults_); }

  // The number in a cell, which holds `what` ("the target of gain"):
  // nothing for an empty cell, and for a cell that holds no number, with a
  // fault.
  std::optional<double> number(const DelimitedRow& row, std::size_t cell, const std::string& what);
  // The same for a cell that must not be empty; `advice` says what to write.
  std::optional<double> required(const DelimitedRow& row, std::size_t cell, const std::string& what,
                                 std::string_view advice);

 private:
  const DelimitedTable& table_;
  char mark_;  // the decimal mark
  std::vector<std::string> faults_;
};

std::optional<double> TableReader::number(const DelimitedRow& row, std::size_t cell, const std::string& what) {
  const std::string_view text = cell_text(row, cell);
  // An empty cell returns nothing without a fault, because whether it may be empty is up to the
  // caller. required is the variant that rejects it.
  if (text.empty()) return std::nullopt;
  const CellNumber number = read_cell_number(text, mark_);
  if (number.fault == NumberFault::none) return number.value;
  std::string message =
      at(row, cell) + ": " + quoted(text) + " (" + what + ") " + number_fault_text(text, mark_, number.fault);
  fault(std::move(message));
  return std::nullopt;
}

std::optional<double> TableReader::required(const DelimitedRow& row, std::size_t cell, const std::string& what,
                                            std::string_view advice) {
  // A cell that is not empty goes through number, so a bad number gives only the number fault, not
  // an "empty" fault as well.
  if (!cell_text(row, cell).empty()) return number(row, cell, what);
  fault(at(row, cell) + ": " + what + " is empty; write " + std::string(advice));
  return std::nullopt;
}

// A block: its keyword row and the rows up to the next keyword row.
struct Block {
  // `head` and `rows` point into the table's rows, so a Block is valid only while the table lives.
  std::size_t kind = kTraits;
  const DelimitedRow* head = nullptr;
  std::vector<const DelimitedRow*> rows;
};
using Blocks = std::array<std::optional<Block>, kBlockKinds>;

// The rows of the table by block. Rows before the first keyword row, and a
// block given twice, are faults.
Blocks split_blocks(const DelimitedTable& table, TableReader& reader) {
  Blocks blocks;
  Block* current = nullptr;
  bool started = false;
  for (const DelimitedRow& row : table.rows) {
    if (all_empty(row)) continue;
    if (const std::optional<std::size_t> kind = find_word(kKeywords, row.fields[0])) {
      std::optional<Block>& slot = blocks[*kind];
      // When a block repeats, `current` stays null, so its rows are dropped up to the next keyword
      // row rather than joined to the first block.
      current = nullptr;  // the rows of a repeated block are not read
      if (slot)
        reader.fault(reader.at(row) + " starts a second " + std::string(kKeywords[*kind]) +
                     " block (the first starts on line " + std::to_string(slot->head->line) +
                     "); move its rows into the first one and remove this keyword row");
      else
        current = &slot.emplace(Block{*kind, &row, {}});
      // After the first keyword row, `started` is true, so rows with no current block are no
      // longer reported; only the first stray row above every keyword row gives a fault.
      started = true;
    } else if (current != nullptr) {
      current->rows.push_back(&row);
    } else if (!started) {
      reader.fault(reader.at(row) + ": " + quoted(row.fields[0]) +
                   " starts no block; the table must start with the keyword row of a block (" +
                   std::string(kKeywordList) + " in its first cell): remove the rows above it or start them with a "
                   "keyword row");
      started = true;
    }
  }
  return blocks;
}

// A value in a cell under no named column: a fault, once a row.
void check_unnamed_cells(const DelimitedRow& row, const std::vector<std::ptrdiff_t>& columns, const Block& block,
                         TableReader& reader) {
  // Cell 0 holds the row's name, so checking starts at cell 1. A cell past the end of the keyword
  // row counts as unnamed.
  for (std::size_t cell = 1; cell < row.fields.size(); ++cell) {
    const std::ptrdiff_t column = cell < columns.size() ? columns[cell] : kNoColumn;
    if (column != kNoColumn || row.fields[cell].empty()) continue;
    reader.fault(reader.at(row, cell) + ": " + quoted(row.fields[cell]) +
                 " stands in a column that the keyword row on line " + std::to_string(block.head->line) +
                 " does not name; name the column there or remove the value");
    // Only the first unnamed value of a row is reported.
    return;
  }
}

struct TraitRow {
  std::string name;
  const DelimitedRow* row = nullptr;
  // Indexed by TraitColumn. A value stays empty when its column is absent or its cell was faulty.
  std::array<std::optional<double>, kTraitColumns> value;
};

struct TraitBlock {
  const Block* block = nullptr;
  std::array<std::optional<std::size_t>, kTraitColumns> column;  // the cell of each column
  std::vector<TraitRow> traits;
  // The std::less<> comparator lets find take a string_view, as matrix_name does, without building
  // a string.
  std::map<std::string, std::size_t, std::less<>> index;  // a trait's place by name

  // This is true when the column exists, whatever its cells hold.
  bool heritabilities() const { return column[kHeritability].has_value(); }
  std::size_t size() const { return traits.size(); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const TraitRow& t : traits) out.push_back(t.name);
    return out;
  }
  std::string listed() const { return "line " + std::to_string(block->head->line) + ": " + joined(names()); }
};

// The columns of the trait block from its keyword row.
std::vector<std::ptrdiff_t> trait_columns(TraitBlock& traits, TableReader& reader) {
  const DelimitedRow& head = *traits.block->head;
  // The vector has one entry per keyword-row cell. Cell 0 and empty cells stay kNoColumn.
  std::vector<std::ptrdiff_t> columns(head.fields.size(), kNoColumn);
  for (std::size_t cell = 1; cell < head.fields.size(); ++cell) {
    if (head.fields[cell].empty()) continue;
    const std::optional<std::size_t> column = find_word(kColumnNames, head.fields[cell]);
    // A cell is marked faulty first, and only a new, known name replaces the mark with its column
    // index.
    columns[cell] = kFaultyColumn;
    if (!column) {
      reader.fault(reader.at(head, cell) + ": the trait block has no column " + quoted(head.fields[cell]) +
                   "; its columns are target, phenotypic variance and heritability: rename or remove the column");
    } else if (traits.column[*column]) {
      reader.fault(reader.at(head, cell) + ": the trait block names its " + std::string(kColumnNames[*column]) +
                   " column a second time (first in cell " + std::to_string(*traits.column[*column] + 1) +
                   "); remove one of the two columns");
    } else {
      traits.column[*column] = cell;
      columns[cell] = static_cast<std::ptrdiff_t>(*column);
    }
  }
  // Target and phenotypic variance are required columns. Heritability is optional, and
  // check_blocks decides what its presence means.
  for (const std::size_t column : {kTarget, kPhenotypicVariance})
    if (!traits.column[column])
      reader.fault(reader.at(head) + ": the trait block has no " + std::string(kColumnNames[column]) +
                   " column; add one to its keyword row, with the value of every trait below it");
  return columns;
}

// The values of one trait row, each checked on its own.
void read_trait_values(TraitRow& trait, const TraitBlock& traits, TableReader& reader) {
  const DelimitedRow& row = *trait.row;
  const std::string of = " of " + shown(trait.name);
  if (const auto cell = traits.column[kTarget])
    trait.value[kTarget] = reader.required(row, *cell, "the target" + of, "the desired genetic change (0 for none)");
  if (const auto cell = traits.column[kPhenotypicVariance]) {
    auto& v = trait.value[kPhenotypicVariance];
    v = reader.required(row, *cell, "the phenotypic variance" + of, "the trait's phenotypic variance");
    // The test is written as !(v > 0), so a NaN also fails it. The value is reset so that later
    // checks skip it and cause no further faults.
    if (v && !(*v > 0)) {
      reader.fault(reader.at(row, *cell) + ": the phenotypic variance" + of + ", " + format_exact(*v) +
                   ", is not above 0; write the trait's phenotypic variance");
      v.reset();
    }
  }
  if (const auto cell = traits.column[kHeritability]) {
    auto& v = trait.value[kHeritability];
    v = reader.required(row, *cell, "the heritability" + of, "the trait's heritability (a share from 0 to 1)");
    // As with the variance, a bad heritability is reset. This also keeps every later heritability
    // within 0 to 1.
    if (v && !(*v >= 0 && *v <= 1)) {
      reader.fault(reader.at(row, *cell) + ": the heritability" + of + ", " + format_exact(*v) +
                   ", is outside 0 to 1; write it as a share of the phenotypic variance (0.3 for 30 %)");
      v.reset();
    }
  }
}

TraitBlock read_trait_block(const Block& block, TableReader& reader) {
  TraitBlock traits;
  traits.block = &block;
  const std::vector<std::ptrdiff_t> columns = trait_columns(traits, reader);
  for (const DelimitedRow* row : block.rows) {
    check_unnamed_cells(*row, columns, block, reader);
    const std::string& name = row->fields[0];
    if (name.empty()) {
      reader.fault(reader.at(*row, 0) + ": the trait row has no name; write the trait's name in its first cell");
      continue;
    }
    // The place stored is the size before the push, so index values are positions in `traits`. A
    // duplicate row keeps the first one and skips the second, values included.
    const auto [place, added] = traits.index.emplace(name, traits.size());
    if (!added) {
      reader.fault(reader.at(*row, 0) + ": the trait " + quoted(name) + " has a row already (line " +
                   std::to_string(traits.traits[place->second].row->line) +
                   "); remove one of the two rows or give the traits different names");
      continue;
    }
    traits.traits.push_back(TraitRow{name, row, {}});
    read_trait_values(traits.traits.back(), traits, reader);
  }
  // An empty trait block is a fault, which also stops the conversion, since faults block packing.
  if (traits.traits.empty())
    reader.fault(reader.at(*block.head) + ": the trait block has no trait rows; write a row per trait after its "
                 "keyword row: the trait's name, then its values in the order of the columns");
  return traits;
}

// A matrix block by trait: the row and cell of every pair of traits (none
// where the block lacks the row or the column) and its number.
struct MatrixCell {
  // A null `row` means the block lacks the row or the column for that pair. This is different from
  // a present but empty cell, which has a row and no value.
  const DelimitedRow* row = nullptr;
  std::size_t cell = 0;
  std::optional<double> value;
};

struct NamedMatrix {
  const Block* block = nullptr;
  std::size_t n = 0;
  std::vector<MatrixCell> cells;  // row by row

  // Row-major: with n = 3, (1, 2) is cells[5].
  MatrixCell& operator()(std::size_t i, std::size_t j) { return cells[i * n + j]; }
  const MatrixCell& operator()(std::size_t i, std::size_t j) const { return cells[i * n + j]; }
  std::string keyword() const { return std::string(kKeywords[block->kind]); }
  bool correlation() const { return block->kind == kGeneticCorrelation || block->kind == kResidualCorrelation; }
};

// Where a matrix block names each trait, as a row or as a column.
struct NamedPlaces {
  std::string_view role;  // "row" or "column"
  std::vector<const DelimitedRow*> row;
  std::vector<std::size_t> cell;
};

// The trait a matrix block names in a cell, the place of its first mention
// kept in `places`; a fault and kFaultyColumn for a name that is no trait or
// that the block names twice in that role.
std::ptrdiff_t matrix_name(const DelimitedRow& row, std::size_t cell, const NamedMatrix& m, const TraitBlock& traits,
                           NamedPlaces& places, TableReader& reader) {
  // Names are matched exactly against the trait rows' names, with no normalization.
  const std::string_view name = cell_text(row, cell);
  const auto found = traits.index.find(name);
  if (found == traits.index.end()) {
    reader.fault(reader.at(row, cell) + ": the " + m.keyword() + " block names a " + std::string(places.role) + " " +
                 quoted(name) + ", which is not a trait of the trait block (" + traits.listed() +
                 "); write one of those names");
    return kFaultyColumn;
  }
  const std::size_t t = found->second;
  // A non-null entry means the trait was already named in this role, so the first place found is
  // kept for the message.
  if (places.row[t] != nullptr) {
    reader.fault(reader.at(row, cell) + ": the " + m.keyword() + " block has a " + std::string(places.role) +
                 " for trait " + quoted(name) + " already (" + TableReader::place(*places.row[t], places.cell[t]) +
                 "); remove one of the two");
    return kFaultyColumn;
  }
  places.row[t] = &row;
  places.cell[t] = cell;
  return static_cast<std::ptrdiff_t>(t);
}

void check_all_named(const NamedPlaces& places, const NamedMatrix& m, const TraitBlock& traits, TableReader& reader) {
  for (std::size_t t = 0; t < traits.size(); ++t)
    if (places.row[t] == nullptr)
      reader.fault(reader.at(*m.block->head) + ": the " + m.keyword() + " block has no " + std::string(places.role) +
                   " for trait " + quoted(traits.traits[t].name) + "; add one");
}

// A matrix block read by name: every value of its rows under its columns.
NamedMatrix read_matrix(const Block& block, const TraitBlock& traits, TableReader& reader) {
  // Every cell starts with a null row. Only pairs reached through a named row and column get one.
  NamedMatrix m{&block, traits.size(), std::vector<MatrixCell>(traits.size() * traits.size())};
  const DelimitedRow& head = *block.head;
  NamedPlaces columns{"column", std::vector<const DelimitedRow*>(m.n), std::vector<std::size_t>(m.n)};
  std::vector<std::ptrdiff_t> column(head.fields.size(), kNoColumn);
  for (std::size_t cell = 1; cell < head.fields.size(); ++cell)
    if (!head.fields[cell].empty()) column[cell] = matrix_name(head, cell, m, traits, columns, reader);
  check_all_named(columns, m, traits, reader);

  NamedPlaces rows{"row", std::vector<const DelimitedRow*>(m.n), std::vector<std::size_t>(m.n)};
  for (const DelimitedRow* row : block.rows) {
    check_unnamed_cells(*row, column, block, reader);
    // A row whose name is unknown or repeated is skipped, and none of its values are read.
    const std::ptrdiff_t i = matrix_name(*row, 0, m, traits, rows, reader);
    if (i < 0) continue;
    for (std::size_t cell = 1; cell < column.size(); ++cell) {
      const std::ptrdiff_t j = column[cell];
      if (j < 0) continue;
      MatrixCell& c = m(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
      const std::string& a = traits.traits[static_cast<std::size_t>(i)].name;
      const std::string& b = traits.traits[static_cast<std::size_t>(j)].name;
      const std::string what = "the " + m.keyword() + " of " + shown(a) + " and " + shown(b);
      // A cell past the end of the row reads as empty. It still records its row and cell, so
      // check_pairs treats it as given but empty.
      c = MatrixCell{row, cell, reader.number(*row, cell, what)};
    }
  }
  check_all_named(rows, m, traits, reader);
  return m;
}

// The diagonal of a matrix block: a genetic variance must be given, a
// correlation may only be 1 (a residual variance is checked with the
// phenotypic variance).
void check_diagonal(NamedMatrix& m, const TraitBlock& traits, TableReader& reader) {
  for (std::size_t i = 0; i < m.n; ++i) {
    MatrixCell& c = m(i, i);
    // Missing rows or columns were already reported by check_all_named.
    if (c.row == nullptr) continue;
    const std::string name = shown(traits.traits[i].name);
    // An empty residual covariance diagonal is accepted here, because its variance comes from the
    // phenotypic and genetic variances.
    if (m.block->kind == kGeneticCovariance && !c.value) {
      reader.fault(reader.at(*c.row, c.cell) + ": the genetic variance of " + name +
                   " is empty; write it (the diagonal of the genetic covariance block holds the genetic variances)");
    } else if (m.correlation() && c.value && *c.value != 1) {
      reader.fault(reader.at(*c.row, c.cell) + ": the " + m.keyword() + " of " + name + " with itself is " +
                   format_exact(*c.value) + "; write 1 or leave the cell empty");
    }
  }
}

// The two cells of every pair of traits: one number, given once or twice
// alike; a correlation from -1 to 1. The number is then in both.
void check_pairs(NamedMatrix& m, const TraitBlock& traits, TableReader& reader) {
  // Each unordered pair is visited once, through the upper triangle.
  for (std::size_t i = 0; i < m.n; ++i)
    for (std::size_t j = i + 1; j < m.n; ++j) {
      MatrixCell& a = m(i, j);
      MatrixCell& b = m(j, i);
      if (a.row == nullptr || b.row == nullptr) continue;
      const std::string pair = "the " + m.keyword() + " of " + shown(traits.traits[i].name) + " and " +
                               shown(traits.traits[j].name);
      const std::string cells = reader.at(*a.row, a.cell) + " and " + TableReader::place(*b.row, b.cell);
      if (!a.value && !b.value) {
        reader.fault(cells + ": " + pair + " is empty in both cells; write it in one of them (or in both)");
        continue;
      }
      // The values are compared as doubles, so "0.5" and "0.50" agree. A value that differs in any
      // digit is a fault, and both cells are cleared.
      if (a.value && b.value && *a.value != *b.value) {
        reader.fault(cells + ": " + pair + " is " + format_exact(*a.value) + " in one cell and " +
                     format_exact(*b.value) + " in the other; write the same number in both, or leave one empty");
        a.value.reset();
        b.value.reset();
        continue;
      }
      // When only one cell holds a value, that cell is the one named in a range fault.
      const MatrixCell& given = a.value ? a : b;
      const double value = *given.value;
      if (m.correlation() && !(value >= -1 && value <= 1)) {
        reader.fault(reader.at(*given.row, given.cell) + ": " + pair + ", " + format_exact(value) +
                     ", is outside -1 to 1; write the correlation, not a covariance");
        a.value.reset();
        b.value.reset();
        continue;
      }
      // Both cells get the value, so covariance_matrix can read (i, j) or (j, i) alike.
      a.value = b.value = value;
    }
}

using Matrices = std::array<std::optional<NamedMatrix>, kBlockKinds>;

// Which blocks describe the genetic and the residual part: faults for a part
// described twice or not at all.
void check_blocks(const Blocks& blocks, const TraitBlock& traits, TableReader& reader) {
  // The genetic part needs heritabilities with a genetic correlation block, or a genetic
  // covariance block. The residual part needs one residual block. The else-if chains report at
  // most one fault for each part.
  const std::string trait_line = "the trait block (line " + std::to_string(traits.block->head->line) + ")";
  const auto line_of = [&](std::size_t kind) { return " (line " + std::to_string(blocks[kind]->head->line) + ")"; };
  // A single trait has no pairs, so it needs no correlation block and no residual block.
  const bool several = traits.size() > 1;
  if (traits.heritabilities() && blocks[kGeneticCovariance]) {
    reader.fault(reader.name() + ": " + trait_line + " has a heritability column and the table a genetic covariance "
                 "block" + line_of(kGeneticCovariance) + "; give the genetic variances once: remove the heritability "
                 "column, or replace the genetic covariance block with a genetic correlation block");
  } else if (traits.heritabilities() && !blocks[kGeneticCorrelation] && several) {
    reader.fault(reader.name() + ": " + trait_line + " has heritabilities, but the table has no genetic correlation "
                 "block; add one: a keyword row \"genetic correlation\" with the trait names, then a row per trait");
  } else if (!traits.heritabilities() && blocks[kGeneticCorrelation]) {
    reader.fault(reader.name() + ": the genetic correlation block" + line_of(kGeneticCorrelation) +
                 " needs the heritabilities: add a heritability column to " + trait_line +
                 ", or give a genetic covariance block instead");
  } else if (!traits.heritabilities() && !blocks[kGeneticCovariance]) {
    reader.fault(reader.name() + " has no genetic covariance block; add one (a keyword row \"genetic covariance\" "
                 "with the trait names, then a row per trait), or a heritability column to " + trait_line +
                 " and a genetic correlation block");
  }
  if (blocks[kResidualCovariance] && blocks[kResidualCorrelation]) {
    reader.fault(reader.name() + ": the table has a residual covariance block" + line_of(kResidualCovariance) +
                 " and a residual correlation block" + line_of(kResidualCorrelation) + "; remove one of them");
  } else if (!blocks[kResidualCovariance] && !blocks[kResidualCorrelation] && several) {
    reader.fault(reader.name() + " has no residual covariance block and no residual correlation block; add one "
                 "(a keyword row with the trait names, then a row per trait)");
  }
}

// The genetic variance of trait `i`, when the values it comes from are at
// hand.
std::optional<double> genetic_variance(const TraitBlock& traits, const Matrices& matrices, std::size_t i) {
  const TraitRow& t = traits.traits[i];
  if (traits.heritabilities()) {
    if (!t.value[kHeritability] || !t.value[kPhenotypicVariance]) return std::nullopt;
    // For example, heritability 0.3 with phenotypic variance 10 gives a genetic variance of 3.
    return *t.value[kHeritability] * *t.value[kPhenotypicVariance];
  }
  if (!matrices[kGeneticCovariance]) return std::nullopt;
  return (*matrices[kGeneticCovariance])(i, i).value;
}

// Every trait's genetic variance from 0 to its phenotypic variance, and the
// residual variance on a residual covariance diagonal equal to their
// difference.
void check_variances(const TraitBlock& traits, const Matrices& matrices, TableReader& reader) {
  for (std::size_t i = 0; i < traits.size(); ++i) {
    const TraitRow& t = traits.traits[i];
    const std::optional<double> g = genetic_variance(traits, matrices, i);
    const std::optional<double> p = t.value[kPhenotypicVariance];
    if (!g || !p) continue;
    // Only a variance from a covariance block needs the range check. A heritability already
    // checked to lie within 0 to 1, times a variance above 0, stays between 0 and that variance.
    if (!traits.heritabilities()) {
      const MatrixCell& c = (*matrices[kGeneticCovariance])(i, i);
      if (!(*g >= 0 && *g <= *p)) {
        reader.fault(reader.at(*c.row, c.cell) + ": the genetic variance of " + shown(t.name) + ", " +
                     format_exact(*g) + ", is outside 0 to its phenotypic variance " + format_exact(*p) + " (" +
                     TableReader::place(*t.row, *traits.column[kPhenotypicVariance]) + "); correct one of the two");
        continue;
      }
    }
    // Only a residual covariance block has a diagonal to compare. With a correlation block, the
    // residual variances are derived.
    if (!matrices[kResidualCovariance]) continue;
    const MatrixCell& r = (*matrices[kResidualCovariance])(i, i);
    const double difference = *p - *g;
    // The tolerance scales with the phenotypic variance. With p = 10 and g = 3, r = 7.000000005 is
    // off by 5e-9, which is within 1e-8 and accepted, while r = 7.0001 is a fault.
    if (r.value && !(std::fabs(*r.value - difference) <= kResidualTolerance * *p))
      reader.fault(reader.at(*r.row, r.cell) + ": the residual variance of " + shown(t.name) + ", " +
                   format_exact(*r.value) + ", is not the phenotypic variance less the genetic variance (" +
                   format_exact(*p) + " - " + format_exact(*g) + " = " + format_exact(difference) +
                   "); write that difference or leave the cell empty");
  }
}

// The full genetic and residual covariance matrices by the table's traits,
// from values that are all at hand.
struct Covariances {
  std::size_t n = 0;
  // Both matrices are n by n and symmetric.
  std::vector<double> genetic, residual;  // row by row
};

// A covariance matrix with `variance` on its diagonal and the off-diagonal
// covariances of `m`: given, or from a correlation r as r * sqrt(vi * vj).
std::vector<double> covariance_matrix(const std::vector<double>& variance, const std::optional<NamedMatrix>& m) {
  // The diagonal always comes from `variance`, so a residual diagonal written in the table is not
  // used. Without a block the off-diagonal stays 0. The values are dereferenced without checks,
  // which holds only when the table had no faults. For example, r = 0.5 with variances 4 and 9
  // gives 0.5 * 6 = 3.
  const std::size_t n = variance.size();
  std::vector<double> out(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      if (i == j) {
        out[i * n + j] = variance[i];
      } else if (m) {
        const double value = *(*m)(i, j).value;
        out[i * n + j] = m->correlation() ? value * std::sqrt(variance[i] * variance[j]) : value;
      }
    }
  return out;
}

Covariances covariances(const TraitBlock& traits, const Matrices& matrices) {
  Covariances c;
  c.n = traits.size();
  std::vector<double> genetic(c.n), residual(c.n);
  for (std::size_t i = 0; i < c.n; ++i) {
    // This is reached only after a table with no faults, so every optional read here holds a
    // value.
    genetic[i] = *genetic_variance(traits, matrices, i);
    residual[i] = *traits.traits[i].value[kPhenotypicVariance] - genetic[i];
  }
  // The heritability path uses the genetic correlation block. A single trait may have none, and
  // then only the diagonal is filled.
  c.genetic = covariance_matrix(genetic, traits.heritabilities() ? matrices[kGeneticCorrelation]
                                                                  : matrices[kGeneticCovariance]);
  c.residual = covariance_matrix(residual, matrices[kResidualCovariance] ? matrices[kResidualCovariance]
                                                                         : matrices[kResidualCorrelation]);
  return c;
}

// The table's trait for every place of the file: the caller's order, whose
// names and the table's must be the same, or the table's order.
std::vector<std::size_t> file_order(const TraitBlock& traits, const std::optional<TraitOrder>& order,
                                    TableReader& reader) {
  std::vector<std::size_t> places;
  // Without a caller's order, the file follows the table's row order.
  if (!order) {
    for (std::size_t t = 0; t < traits.size(); ++t) places.push_back(t);
    return places;
  }
  const std::string theirs = order->source + " (" + joined(order->names) + ")";
  std::vector<bool> listed(traits.size(), false);
  for (const std::string& name : order->names) {
    const auto found = traits.index.find(name);
    // Names are matched exactly. Every name in the caller's list is checked, so several faults can
    // come from one list.
    if (found == traits.index.end()) {
      reader.fault(reader.name() + " has no trait " + quoted(name) + ", which " + theirs + " names; add its row to " +
                   "the trait block (" + traits.listed() + ") and to every matrix, or correct the name");
    } else if (listed[found->second]) {
      reader.fault(order->source + " names the trait " + quoted(name) + " twice (" + joined(order->names) +
                   "); remove one of them");
    } else {
      listed[found->second] = true;
      places.push_back(found->second);
    }
  }
  for (std::size_t t = 0; t < traits.size(); ++t)
    if (!listed[t])
      reader.fault(reader.at(*traits.traits[t].row) + ": the trait " + quoted(traits.traits[t].name) +
                   " is not among the traits of " + theirs + "; remove it from the table or add it there");
  // `places` may be shorter than the table's traits only when there were faults, and then packed
  // is never called.
  return places;
}

// gp holds the genetic covariances on and below the diagonal, and the residual ones above it. With
// two traits, gp(0,0) and gp(1,1) are the genetic variances, gp(1,0) is the genetic covariance and
// gp(0,1) is the residual covariance. Residual variances are not stored; the phenotypic variances
// in wvp go with them.
Parameters packed(const TraitBlock& traits, const Covariances& c, const std::vector<std::size_t>& places) {
  Parameters par;
  par.ntrait = static_cast<int>(places.size());
  par.gp = Matrix<double>(par.ntrait, par.ntrait);
  for (std::size_t i = 0; i < places.size(); ++i) {
    const std::size_t a = places[i];
    par.k0.push_back(*traits.traits[a].value[kTarget]);
    par.wvp.push_back(*traits.traits[a].value[kPhenotypicVariance]);
    for (std::size_t j = 0; j < places.size(); ++j) {
      const std::size_t b = places[j];
      const auto ii = static_cast<std::int64_t>(i), jj = static_cast<std::int64_t>(j);
      par.gp(ii, jj) = j <= i ? c.genetic[a * c.n + b] : c.residual[a * c.n + b];
    }
  }
  return par;
}

// A derived covariance beyond the range of doubles (from variances near
// 1e308): a fault naming the pair.
void check_finite(const Covariances& c, const TraitBlock& traits, TableReader& reader) {
  // The matrices are symmetric, so the lower triangle covers each pair. For example, two variances
  // of 1e200 in a correlation block have a product of 1e400, which overflows, so the covariance
  // becomes infinite.
  for (std::size_t i = 0; i < c.n; ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (!std::isfinite(c.genetic[i * c.n + j]) || !std::isfinite(c.residual[i * c.n + j]))
        reader.fault(reader.name() + ": a covariance of " + quoted(traits.traits[i].name) + " and " +
                     quoted(traits.traits[j].name) + " is beyond the range of the program's numbers; give the "
                     "variances in a smaller unit");
}

}  // namespace

// Only the trait block is read. Matrix blocks are grouped but not checked, and any fault leaves
// the names empty.
ParameterTableTraits parameter_table_traits(const DelimitedTable& table) {
  TableReader reader(table);
  const Blocks blocks = split_blocks(table, reader);
  ParameterTableTraits out;
  if (blocks[kTraits]) out.names = read_trait_block(*blocks[kTraits], reader).names();
  else reader.fault(table.name + " has no trait block; start the table with a keyword row \"trait,target,phenotypic "
                    "variance\", then a row per trait");
  out.faults = reader.take_faults();
  if (!out.faults.empty()) out.names.clear();
  return out;
}

// When there is no trait block, the function returns at once, because every later step reads by
// trait.
ConvertedParameters convert_parameter_table(const DelimitedTable& table, const std::optional<TraitOrder>& order) {
  TableReader reader(table);
  const Blocks blocks = split_blocks(table, reader);
  ConvertedParameters out;
  if (!blocks[kTraits]) {
    reader.fault(table.name + " has no trait block; start the table with a keyword row \"trait,target,phenotypic "
                 "variance\", then a row per trait");
    out.faults = reader.take_faults();
    return out;
  }
  const TraitBlock traits = read_trait_block(*blocks[kTraits], reader);
  // The checks run in this order because check_variances reads matrix diagonals that
  // check_diagonal and check_pairs have already cleared of bad values.
  check_blocks(blocks, traits, reader);
  Matrices matrices;
  for (std::size_t kind = kTraits + 1; kind < kBlockKinds; ++kind) {
    if (!blocks[kind]) continue;
    NamedMatrix& m = matrices[kind].emplace(read_matrix(*blocks[kind], traits, reader));
    check_diagonal(m, traits, reader);
    check_pairs(m, traits, reader);
  }
  const std::vector<std::size_t> places = file_order(traits, order, reader);
  check_variances(traits, matrices, reader);
  // covariances dereferences values without checks, so it runs only when no fault has been found.
  // check_finite can still add faults after it.
  if (reader.faults().empty()) {
    const Covariances c = covariances(traits, matrices);
    check_finite(c, traits, reader);
    if (reader.faults().empty()) {
      out.parameters = packed(traits, c, places);
      // The trait names follow the file's order, the same order as the packed parameters.
      for (const std::size_t t : places) out.traits.push_back(traits.traits[t].name);
      out.text = parameter_file_text(out.parameters);
    }
  }
  out.faults = reader.take_faults();
  return out;
}

// Each line holds the target, the phenotypic variance and one row of gp, written with format_exact
// so that every number reads back as the same double. With two traits a line is
// "k0,wvp,gp(i,0),gp(i,1)".
std::string parameter_file_text(const Parameters& parameters) {
  std::string text;
  for (int i = 0; i < parameters.ntrait; ++i) {
    const auto t = static_cast<std::size_t>(i);
    text += format_exact(parameters.k0[t]) + ',' + format_exact(parameters.wvp[t]);
    for (int j = 0; j < parameters.ntrait; ++j) text += ',' + format_exact(parameters.gp(i, j));
    text += '\n';
  }
  return text;
}

}  // namespace gw
