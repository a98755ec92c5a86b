// The tables prepare reads beside the pedigree: a phenotype table (see
// pedigree/records_table.hpp) and a parameter table with names (see
// io/parameter_table.hpp), split by the delimited reader.
#pragma once

#include <string>
#include <string_view>

#include "pedigree/prepare.hpp"
#include "pedigree/records_table.hpp"
#include "syntax/delimited.hpp"

namespace gw {

// The rows of the table file `name` of text `text` (after its byte order
// mark); a line whose quotes cannot be read is a fault, and holds no row.
DelimitedTable read_table(const std::string& name, std::string_view text, HeaderChoice header, MessageList& faults);

// Gives `ped` the record flags of a phenotype table read for its lines
// (read_record_flags with `ped.ids`): the flags, the counts per trait and
// the traits' names.
void take_table_records(PreparedPedigree& ped, RecordFlags flags);

}  // namespace gw
