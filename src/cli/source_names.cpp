#include "cli/source_names.hpp"

#include "cli/flags.hpp"
#include "cli/run_command.hpp"
#include "io/names_file.hpp"

namespace gw {

std::optional<PedigreeIds> candidate_ids(const std::filesystem::path& dir, const InputText& pedigree, int nanim,
                                         std::ostream* warnings) {
  std::string warning;
  std::optional<PedigreeIds> ids = read_pedigree_ids(dir, pedigree.text, nanim, warning);
  if (!warning.empty() && warnings)
    *warnings << "gainweights: warning: " << warning << "; the candidate file and the picture show field 1 of "
                       << pedigree.name << " as the id instead" << std::endl;
  return ids;
}

Names run_names(const std::filesystem::path& dir, const InputText& pedigree,
                const std::vector<std::string>& trait_names, int ntrait, std::ostream* warnings) {
  std::string warning;
  Names names = read_names_file(dir, pedigree.text, warning).value_or(Names{});
  const bool flag = !trait_names.empty();
  if (!warning.empty() && warnings)
    *warnings << "gainweights: warning: " << warning << "; until then the outputs show "
              << (flag ? "group 1 and group 2" : "the traits and groups by number") << std::endl;
  if (flag) {
    names.traits = trait_names;
  } else if (names.traits_named() && static_cast<int>(names.traits.size()) != ntrait) {
    throw FatalError::diagnostic(
        std::string(kNamesFileName) + " names " + plural(static_cast<long long>(names.traits.size()), "trait") +
            ", but " + kParameterFileName + " has " + plural(ntrait, "trait") + " (one a line): run gainweights prepare " +
            "again so that both come from the same tables, or correct " + kParameterFileName +
            " to one line per named trait (" + std::string(flag_name(&RunOptions::trait_names)) +
            " names the traits of this run instead)",
        ExitStatus::bad_input);
  }
  return names;
}

// The candidate's line, with its identifier and its line in the file the
// pedigree was prepared from when the pedigree ids file tells them:
// "line 12 (DE-0815, herd.txt line 7)".
std::string candidate_name(int line, const std::optional<PedigreeIds>& ids) {
  std::string s = "line " + std::to_string(line);
  if (!ids) return s;
  const auto k = static_cast<std::size_t>(line - 1);
  s += " (" + ids->ids[k];
  if (!ids->source_lines[k].empty())
    s += ", " + (ids->source_file.empty() ? std::string("source") : ids->source_file) + " line " +
         ids->source_lines[k];
  return s + ")";
}

// The file the pedigree was prepared from, as advice names it.
std::string source_name(const PedigreeIds& ids) {
  return ids.source_file.empty() ? std::string("the file given to prepare") : ids.source_file;
}

// What to do about an animal of a prepared pedigree: correct the source and
// prepare again, so that the pedigree ids file keeps belonging to the
// pedigree file.
std::string prepare_again(const PedigreeIds& ids) {
  return "gainweights prepare --force " + (ids.source_file.empty() ? std::string("FILE") : ids.source_file);
}

// A failure about one animal of a pedigree file that prepare wrote: the
// animal's identifier and its line in the source, and, where the fault is in
// what the line says, to correct the source there and prepare again (editing
// the pedigree file would leave the identifiers behind). The failure as it
// is otherwise.
FatalError named_in_source(const std::filesystem::path& dir, const FatalError& e) {
  std::optional<InputText> pedigree;
  try {
    pedigree = load_existing_file(dir, kPedigreeFileName);
  } catch (const FatalError&) {
  }
  if (!pedigree) return e;
  std::string warning;
  const std::optional<PedigreeIds> ids =
      read_pedigree_ids(dir, pedigree->text, count_lines(pedigree->text), warning);
  const auto k = static_cast<std::size_t>(e.animal_line() - 1);
  if (!ids || k >= ids->ids.size()) return e;
  std::string advice = std::string(kPedigreeFileName) + " line " + std::to_string(e.animal_line()) + " is " +
                       ids->ids[k];
  if (ids->source_lines[k].empty())
    advice += ", a parent that prepare added (it has no line of its own in " + source_name(*ids) + ")";
  else
    advice += ", line " + ids->source_lines[k] + " of " + source_name(*ids);
  if (e.fault_in_line())
    advice += ": correct " + source_name(*ids) + " there and write the pedigree again with " + prepare_again(*ids) +
              " (an edit of " + kPedigreeFileName + " itself would part it from " + kPedigreeIdsFileName + ")";
  return e.with_advice(e.advice().empty() ? advice : e.advice() + "\n" + advice);
}

}  // namespace gw
