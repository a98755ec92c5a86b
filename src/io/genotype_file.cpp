/*
 * Reads the genotype file into Genotypes. read_lines takes each line's identifier with
 * identifier_at and its codes with read_codes, finds the pedigree animal, and appends the animal,
 * line number and codes as one row of a row-major code matrix. Faults are gathered rather than
 * thrown, so read_genotype_file can report them together, ten listed and then a count, with exit
 * status 2. Only a fault-free reading reaches drop_monomorphic, which removes the markers that do
 * not vary; notes then count the dropped markers and the missing codes.
 */
#include "io/genotype_file.hpp"

#include <algorithm>
#include <optional>

#include "base/fatal.hpp"
#include "base/text.hpp"
#include "io/input_file.hpp"
#include "io/pedigree_ids.hpp"

namespace gw {

namespace {

// How many faults listed writes out before summing up the rest.
constexpr std::size_t kListed = 10;

// The codes of one line after its identifier into `codes`; the fault of the
// first character that is no code, empty when there is none.
std::string read_codes(std::string_view rest, std::vector<std::uint8_t>& codes) {
  // Blanks are skipped, so "0120" and "0 1 2 0" read alike. Codes are appended to what the vector
  // already holds, and the caller clears it for each line.
  for (const char c : rest) {
    if (is_blank(c)) continue;
    if (c >= '0' && c <= '2') {
      codes.push_back(static_cast<std::uint8_t>(c - '0'));
    } else if (c == '5' || c == '9') {
      codes.push_back(Genotypes::kMissing);
    } else {
      // The marker is counted from 1 among the codes read so far: in "01x" the x is marker 3.
      return "marker " + std::to_string(codes.size() + 1) + " is " + quoted(std::string_view(&c, 1)) +
             "; write 0, 1 or 2 copies of the counted allele, or 5 or 9 for a missing code";
    }
  }
  return {};
}

// The identifier that starts at `it`: up to the first blank, or in double
// quotes, a doubled quote standing for one quote, as the program quotes an
// identifier that holds blanks; `it` moves past it. Nothing when the quote
// is not closed or text follows it.
std::optional<std::string> identifier_at(std::string_view::const_iterator& it, std::string_view::const_iterator last) {
  // The caller passes a non-blank first character, so it is never last here. Only a leading quote
  // starts the quoted form.
  if (*it != '"') {
    const auto end = std::find_if(it, last, is_blank);
    std::string id(it, end);
    it = end;
    return id;
  }
  std::string id;
  for (++it; it != last; ++it) {
    if (*it != '"') {
      id += *it;
    } else if (it + 1 != last && it[1] == '"') {
      id += *++it;
    } else {
      ++it;
      // The closing quote must end the line or be followed by a blank, so "A"x is refused.
      if (it != last && !is_blank(*it)) return std::nullopt;
      return id;
    }
  }
  return std::nullopt;
}

// Reads every line into `g`, collecting the faults.
void read_lines(const std::string& name, std::string_view text, const GenotypeLayout& layout, Genotypes& g,
                std::vector<std::string>& faults) {
  const AnimalLookup animals(layout.nanim, layout.ids);
  std::vector<std::int64_t> given(static_cast<std::size_t>(layout.nanim), 0);  // the line that gave each animal
  std::vector<std::uint8_t> codes;
  std::int64_t first_line = 0;
  std::size_t pos = 0;
  // Every line is counted, skipped ones too, so faults cite the file's own line numbers.
  for (std::int64_t number = 1; pos < text.size(); ++number) {
    const std::string_view line = next_line(text, pos);
    const auto start = std::find_if_not(line.begin(), line.end(), is_blank);
    // A # after leading blanks makes a comment line, so an identifier that starts with # must be
    // quoted to be read.
    if (start == line.end() || *start == '#') continue;
    const std::string at = name + " line " + std::to_string(number) + ": ";
    auto end = start;
    const std::optional<std::string> quoted_id = identifier_at(end, line.end());
    if (!quoted_id) {
      faults.push_back(at + "the identifier's double quote is not closed before a blank; write it as \"ID\", with a "
                            "quote within it doubled");
      continue;
    }
    const std::string_view id = *quoted_id;
    codes.clear();
    if (std::string fault = read_codes(std::string_view(end, line.end()), codes); !fault.empty()) {
      faults.push_back(at + fault);
      continue;
    }
    if (codes.empty()) {
      faults.push_back(at + "no genotype codes after the identifier " + quoted(id) +
                       "; write the animal's codes after a blank or a tab");
      continue;
    }
    // The first line whose codes read sets the marker count before its identifier is looked up, so
    // even a line with an unknown animal fixes it. With 500 markers there, a later line of 499 is
    // a fault against it.
    if (first_line == 0) {
      first_line = number;
      g.markers = static_cast<int>(codes.size());
    } else if (codes.size() != static_cast<std::size_t>(g.markers)) {
      faults.push_back(at + plural(static_cast<long long>(codes.size()), "marker") + ", but line " +
                       std::to_string(first_line) + " has " + std::to_string(g.markers) +
                       "; give every animal the same markers in the same order");
      continue;
    }
    const int k = animals.find(id);
    if (k < 0) {
      faults.push_back(at + quoted(id) + " is no animal of " + kPedigreeFileName +
                       (animals.by_line() ? " (without " + std::string(kPedigreeIdsFileName) +
                                                " the animals are named by their line number)"
                                          : "") +
                       "; correct the identifier, or add the animal to the pedigree and prepare again");
      continue;
    }
    std::int64_t& first = given[static_cast<std::size_t>(k)];
    // Only the first line's codes are kept; the repeat is reported with that first line's number.
    if (first != 0) {
      faults.push_back(at + quoted(id) + " is genotyped again (first on line " + std::to_string(first) +
                       "); keep one line per animal");
      continue;
    }
    first = number;
    // animals, lines and codes grow together: row i of codes, markers long, belongs to animals[i]
    // and was read from lines[i].
    g.animals.push_back(k);
    g.lines.push_back(number);
    g.codes.insert(g.codes.end(), codes.begin(), codes.end());
  }
}

// Drops the monomorphic markers, at which every animal carries the same
// allele twice (code 0 throughout or 2 throughout, missing codes aside, or
// nothing but missing codes): their allele frequency is 0 or 1, so they add
// nothing to G, neither to Z Z' nor to its scale. Returns their number.
int drop_monomorphic(Genotypes& g) {
  const std::size_t n = g.count(), m = static_cast<std::size_t>(g.markers);
  std::vector<bool> keep(m, false);
  for (std::size_t j = 0; j < m; ++j) {
    std::uint8_t seen = Genotypes::kMissing;  // the first code given
    for (std::size_t i = 0; i < n && !keep[j]; ++i) {
      const std::uint8_t c = g.codes[i * m + j];
      if (c == Genotypes::kMissing) continue;
      if (seen == Genotypes::kMissing) seen = c;
      // A marker is kept at the first heterozygote (1) or at a non-missing code unlike the first
      // one, which also stops the inner loop. So 0, missing, 2 is kept, while 2, missing, 2 and an
      // all-missing column are dropped.
      keep[j] = c == 1 || c != seen;
    }
  }
  const auto kept = static_cast<std::size_t>(std::count(keep.begin(), keep.end(), true));
  std::vector<std::uint8_t> codes;
  codes.reserve(n * kept);
  // Copies the kept columns row by row, keeping the order of animals and markers.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < m; ++j)
      if (keep[j]) codes.push_back(g.codes[i * m + j]);
  g.codes = std::move(codes);
  g.markers = static_cast<int>(kept);
  return static_cast<int>(m - kept);
}

std::string listed(const std::vector<std::string>& items) {
  std::string s;
  for (std::size_t i = 0; i < items.size() && i < kListed; ++i) s += (i > 0 ? "\n" : "") + items[i];
  if (items.size() > kListed) s += "\nand " + std::to_string(items.size() - kListed) + " more";
  return s;
}

}  // namespace

GenotypeReading read_genotype_file(const std::string& name, std::string_view text, const GenotypeLayout& layout) {
  GenotypeReading r;
  Genotypes& g = r.genotypes;
  g.file = name;
  std::vector<std::string> faults;
  read_lines(name, text, layout, g, faults);
  // A reading with no fault and no animal (an empty file, or only blank and comment lines) still
  // stops the run.
  if (faults.empty() && g.animals.empty())
    faults.push_back(name + ": no genotyped animal; write one line per animal: its identifier, then its codes");
  // A lone fault is shown by itself; two or more get a heading with their number.
  if (!faults.empty())
    throw FatalError::diagnostic(
        (faults.size() > 1 ? plural(static_cast<long long>(faults.size()), "fault") + " in " + name + ":\n" : "") +
            listed(faults),
        ExitStatus::bad_input);
  // Taken before the drop, which lowers g.markers, for the messages below.
  const int total = g.markers;
  const int dropped = drop_monomorphic(g);
  if (g.markers == 0)
    throw FatalError::diagnostic(name + ": every one of the " + plural(total, "marker") +
                                     " is monomorphic (one allele only in every genotyped animal), so the genotypes "
                                     "tell nothing about relationships; give markers that vary among the animals",
                                 ExitStatus::bad_input);
  if (dropped > 0)
    r.notes.push_back(name + ": " + plural(dropped, "marker") + " of " + std::to_string(total) +
                      (dropped == 1 ? " is" : " are") +
                      " monomorphic (one allele only in every genotyped animal) and left out, since they add "
                      "nothing to the genomic relationships; " + std::to_string(g.markers) + " used");
  // Counted after the drop, so missing codes at dropped markers are left out of the note.
  const auto missing = static_cast<long long>(std::count(g.codes.begin(), g.codes.end(), Genotypes::kMissing));
  if (missing > 0)
    r.notes.push_back(name + ": " + plural(missing, "missing code") + " (5 or 9) taken at their marker's mean, 2p, "
                      "from the animals genotyped at it");
  return r;
}

}  // namespace gw
