// The names file that prepare writes beside the pedigree file: the names a
// breeder gives the traits and the two groups, kept for every run on that
// pedigree.
//
// The file is CSV: the header "kind,number,name"; then the fingerprint row
// "fingerprint,0,fingerprint of Pedigree&Record.csv (N lines): HHHH..."
// (the pedigree ids file's fingerprint, io/pedigree_ids.hpp), which names
// the pedigree file the names belong to; then one row "trait,T,NAME" per
// trait, T = 1, 2, ... in the order of the parameter file, and the rows
// "group,1,NAME" and "group,2,NAME". Either kind may be absent (the files
// then say "trait 1" or "group 1" as they always have). Names are written as
// append_identifier writes identifiers (quoted when they hold a comma, a
// quote, a line end or blanks at either end; an apostrophe before one that a
// spreadsheet would take for a formula) and read back exactly. Readers take
// the first three fields of each row and leave any further ones alone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/model.hpp"

namespace gw {

// The text of the names file for `names`, belonging to a pedigree file of
// text `pedigree_text`. Group rows are written only when both groups are
// named.
std::string names_file_text(const Names& names, std::string_view pedigree_text);

// The names of the names file in `dir` when it exists, its fingerprint row
// matches `pedigree_text` (the pedigree file's text) and its rows are well
// formed: trait numbers 1, 2, ... in order, both groups or none, every name
// non-empty, no two traits and not both groups of one name. Nothing when the
// file does not exist, and nothing with `warning` set to the reason and what
// to do when it exists but does not belong to the pedigree file, cannot be
// read (a folder, an unreadable file, one that is not text) or is malformed.
std::optional<Names> read_names_file(const std::filesystem::path& dir, std::string_view pedigree_text,
                                     std::string& warning);

}  // namespace gw
