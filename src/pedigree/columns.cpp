/*
 * Turns the KEY=COL items of --columns into the 0-based source columns of a FieldLayout.
 * resolve_columns parses each item with parse_item and resolves its column through column_of,
 * which tries a 1-based number first and then a header name. It collects every fault rather than
 * stopping at the first. Only when all items resolve does it run check_keys and fill
 * layout.columns: five fixed slots in kKeys order, then one entry appended per trait item.
 * names_some_column reuses the same parsing to tell whether a line's fields contain a column name
 * that an item gives.
 */
#include "pedigree/columns.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "base/text.hpp"

namespace gw {

namespace {

// The keys, in the order of the fields of the pedigree file (trait last,
// repeatable).
constexpr std::array<std::string_view, 6> kKeys = {"id", "sire", "dam", "candidate", "group", "trait"};
// kTrait is also the number of fixed fields, so keys below it index the fixed slots of
// layout.columns. kGroup is the only fixed key that may be left out.
constexpr std::size_t kTrait = 5, kGroup = 4;
constexpr std::string_view kAdvice = "write --columns id=COL,sire=COL,dam=COL,candidate=COL[,group=COL][,trait=COL...]";

struct Item {
  std::size_t key = 0;
  std::string_view text;  // the whole item
  std::string_view column;
};

// `column` as a 1-based column number, or nothing.
std::optional<std::size_t> column_number(std::string_view column) {
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(column.data(), column.data() + column.size(), n);
  // Trailing text and 0 are refused. "3" gives 3, "3a" stops early, and "0" is refused because
  // columns are 1-based. A signed or oversized text already fails in from_chars.
  if (ec != std::errc() || end != column.data() + column.size() || n == 0) return std::nullopt;
  return n;
}

// `text` split into KEY and COL, or nothing for an item that is not one.
std::optional<Item> parse_item(std::string_view text) {
  const std::size_t eq = text.find('=');
  // An item needs a '=' with text after it, so "id=" and "id" are not items. The key ends at the
  // first '=', so "trait=a=b" names column "a=b".
  if (eq == std::string_view::npos || eq + 1 == text.size()) return std::nullopt;
  const auto key = std::find(kKeys.begin(), kKeys.end(), text.substr(0, eq));
  if (key == kKeys.end()) return std::nullopt;
  // The key is its index in kKeys, which is also the field's position in the pedigree file.
  return Item{static_cast<std::size_t>(key - kKeys.begin()), text, text.substr(eq + 1)};
}

std::string header_names(const std::vector<std::string>& header) {
  std::vector<std::string_view> views(header.begin(), header.end());
  return shown_fields(views);
}

// The 0-based column of `item`, or a fault.
std::optional<std::size_t> column_of(const Item& item, const std::vector<std::string>* header,
                                     const std::string& file, std::int64_t header_line, MessageList& faults) {
  // A number wins over a header name, so "sire=2" means 0-based column 1 even when a header field
  // reads "2".
  if (const auto n = column_number(item.column)) return *n - 1;
  if (!header) {
    faults.add([&] {
      return "--columns " + std::string(item.text) + ": " + file +
             " has no header line to name a column by (none was given with --header or found); give the column's "
             "number, or prepare with --header";
    });
    return std::nullopt;
  }
  // When header names repeat, the first match is taken.
  const auto at = std::find(header->begin(), header->end(), item.column);
  if (at != header->end()) return static_cast<std::size_t>(at - header->begin());
  faults.add([&] {
    return "--columns " + std::string(item.text) + ": " + quoted(item.column) + " is no column of the header (" +
           where(file, header_line) + ": " + header_names(*header) + "); write one of those names or a column number";
  });
  return std::nullopt;
}

// Every key but trait and group must be given once; two keys may not share
// a column.
bool check_keys(const std::vector<Item>& items, const std::vector<std::size_t>& columns, MessageList& faults) {
  bool ok = true;
  // Only the fixed keys are counted. Trait may appear any number of times, including none.
  for (std::size_t key = 0; key < kTrait; ++key) {
    std::vector<std::string_view> given;
    for (const Item& item : items)
      if (item.key == key) given.push_back(item.text);
    // Only the first two items for the key are named in the fault.
    if (given.size() > 1) {
      ok = false;
      faults.add([&] {
        return "--columns: " + std::string(kKeys[key]) + " is given twice (" + std::string(given[0]) + " and " +
               std::string(given[1]) + "); name one column for it";
      });
    } else if (given.empty() && key != kGroup) {
      ok = false;
      faults.add([&] { return "--columns: no column for " + std::string(kKeys[key]) + "; " + std::string(kAdvice); });
    }
  }
  // Shared columns are checked only when the keys were fine. The check stops at the first shared
  // column, so at most one such fault is added.
  for (std::size_t a = 0; a < items.size() && ok; ++a)
    for (std::size_t b = 0; b < a; ++b)
      if (columns[a] == columns[b]) {
        faults.add([&] {
          return "--columns: column " + std::to_string(columns[a] + 1) + " is given for " +
                 std::string(items[b].text) + " and for " + std::string(items[a].text) +
                 "; each field needs a column of its own";
        });
        return false;
      }
  return ok;
}

}  // namespace

// Items that give a column number are skipped; only header names can match a field.
bool names_some_column(const std::vector<std::string>& items, const std::vector<std::string_view>& fields) {
  for (const std::string& text : items) {
    const std::optional<Item> item = parse_item(text);
    if (item && !column_number(item->column) &&
        std::find(fields.begin(), fields.end(), item->column) != fields.end())
      return true;
  }
  return false;
}

bool resolve_columns(const std::vector<std::string>& texts, const std::vector<std::string>* header,
                     const std::string& file, std::int64_t header_line, FieldLayout& layout,
                     std::vector<std::string>& traits, MessageList& faults) {
  std::vector<Item> items;
  std::vector<std::size_t> columns;
  bool ok = true;
  for (const std::string& text : texts) {
    const std::optional<Item> item = parse_item(text);
    if (!item) {
      ok = false;
      faults.add([&] { return "--columns: " + gw::quoted(text) + " is not KEY=COL; " + std::string(kAdvice); });
      continue;
    }
    const std::optional<std::size_t> column = column_of(*item, header, file, header_line, faults);
    ok = ok && column.has_value();
    items.push_back(*item);
    columns.push_back(column.value_or(FieldLayout::kNoColumn));
  }
  // check_keys is reached only when every column resolved, so `columns` holds no kNoColumn there.
  if (!ok || !check_keys(items, columns, faults)) return false;
  // The fixed slots start as kNoColumn, so an omitted group stays kNoColumn, which map_fields
  // reads as group 1.
  layout.columns.assign(kTrait, FieldLayout::kNoColumn);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].key != kTrait) {
      layout.columns[items[i].key] = columns[i];
      continue;
    }
    // Traits follow in item order: "trait=7,trait=5" appends 6 then 4 after the five fixed slots.
    layout.columns.push_back(columns[i]);
    // A numbered trait column beyond the header's fields gets no name, so `traits` can be shorter
    // than the trait columns. Without a header, `traits` gets nothing.
    if (header && columns[i] < header->size()) traits.push_back((*header)[columns[i]]);
  }
  return true;
}

}  // namespace gw
