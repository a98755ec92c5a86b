// Phenotype tables turned into record flags: what a cell means, which
// columns are the traits, the identifiers against the pedigree, and the
// flags of a small pedigree and of a large shuffled one.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "pedigree/records_table.hpp"

namespace gw {
namespace {

// A table of `lines`: the first is the header (line 1), the others the data
// rows (lines 2, 3, ...).
DelimitedTable table_of(const std::vector<std::vector<std::string>>& lines) {
  // Builds an in-memory table named records.csv with ';' as separator, so fault texts can be
  // matched against that file name.
  DelimitedTable table;
  table.name = "records.csv";
  table.separator = ';';
  std::int64_t line = 0;
  for (const auto& fields : lines) {
    DelimitedRow row{++line, fields};
    if (line == 1) {
      table.header = row;
    } else {
      table.rows.push_back(row);
    }
  }
  return table;
}

// Everything one call of read_record_flags yields: the faults and warnings it reported and the
// flags it returned.
struct Read {
  MessageList faults, warnings;
  RecordFlags flags;
};

// Runs read_record_flags on a table against the pedigree identifiers `ids`; the order of `ids`
// fixes the animal index used by flags.flag(animal, trait).
Read read(const DelimitedTable& table, const std::vector<std::string_view>& ids, RecordsContext context = {}) {
  // Fills in default file names only when the caller left them empty, because many expected
  // messages quote herd.csv and traits.csv literally.
  if (context.pedigree_name.empty()) context.pedigree_name = "herd.csv";
  if (context.wanted_name.empty()) context.wanted_name = "traits.csv";
  Read r;
  // Faults and warnings are filled through the two list arguments, while the flags come back as
  // the result.
  r.flags = read_record_flags(table, ids, context, r.faults, r.warnings);
  return r;
}

// Every message of `list` holds the fragments of its entry, in order.
void expect_messages(const MessageList& list, const std::vector<std::vector<std::string>>& fragments) {
  // Compares the full count, not just the shown messages, and stops on mismatch so the indexing of
  // shown() below never runs past its end.
  ASSERT_EQ(list.total(), static_cast<std::int64_t>(fragments.size())) << list.report("more");
  // Each fragment only has to occur somewhere in its message, so a case can check a few key
  // phrases without spelling out the whole text.
  for (std::size_t i = 0; i < fragments.size(); ++i)
    for (const std::string& fragment : fragments[i])
      EXPECT_NE(list.shown()[i].find(fragment), std::string::npos)
          << "message " << i << ": " << list.shown()[i] << "\nlacks: " << fragment;
}

// Each cell is read in a one-animal, one-trait table, so flag(0, 0) and records[0] reflect only
// that cell.
TEST(RecordCells, NumbersAreRecordsEmptyNaAndPointAreNoneTheRestFaults) {
  // present must give flag 1 and one record, absent flag 0 and no record with no fault, and fault
  // exactly one message quoting the cell.
  enum Meaning { present, absent, fault };
  const struct {
    std::string cell;
    Meaning meaning;
  } cases[] = {
      {"12.5", present}, {"12,5", present}, {"-3", present},   {"1e3", present},  {"+0.5E-2", present},
      {".5", present},   {"5,", present},   {"0", present},    {"-0,25e+1", present},
      {"", absent},      {"NA", absent},    {".", absent},
      {"na", fault},     {"n/a", fault},    {"NaN", fault},    {"yes", fault},    {"-", fault},
      {"1e", fault},     {"1,2,3", fault},  {"1.2.3", fault},  {"12 5", fault},   {"12kg", fault},
      {",", fault},      {"e3", fault},     {"--1", fault},
  };
  // A single identifier "A" matching the data row, so no identifier fault can mix into the cell
  // faults.
  const std::vector<std::string_view> ids = {"A"};
  for (const auto& c : cases) {
    SCOPED_TRACE("cell \"" + c.cell + "\"");
    const Read r = read(table_of({{"animal", "weight"}, {"A", c.cell}}), ids);
    // A faulty cell is checked for its message only; its flags are not asserted.
    if (c.meaning == fault) {
      expect_messages(r.faults, {{"records.csv line 2, column 2 (trait \"weight\"), animal \"A\": \"" + c.cell +
                                      "\" is neither a number nor a code for no record",
                                  "a number (12.5, 12,5, -3, 1e3) is a record, an empty cell, NA or . is none"}});
      continue;
    }
    EXPECT_TRUE(r.faults.empty()) << r.faults.report("more");
    // Either "." or "," works as the decimal mark ("12.5", "12,5", ".5", "5,"), but a lone "."
    // means no record while a lone "," is a fault.
    EXPECT_EQ(r.flags.flag(0, 0), c.meaning == present ? 1 : 0);
    EXPECT_EQ(r.flags.records, std::vector<std::int64_t>{c.meaning == present ? 1 : 0});
  }
}

// Without wanted names, every column after the first is a trait; with them, traits follow the
// wanted order and other columns are warned about as ignored.
TEST(RecordColumns, TraitsByHeaderOrWantedNamesWithTheirFaults) {
  const struct {
    const char* name;
    std::vector<std::string> header;
    std::optional<std::vector<std::string>> wanted;
    std::optional<int> parameter_traits;
    std::vector<std::string> traits;
    std::vector<std::vector<std::string>> faults, warnings;
  } cases[] = {
      {"every_column_after_the_first", {"animal", "weight", "fat %"}, {}, 2, {"weight", "fat %"}, {}, {}},
      {"wanted_order_and_ignored_columns",
       {"animal", "fat", "note", "weight", "pen"},
       std::vector<std::string>{"weight", "fat"},
       2,
       {"weight", "fat"},
       {},
       {{"records.csv: 2 columns ignored, as traits.csv names no such trait: \"note\" (column 3), \"pen\" "
         "(column 5)"}}},
      {"wanted_name_missing",
       {"animal", "weight", "Fat"},
       std::vector<std::string>{"weight", "fat"},
       {},
       {"weight", "fat"},
       {{"records.csv line 1: no column is named \"fat\", a trait of traits.csv; the columns after the identifier are "
         "\"weight\", \"Fat\"; name the trait's column as traits.csv names the trait"}},
       {{"1 column ignored", "\"Fat\" (column 3)"}}},
      {"wanted_name_on_two_columns",
       {"animal", "weight", "weight"},
       std::vector<std::string>{"weight"},
       {},
       {"weight"},
       {{"records.csv line 1: column 2 and column 3 are both named \"weight\", a trait of traits.csv; keep one column "
         "per trait"}},
       {}},
      {"wanted_name_twice",
       {"animal", "weight"},
       std::vector<std::string>{"weight", "weight"},
       {},
       {"weight", "weight"},
       {{"traits.csv names the trait \"weight\" twice; give each trait its own name"}},
       {}},
      {"two_columns_of_one_name",
       {"animal", "weight", "fat", "weight"},
       {},
       {},
       {"weight", "fat", "weight"},
       {{"records.csv line 1: column 2 and column 4 are both named \"weight\"; give each trait column its own name"}},
       {}},
      {"bad_names",
       {"animal", "", "a,b", "say \"x\"", "a\tb", "a\nb", " weight"},
       {},
       {},
       {"", "a,b", "say \"x\"", "a\tb", "a\nb", " weight"},
       {{"records.csv line 1: column 2 has no name; name every trait column by its trait"},
        {"records.csv line 1, column 3: the trait name \"a,b\" holds a comma; trait names become column names "
         "(w_NAME)",
         "rename the trait"},
        {"column 4", "holds a double quote"},
        {"column 5", "holds a tab"},
        {"column 6", "holds a line end"},
        {"column 7", "\" weight\" has blanks at an end"}},
       {}},
      {"identifier_alone",
       {"animal"},
       {},
       {},
       {},
       {{"records.csv line 1: no trait column; the header names the animal's identifier column, then one column per "
         "trait"}},
       {}},
      {"no_wanted_name",
       {"animal", "weight"},
       std::vector<std::string>{},
       {},
       {},
       {{"no trait column (traits.csv names no trait)"}},
       {{"1 column ignored"}}},
      {"fewer_than_the_parameter_file",
       {"animal", "weight", "fat"},
       {},
       3,
       {"weight", "fat"},
       {{"records.csv has 2 trait columns, but GParameter.csv has 3 traits (one a line); give one column per trait of "
         "GParameter.csv, in its order"}},
       {}},
      {"wanted_more_than_the_parameter_file",
       {"animal", "weight"},
       std::vector<std::string>{"weight"},
       2,
       {"weight"},
       {{"traits.csv names 1 trait, but GParameter.csv has 2 traits"}},
       {}},
  };
  // The data row always names "A", so each case's messages stem from the header, the wanted names
  // or the trait count alone.
  const std::vector<std::string_view> ids = {"A"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fills every trait cell with "1", a valid record, so no cell fault is reported.
    std::vector<std::string> row(c.header.size(), "1");
    row[0] = "A";
    RecordsContext context;
    // An unset wanted list means take every header column; an empty list names no trait at all,
    // which the no_wanted_name case shows is a fault with the one column ignored.
    context.wanted = c.wanted;
    // When set, the trait count is checked against the columns found
    // (fewer_than_the_parameter_file) or the wanted names (wanted_more_than_the_parameter_file).
    context.parameter_traits = c.parameter_traits;
    const Read r = read(table_of({c.header, row}), ids, context);
    EXPECT_EQ(r.flags.traits, c.traits);
    expect_messages(r.faults, c.faults);
    expect_messages(r.warnings, c.warnings);
  }
}

// "DE 0512 01" differs from the pedigree's "DE 0512 001" by one digit, so identifiers must match
// exactly to count as known.
TEST(RecordRows, IdentifiersMustNameOneAnimalOfThePedigreeOnOneRow) {
  const std::vector<std::string_view> ids = {"A", "B", "DE 0512 001"};
  const Read r = read(table_of({{"animal", "weight"},
                                {"A", "1"},
                                {"DE 0512 01", "2"},
                                {"A", "3"},
                                {"", "4"},
                                {"B"},
                                {"DE 0512 001", "x"},
                                {"B", "yes", "7"}}),
                      ids);
  expect_messages(
      r.faults,
      {{"records.csv line 3: the animal \"DE 0512 01\" is not in the pedigree herd.csv; correct the identifier, or "
        "remove the row if the animal is not in the herd"},
       {"records.csv line 4: the animal \"A\" has a row already, line 2; keep one row per animal"},
       {"records.csv line 5: no identifier in the first column; give the animal's identifier as the pedigree names it, "
        "or remove the row"},
       {"records.csv line 6: 1 field, but the header names 2 columns; give every row one field per column (an empty "
        "field for no record); the same on 1 more line: 8"},
       {"records.csv line 7, column 2 (trait \"weight\"), animal \"DE 0512 001\": \"x\"",
        "; the same on 1 more line of this column: 8"},
       {"records.csv line 8: the animal \"B\" has a row already, line 6"}});
}

// Sixty identifiers X0 to X59, none in the pedigree, produce one fault each, more than the list
// shows.
TEST(RecordRows, FiftyUnknownIdentifiersAreShownAndTheRestCounted) {
  std::vector<std::vector<std::string>> lines = {{"animal", "weight"}};
  for (int i = 0; i < 60; ++i) {
    std::string id(1, 'X');
    id += std::to_string(i);
    lines.push_back({id, "1"});
  }
  // The pedigree holds only "A", so every data row is unknown.
  const Read r = read(table_of(lines), {"A"});
  EXPECT_EQ(r.faults.total(), 60);
  ASSERT_EQ(r.faults.shown().size(), MessageList::kShown);
  EXPECT_NE(r.faults.shown()[49].find("line 51: the animal \"X49\" is not in the pedigree"), std::string::npos);
  // 60 faults with 50 shown leaves 10, which the report counts under the given label.
  EXPECT_NE(r.faults.report("unknown animals").find("10 more unknown animals"), std::string::npos);
}

TEST(RecordRows, ATableWithoutHeaderOrRowsIsAFault) {
  DelimitedTable no_header = table_of({{"animal", "weight"}, {"A", "1"}});
  // Clears the header while keeping the data row, isolating the missing-header fault.
  no_header.header.reset();
  expect_messages(read(no_header, {"A"}).faults,
                  {{"records.csv: no header line; the first line must name the columns: the animal's identifier"}});
  // A header with no data row below is a separate fault.
  expect_messages(read(table_of({{"animal", "weight"}}), {"A"}).faults,
                  {{"records.csv: no data row below the header (line 1); list one animal a row"}});
}

TEST(RecordFlagsOf, APedigreeWithParentsWithoutALine) {
  // S1 and D1 are parents without a line of their own in the pedigree; X
  // has no row in the table.
  const std::vector<std::string_view> ids = {"S1", "D1", "DE 0512 001", "X", "Y"};
  // The table lists animals in a different order than `ids` and uses the header "ID", so the
  // identifier column is found by position, not by name.
  const Read r = read(table_of({{"ID", "weight", "fat", "milk"},
                                {"DE 0512 001", "12,5", "NA", ""},
                                {"S1", "", "3", "."},
                                {"Y", ".", "", "NA"}}),
                      ids);
  EXPECT_TRUE(r.faults.empty()) << r.faults.report("more");
  EXPECT_EQ(r.flags.traits, (std::vector<std::string>{"weight", "fat", "milk"}));
  // Flags are laid out animal by animal in `ids` order, three traits each, so flag(a, t) sits at a
  // * 3 + t; D1 and X, having no row, are all zero.
  EXPECT_EQ(r.flags.flags, (std::vector<std::uint8_t>{0, 1, 0,  // S1
                                                      0, 0, 0,  // D1
                                                      1, 0, 0,  // DE 0512 001
                                                      0, 0, 0,  // X
                                                      0, 0, 0}));
  // Per trait, weight has one record (DE 0512 001, "12,5"), fat one (S1, "3"), milk none.
  EXPECT_EQ(r.flags.records, (std::vector<std::int64_t>{1, 1, 0}));
  // Counts the three data rows read, not the five pedigree animals.
  EXPECT_EQ(r.flags.rows, 3);
  // The all-empty milk column is only a warning, not a fault.
  expect_messages(r.warnings, {{"records.csv: no animal of the pedigree has a record of the trait \"milk\" (every cell "
                                "empty, NA or .); a trait without records has no information of its own"}});
}

// Rows come in a shuffled order and a third of the animals have none, so each row has to be
// matched to its animal by identifier rather than by position.
TEST(RecordFlagsOf, ALargeShuffledTableMatchesEveryAnimal) {
  constexpr int kAnimals = 200'000;
  std::vector<std::string> names;
  // Multiplying by 7919 and taking the remainder scatters the numbers, so the sorted order of
  // names differs from the index order.
  for (int a = 0; a < kAnimals; ++a) names.push_back("DE " + std::to_string(a * 7919 % 1'000'003));
  const std::vector<std::string_view> ids(names.begin(), names.end());
  std::vector<int> order(kAnimals);
  for (int a = 0; a < kAnimals; ++a) order[static_cast<std::size_t>(a)] = a;
  // A fixed seed keeps the shuffle, and so any failure, the same on every run.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::vector<std::vector<std::string>> lines = {{"animal", "a", "b"}};
  // Animals with a % 3 == 0 get no row; trait a gets "1,5" for even a, else empty; trait b gets
  // "2" when a % 5 == 0, else NA.
  for (const int a : order)
    if (a % 3 != 0)
      lines.push_back({names[static_cast<std::size_t>(a)], a % 2 == 0 ? "1,5" : "", a % 5 == 0 ? "2" : "NA"});
  const Read r = read(table_of(lines), ids);
  ASSERT_TRUE(r.faults.empty()) << r.faults.report("more");
  std::int64_t records[2] = {0, 0};
  for (std::size_t a = 0; a < ids.size(); ++a) {
    const bool row = a % 3 != 0;
    // For example a = 10 has a row and both flags set, a = 6 has no row and both flags 0, and a =
    // 5 has a row with only trait b set.
    const int expected[2] = {row && a % 2 == 0, row && a % 5 == 0};
    for (std::size_t t = 0; t < 2; ++t) {
      // ASSERT stops at the first wrong flag instead of printing up to 400,000 failures.
      ASSERT_EQ(r.flags.flag(a, t), expected[t]) << "animal " << a << " trait " << t;
      records[t] += expected[t];
    }
  }
  // The record counts must equal the sums of the expected flags, one total per trait.
  EXPECT_EQ(r.flags.records, (std::vector<std::int64_t>{records[0], records[1]}));
}

}  // namespace
}  // namespace gw
