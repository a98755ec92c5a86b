/*
 * Turns the delimited reader's quote faults into messages, and moves the record flags read from a
 * phenotype table into a prepared pedigree.
 */
#include "pedigree/prepare_tables.hpp"

#include <utility>

#include "pedigree/fields.hpp"

namespace gw {

DelimitedTable read_table(const std::string& name, std::string_view text, HeaderChoice header, MessageList& faults) {
  DelimitedReading reading = read_delimited(name, text, header);
  // The reader counts fields from 1 and quote_fault_text takes them from 0, so field 3 becomes 2;
  // a field of 0 stays 0 and never goes below it.
  for (const DelimitedFault& f : reading.faults)
    faults.add([&] { return quote_fault_text(name, f.line, f.field > 0 ? f.field - 1 : 0, f.kind); });  // f.field 1-based
  return std::move(reading.table);
}

void take_table_records(PreparedPedigree& ped, RecordFlags flags) {
  ped.table_flags = std::move(flags.flags);
  ped.records = std::move(flags.records);
  ped.names.traits = std::move(flags.traits);
}

}  // namespace gw
