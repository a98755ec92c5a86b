// Phenotype tables as breeders keep them beside the pedigree, turned into
// the record flags of the prepared pedigree.
//
// The table has a header line: the first column holds the animal's
// identifier, every further column one trait, named by its header cell.
// When the caller knows the traits' names (from a named parameter table),
// exactly those columns are the traits, in that order, and other columns are
// ignored with a warning; otherwise every column after the first is a trait,
// in header order. Trait names become column names of the result file
// (w_NAME): they are not empty, differ from each other, hold no comma,
// double quote, tab or line end, and have no blanks at either end.
//
// A cell holding a number (12.5, 12,5, -3, 1e3: a point or a decimal comma)
// is a record of that animal and trait; an empty cell, NA or . is none;
// anything else is a fault. An animal without a row has no records. Every
// identifier of the table must name an animal of the pedigree (a typo would
// otherwise drop that animal's records without a word), and on one row only.
//
// With a column of contemporary groups (`fixed_column`, by its header
// name), that column is not a trait: its cell names the animal's group
// (herd-year-season, batch), the same for all its traits' records. An
// animal with a record must have one (an empty cell is a fault); the group
// of an animal without records is not kept. Groups are numbered 1, 2, ...
// in the order in which their first recorded animal comes in the table.
//
// Every fault is collected, with the line, the column and the cell involved
// (faults of one cell kind in one column once, with a count); the flags are
// complete only when there is none. Traits without any record, and ignored
// columns, get a warning.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/input_file.hpp"
#include "pedigree/prepare.hpp"
#include "syntax/delimited.hpp"

namespace gw {

// What the caller knows beside the table.
struct RecordsContext {
  std::string pedigree_name;  // the pedigree's source file, named with identifiers it lacks
  // The traits' names in the order of the run; nothing: every column after
  // the first, in header order.
  std::optional<std::vector<std::string>> wanted;
  std::string wanted_name;  // the file the wanted names come from, named in messages with them
  // The number of traits of the parameter file, when it is at hand: the
  // table must then give as many.
  std::optional<int> parameter_traits;
  std::string parameter_name = kParameterFileName;
  // The header name of the column of contemporary groups; empty: none.
  std::string fixed_column;
  std::string fixed_flag = "--fixed";  // the option that names it, in messages
};

// The record flags of every animal of the pedigree.
struct RecordFlags {
  std::vector<std::string> traits;    // the traits' names, in the order of the run
  std::vector<std::uint8_t> flags;    // animals x traits, by animal: 1 record present, 0 none
  std::vector<std::int64_t> records;  // per trait: the animals with a record
  std::int64_t rows = 0;              // data rows of the table
  // With a column of contemporary groups: their names (group G at [G - 1])
  // and each animal's group, 1-based, 0 for an animal without records.
  std::vector<std::string> group_names;
  std::vector<std::int32_t> group_of;

  // The flag of 0-based `animal` (in the numbering of the identifiers given)
  // and `trait`.
  std::uint8_t flag(std::size_t animal, std::size_t trait) const { return flags[animal * traits.size() + trait]; }
};

// The record flags of the animals `ids` (every animal of the pedigree, those
// without a line of their own included, in prepare's numbering) from the
// phenotype table `table`. Adds the faults and warnings found.
RecordFlags read_record_flags(const DelimitedTable& table, std::span<const std::string_view> ids,
                              const RecordsContext& context, MessageList& faults, MessageList& warnings);

}  // namespace gw
