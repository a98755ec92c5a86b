// The contemporary-group file that prepare writes beside the pedigree file
// with --fixed: each animal's contemporary group (herd-year-season, batch),
// fitted by the sparse path as fixed effects.
//
// The file is CSV: the header "kind,number,value"; then the fingerprint row
// "fingerprint,0,fingerprint of Pedigree&Record.csv (N lines): HHHH..."
// (the pedigree ids file's fingerprint, io/pedigree_ids.hpp), which names
// the pedigree file the groups belong to; then one row "group,G,NAME" per
// group, G = 1, 2, ... (names written as append_identifier writes
// identifiers); then one row "line,K,G" per line K = 1, 2, ... of the
// pedigree file: the animal's group, 0 for an animal in none (an animal
// without records). Readers take the first three fields of each row.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

inline constexpr const char* kFixedFileName = "Pedigree_fixed.csv";

// Every animal's contemporary group.
struct ContemporaryGroups {
  std::vector<std::string> names;     // group G's name at [G - 1]
  std::vector<std::int32_t> of_line;  // per pedigree line: 1-based group, 0 none

  std::int32_t count() const { return static_cast<std::int32_t>(names.size()); }
};

// The text of the file for `groups`, belonging to a pedigree file of text
// `pedigree_text`.
std::string fixed_file_text(const ContemporaryGroups& groups, std::string_view pedigree_text);

// The groups of the file in `dir`; nothing when there is no such file.
// Throws FatalError (exit status 2) naming the file, the line and what to do
// (prepare again) when it does not belong to the pedigree file of text
// `pedigree_text` (its fingerprint), does not list exactly `nanim` lines, or
// cannot be read.
std::optional<ContemporaryGroups> read_fixed_file(const std::filesystem::path& dir, std::string_view pedigree_text,
                                                  std::int64_t nanim);

}  // namespace gw
