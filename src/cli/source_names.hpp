// Animals named as breeders know them: by their identifier and their line
// in the file the pedigree was prepared from, through the pedigree ids file
// (io/pedigree_ids.hpp), wherever that file belongs to the pedigree file;
// and the traits and groups by the names of the names file
// (io/names_file.hpp) or of the command line.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/fatal.hpp"
#include "io/input_file.hpp"
#include "io/pedigree_ids.hpp"
#include "model/model.hpp"

namespace gw {

// The identifiers of the animals from the pedigree ids file in `dir`, when
// it belongs to the pedigree file; a file that cannot be used is a warning
// on `warnings` (when given) that says the candidate file and the picture
// show field 1 instead.
std::optional<PedigreeIds> candidate_ids(const std::filesystem::path& dir, const InputText& pedigree, int nanim,
                                         std::ostream* warnings);

// The names of a run's traits and groups: the traits those of --trait-names
// (`trait_names`, checked already) when given, else those of the names file
// in `dir`; the groups those of the names file. A names file that cannot be
// used is a warning on `warnings` (when given); one whose trait names are
// used but do not number `ntrait` ends the run (FatalError, exit status 2).
Names run_names(const std::filesystem::path& dir, const InputText& pedigree,
                const std::vector<std::string>& trait_names, int ntrait, std::ostream* warnings);

// "line 12", or "line 12 (DE-0815, herd.txt line 7)" with the identifiers.
std::string candidate_name(int line, const std::optional<PedigreeIds>& ids);

// The file the pedigree was prepared from, as advice names it.
std::string source_name(const PedigreeIds& ids);

// "gainweights prepare --force herd.txt": what writes the pedigree again.
std::string prepare_again(const PedigreeIds& ids);

// A failure about one animal (FatalError::animal_line) with the animal's
// identifier and its line in the source as advice, and, where the fault is
// in what the line says, to correct the source and prepare again; the
// failure as it is without a pedigree ids file that belongs.
FatalError named_in_source(const std::filesystem::path& dir, const FatalError& e);

}  // namespace gw
