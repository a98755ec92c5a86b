#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <unordered_map>
#include <utility>

#include "base/fatal.hpp"
#include "base/text.hpp"
#include "io/input_file.hpp"
#include "syntax/tokenizer.hpp"
#include "pedigree/columns.hpp"
#include "pedigree/fields.hpp"
#include "pedigree/prepare.hpp"
#include "syntax/delimited.hpp"

namespace gw {

namespace {

// More offspring than a dam can have (a sow of many litters has fewer): a
// dam with more is most likely a code for an unknown dam, or a sire in the
// dam column.
constexpr std::int64_t kMaxDamOffspring = 200;
// Line numbers named for a message of many lines.
constexpr std::size_t kLinesNamed = 5;
// Values named for a flag column with odd values.
constexpr std::size_t kValuesNamed = 5;
// Identifier -> animal number, open addressing with linear probing. A slot
// holds 32 bits of the identifier's hash and the animal number plus 1 (0:
// empty), so that probes and growth rarely touch the identifiers' text.
class IdentifierTable {
 public:
  explicit IdentifierTable(std::size_t expected) { resize(std::bit_ceil(std::max<std::size_t>(16, 2 * expected))); }

  // The number of `id`, and whether it was new: then it is `next`.
  std::pair<std::int32_t, bool> find_or_insert(std::string_view id, std::int32_t next,
                                               const std::vector<std::string_view>& ids) {
    const std::uint32_t h = hash(id);
    for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
      const std::uint64_t slot = slots_[at];
      if (slot == 0) {
        slots_[at] = std::uint64_t{h} << 32 | static_cast<std::uint32_t>(next + 1);
        if (++used_ * 2 > slots_.size()) grow();
        return {next, true};
      }
      const auto number = static_cast<std::int32_t>(static_cast<std::uint32_t>(slot) - 1);
      if (static_cast<std::uint32_t>(slot >> 32) == h && ids[static_cast<std::size_t>(number)] == id)
        return {number, false};
    }
  }

  // The number of `id`, or -1.
  std::int32_t find(std::string_view id, const std::vector<std::string_view>& ids) const {
    const std::uint32_t h = hash(id);
    for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
      const std::uint64_t slot = slots_[at];
      if (slot == 0) return -1;
      const auto number = static_cast<std::int32_t>(static_cast<std::uint32_t>(slot) - 1);
      if (static_cast<std::uint32_t>(slot >> 32) == h && ids[static_cast<std::size_t>(number)] == id) return number;
    }
  }

 private:
  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0, used_ = 0;

  static std::uint32_t hash(std::string_view id) {
    const std::uint64_t h = std::hash<std::string_view>{}(id);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }
  void resize(std::size_t size) {
    slots_.assign(size, 0);
    mask_ = size - 1;
  }
  void grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    resize(old.size() * 2);
    for (const std::uint64_t slot : old) {
      if (slot == 0) continue;
      std::size_t at = (slot >> 32) & mask_;
      while (slots_[at] != 0) at = (at + 1) & mask_;
      slots_[at] = slot;
    }
  }
};

// The first field in which two lines of one animal differ in meaning, or 0:
// unknown-parent codes are all alike, flags compare by value.
std::size_t first_difference(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                             const FieldLayout& layout) {
  for (std::size_t j = 1; j < a.size(); ++j) {
    if (j <= 2) {
      if (layout.unknown(a[j]) && layout.unknown(b[j])) continue;
    } else {
      const auto x = parse_int32(a[j]), y = parse_int32(b[j]);
      if (x && y && *x == *y) continue;
    }
    if (a[j] != b[j]) return j;
  }
  return 0;
}

// "semicolons", "tabs", "commas" or "blanks", as fields are separated.
std::string separator_name(Separator separator) {
  switch (separator) {
    case Separator::semicolon: return "semicolons";
    case Separator::tab: return "tabs";
    case Separator::comma: return "commas";
    case Separator::free: break;
  }
  return "blanks";
}

// Messages of one kind (one key) on many lines, reported once: the first in
// full, then "; the same on N more lines: L1, L2, ...".
class Grouped {
 public:
  explicit Grouped(MessageList& list) : list_(list) {}

  template <class MakeText>
  void add(const std::string& key, std::int64_t line, MakeText&& make_text) {
    const auto [it, inserted] = groups_.try_emplace(key);
    Group& g = it->second;
    if (inserted) {
      g.index = list_.add(std::forward<MakeText>(make_text));
      return;
    }
    ++g.more;
    if (g.lines.size() < kLinesNamed) g.lines.push_back(line);
  }

  void finish() {
    for (const auto& [key, g] : groups_)
      if (g.more > 0)
        list_.amend(g.index, "; the same on " + plural(g.more, "more line") + ": " + line_list(g.lines, g.more));
  }

 private:
  struct Group {
    std::size_t index = MessageList::kNotShown;
    std::int64_t more = 0;
    std::vector<std::int64_t> lines;
  };
  MessageList& list_;
  std::unordered_map<std::string, Group> groups_;
};

// Flags other than 0 and 1 (group flags other than 0, 1 and 2) of one field.
struct OddFlags {
  std::int64_t count = 0, first_line = 0;
  std::vector<std::int32_t> values;
};

// Fields with blanks that are not ASCII at an end: how many, and the first.
struct WideBlanks {
  std::int64_t count = 0, line = 0;
  std::string_view field;
  std::size_t column = 0;
};

// Reads a source line by line into the animals it names, and checks them
// once every line is read. One reader reads one source.
class IdentifierReader {
 public:
  IdentifierReader(const PedigreeSource& src, MessageList& faults, MessageList& warnings)
      : src_(src),
        faults_(faults),
        warnings_(warnings),
        table_(expected_animals(src.text)),
        expected_fields_(src.traits ? static_cast<std::size_t>(5 + *src.traits) : 0),
        grouped_faults_(faults),
        grouped_warnings_(warnings) {
    ped_.name = src.name;
    if (src.traits) ped_.records.assign(static_cast<std::size_t>(*src.traits), 0);
    ped_.layout.unknown_codes = src.unknown_codes;
    ped_.layout.group_names = src.group_names;
    if (src.group_names.size() == 2) ped_.names.groups = {src.group_names[0], src.group_names[1]};
    if (src.columns.empty()) ped_.layout.expected = expected_fields_;
    if (!src.group_names.empty() && src.group_names.size() != 2) {
      stopped_ = true;
      faults_.add([&] {
        return "--groups names " + plural(static_cast<std::int64_t>(src.group_names.size()), "group") +
               "; write the two names of the group column's values, NAME1,NAME2 (group 1 first)";
      });
    }
  }

  IdentifierPedigree read() {
    std::int64_t number = 0;
    for (std::size_t pos = 0; pos < src_.text.size();) {
      const std::string_view line = next_line(src_.text, pos);
      read_line(line, ++number);
    }
    if (pending_number_ > 0) read_data_line(pending_, pending_number_);
    no_animal_fault();
    sire_and_dam_faults();
    other_groups_fault();
    grouped_faults_.finish();
    header_warning();
    comment_warnings();
    wide_blank_warning();
    odd_flag_warnings();
    trait_record_warnings();
    parent_warnings();
    grouped_warnings_.finish();
    return std::move(ped_);
  }

 private:
  const PedigreeSource& src_;
  MessageList& faults_;
  MessageList& warnings_;
  IdentifierPedigree ped_;
  IdentifierTable table_;
  std::size_t expected_fields_;  // with the number of traits at hand, else 0
  Grouped grouped_faults_, grouped_warnings_;
  // The first offspring line in which each animal is a sire and a dam, and
  // its offspring as either.
  std::vector<std::int32_t> sire_of_, dam_of_, offspring_;
  // Lines kept for checks once the shape of a data line is known: the
  // header, and comment lines whose # is the first character of a word
  // (perhaps an animal's identifier).
  std::string_view header_line_;
  std::vector<std::pair<std::int64_t, std::string_view>> hash_lines_;
  WideBlanks wide_;
  std::vector<OddFlags> odd_;  // by flag field
  std::vector<std::string_view> fields_;
  SourceLineSplitter splitter_{ped_.layout}, earlier_{ped_.layout};
  SourceLine split_;  // how the line in fields_ was split
  bool layout_started_ = false, stopped_ = false;
  std::vector<std::string> header_fields_;
  // The first data line while it may still be a header (the next one
  // tells), and its number; 0 none.
  std::string_view pending_;
  std::int64_t pending_number_ = 0;
  // Group fields that are neither of the group names: the fault, the lines
  // and values after the first.
  std::size_t group_fault_ = MessageList::kNotShown;
  std::int64_t group_faults_ = 0;
  std::vector<std::string> other_groups_;
  std::vector<std::int32_t> flags_;
  std::int64_t data_lines_ = 0, first_data_line_ = 0;
  std::int64_t flag_lines_ = 0;  // own lines of animals whose flags are read
  std::size_t reference_ = 0;    // the fields every line must have

  // "0, NA, ., * and an empty field" (with `last` " and "), and the codes
  // of --unknown.
  std::string unknown_codes(std::string_view last) const {
    std::string codes = "0, NA, ., *";
    for (const std::string& code : ped_.layout.unknown_codes) codes += ", " + gw::quoted(code);
    return codes + std::string(last) + "an empty field";
  }

  // Room for the animals of a text: its lines and an eighth more for the
  // parents without a line.
  static std::size_t expected_animals(std::string_view text) {
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    return lines + lines / 8;
  }

  // The number of `id`, and whether it is new: then it is numbered as
  // appearing at `appearance`.
  std::pair<std::int32_t, bool> animal(std::string_view id, std::int64_t appearance) {
    if (ped_.ids.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
      throw FatalError::diagnostic(src_.name + ": more animals than a pedigree file can number", ExitStatus::bad_input);
    const auto [k, inserted] = table_.find_or_insert(id, static_cast<std::int32_t>(ped_.ids.size()), ped_.ids);
    if (inserted) {
      // A quoted identifier that held "" is not in the text: it is kept.
      if (id.data() < src_.text.data() || id.data() + id.size() > src_.text.data() + src_.text.size())
        id = ped_.own_ids->emplace_back(id);
      ped_.ids.push_back(id);
      ped_.sire.push_back(-1);
      ped_.dam.push_back(-1);
      ped_.line.push_back(0);
      ped_.text.emplace_back();
      ped_.appearance.push_back(appearance);
      sire_of_.push_back(-1);
      dam_of_.push_back(-1);
      offspring_.push_back(0);
    }
    return std::pair{k, inserted};
  }

  // The header, blank lines and comments are set aside; every other line is
  // a data line.
  void read_line(std::string_view line, std::int64_t number) {
    if (stopped_) return;
    const std::size_t first = line.find_first_not_of(" \t");
    if (src_.header && number == 1) {
      header_line_ = line;
      if (first != std::string_view::npos && line[first] != '#') start_layout(line, number);
      return;
    }
    if (first == std::string_view::npos) return;
    if (line[first] == '#') {
      ++ped_.comment_lines;
      if (first + 1 < line.size() && !is_blank(line[first + 1]) && hash_lines_.size() < 10 * MessageList::kShown)
        hash_lines_.emplace_back(number, line);
      return;
    }
    if (!layout_started_ && !start_layout(line, number)) return;
    if (stopped_) return;
    if (data_lines_ == 0 && !src_.header && ped_.header_line == 0) {
      if (pending_number_ == 0) {
        pending_ = line;
        pending_number_ = number;
        return;
      }
      if (is_header(pending_, line)) take_header(pending_, pending_number_);
      else read_data_line(pending_, pending_number_);
      pending_number_ = 0;
    }
    read_data_line(line, number);
  }

  // The separator and the columns, from the first line that is not blank
  // or a comment (`line`, the header when --header is given). False when
  // the line is taken as the header: it names the columns of --columns.
  bool start_layout(std::string_view line, std::int64_t number) {
    layout_started_ = true;
    ped_.layout.separator = detect_field_separator(line);
    ped_.separator = ped_.layout.separator;
    if (src_.columns.empty()) return true;
    splitter_.split(line);
    const bool named = !src_.header && names_some_column(src_.columns, splitter_.source());
    if (src_.header || named) header_fields_.assign(splitter_.source().begin(), splitter_.source().end());
    if (named) take_header(line, number);
    stopped_ = !resolve_columns(src_.columns, header_fields_.empty() ? nullptr : &header_fields_, src_.name,
                                src_.header ? 1 : number, ped_.layout, ped_.names.traits, faults_);
    const std::size_t traits = ped_.layout.columns.size() - 5;
    if (!stopped_ && src_.traits && traits != static_cast<std::size_t>(*src_.traits)) {
      stopped_ = true;
      faults_.add([&] {
        if (!src_.records_file.empty())
          return "--columns names " + plural(static_cast<std::int64_t>(traits), "trait column") +
                 ", but the records come from " + src_.records_file + " (--records); leave trait= out of --columns";
        return "--columns names " + plural(static_cast<std::int64_t>(traits), "trait column") + ", but " +
               src_.parameter_name + " has " + plural(*src_.traits, "trait") +
               "; name one trait=COL for each of its lines, in their order";
      });
    }
    return !named;
  }

  // `first`, the first data line, is a header when the fields after the
  // third (those of the pedigree file, by --columns) are words on it and
  // whole numbers on `second`, the next data line.
  bool is_header(std::string_view first, std::string_view second) {
    splitter_.split(first);
    fields_.assign(splitter_.fields().begin(), splitter_.fields().end());
    const std::size_t count = splitter_.source().size();
    splitter_.split(second);
    const std::vector<std::string_view>& next = splitter_.fields();
    if (splitter_.source().size() != count || next.size() != fields_.size() || next.size() < 5) return false;
    std::size_t words = 0;
    for (std::size_t j = 3; j < next.size(); ++j) {
      if (j == 4 && (ped_.layout.group_names.size() == 2 || ped_.layout.column(4) == FieldLayout::kNoColumn)) continue;
      if (parse_int32(fields_[j]) || !parse_int32(next[j])) return false;
      ++words;
    }
    return words > 0;
  }

  // Takes `line` as the header found without --header.
  void take_header(std::string_view line, std::int64_t number) {
    header_line_ = line;
    ped_.header_line = number;
    ped_.header = std::string(line);
    if (!ped_.layout.mapped()) return;
    splitter_.split(line);
    for (std::size_t t = 5; t < ped_.layout.columns.size(); ++t)
      if (ped_.layout.columns[t] < splitter_.source().size())
        ped_.names.traits.emplace_back(splitter_.source()[ped_.layout.columns[t]]);
  }

  // A data line: its fields checked, then its animal, parents and flags
  // taken, unless a fault leaves the line out.
  void read_data_line(std::string_view line, std::int64_t number) {
    const std::int64_t data_line = split_data_line(line, number);
    if (quote_fault(number) || two_ways_fault(number) || field_count_fault(line, number) || group_fault(number) ||
        unknown_identifier_fault(number))
      return;
    const bool flags_ok = read_flags(number);
    const std::int64_t key = data_line * 3;
    const std::int32_t k = animal(fields_[0], key).first;
    const auto ku = static_cast<std::size_t>(k);
    if (ped_.line[ku] != 0) {
      repeated_animal(ku, number);
      return;
    }
    ped_.line[ku] = number;
    ped_.text[ku] = line;
    ped_.appearance[ku] = key;
    link_parents(k, key, number);
    if (flags_ok) count_flags(number);
  }

  // Splits a data line into fields_, with the separator of the first data
  // line, which also sets the fields every line must have. Returns the
  // 0-based number of the data line.
  std::int64_t split_data_line(std::string_view line, std::int64_t number) {
    split_ = splitter_.split(line);
    fields_.assign(splitter_.fields().begin(), splitter_.fields().end());
    if (const FieldSplit& split = split_.split; split.trimmed > 0) {
      if (wide_.count == 0) {
        wide_.line = number;
        wide_.field = splitter_.source()[split.first_trimmed];
        wide_.column = split.first_trimmed;
      }
      wide_.count += split.trimmed;
    }
    const std::int64_t data_line = data_lines_++;
    // The first line whose quotes can be read sets the fields of every line.
    if (first_data_line_ == 0 && split_.split.fault == QuoteFault::none) {
      first_data_line_ = number;
      reference_ = src_.traits && !ped_.layout.mapped() ? expected_fields_ : splitter_.source().size();
      ped_.layout.source_fields = reference_;
      const std::size_t fields = ped_.layout.mapped() ? ped_.layout.columns.size() : reference_;
      ped_.fields = static_cast<int>(std::min<std::size_t>(fields, std::numeric_limits<int>::max()));
    }
    return data_line;
  }

  // A line whose quotes cannot be read: a fault.
  bool quote_fault(std::int64_t number) {
    const FieldSplit& split = split_.split;
    if (split.fault == QuoteFault::none) return false;
    grouped_faults_.add(split.fault == QuoteFault::unterminated ? "quote open" : "quote after", number, [&] {
      return quote_fault_text(src_.name, number, split.fault_field, split.fault);
    });
    return true;
  }

  // A line that reads two ways: fields with blanks by its separator, or
  // the separator and blanks as prepare read such lines before.
  bool two_ways_fault(std::int64_t number) {
    if (split_.reading != LineReading::two_ways) return false;
    grouped_faults_.add("two ways", number, [&] {
      const std::string sep = separator_name(ped_.layout.separator);
      return where(src_.name, number) + ": the line reads two ways, by " + sep + " alone " +
             shown_fields(splitter_.source()) + " or by " + sep + " and blanks " +
             shown_fields(splitter_.free_fields()) + "; write " + sep +
             " alone between the fields (and put a field that holds blanks in double quotes)";
    });
    return true;
  }

  // With group names: a group field that is neither is a fault.
  bool group_fault(std::int64_t number) {
    if (!split_.unnamed_group) return false;
    const std::string_view value = fields_[4];
    if (group_faults_++ == 0) {
      group_fault_ = faults_.add([&] {
        return where(src_.name, number) + ": the group field (column " + std::to_string(ped_.layout.column(4) + 1) +
               ") " + gw::quoted(value) + " is neither " + gw::quoted(ped_.layout.group_names[0]) + " nor " +
               gw::quoted(ped_.layout.group_names[1]) + " (--groups); correct the field or --groups";
      });
    }
    if (other_groups_.size() < kValuesNamed &&
        std::find(other_groups_.begin(), other_groups_.end(), value) == other_groups_.end())
      other_groups_.emplace_back(value);
    return true;
  }

  // A line with other than the fields every line must have (at least 5):
  // a fault, and the line takes no further part.
  bool field_count_fault(std::string_view line, std::int64_t number) {
    const std::size_t count = splitter_.source().size();
    if (count == reference_ && count >= ped_.layout.least_fields()) return false;
    grouped_faults_.add("fields " + std::to_string(count), number, [&] {
      std::string m = where(src_.name, number) + ": " + std::to_string(count) + " fields, but ";
      if (ped_.layout.mapped()) {
        m += count < ped_.layout.least_fields()
                 ? "--columns names column " + std::to_string(ped_.layout.least_fields()) +
                       "; correct the line or --columns"
                 : "the first data line (line " + std::to_string(first_data_line_) + ") has " +
                       std::to_string(reference_) + "; every line needs the same number of fields";
      } else if (!src_.records_file.empty()) {
        m += "the records come from " + src_.records_file +
             " (--records), so every line needs 5 (identifier, sire, dam, candidate flag, group flag); correct the "
             "line, or name the pedigree's columns with --columns";
      } else if (src_.traits) {
        m += src_.parameter_name + " has " + std::to_string(*src_.traits) + (*src_.traits == 1 ? " trait" : " traits") +
             ", so every line needs " + std::to_string(expected_fields_) +
             " (identifier, sire, dam, candidate flag, group flag and one record flag per trait); correct the line or " +
             src_.parameter_name;
      } else if (count < 5) {
        m += "a line needs at least 5 (identifier, sire, dam, candidate flag, group flag, then one record flag per trait)";
      } else {
        m += "the first data line (line " + std::to_string(first_data_line_) + ") has " + std::to_string(reference_) +
             "; every line needs the same number of fields";
      }
      m += "; fields: " + shown_fields(splitter_.source());
      if (ped_.separator != Separator::free && split_.reading == LineReading::separated)
        m += " (the fields are separated by " + separator_name(ped_.separator) +
             ", each by itself: two in a row enclose an empty field, and blanks within a field belong to it)";
      else if (fields_.size() == 1 && line.find_first_of("|:") != std::string_view::npos)
        m += " (the fields are separated by commas, semicolons, blanks or tabs)";
      return m;
    });
    return true;
  }

  // An identifier that is a code for an unknown parent: a fault.
  bool unknown_identifier_fault(std::int64_t number) {
    const std::string_view id = fields_[0];
    if (!ped_.layout.unknown(id)) return false;
    grouped_faults_.add("unknown " + std::string(id), number, [&] {
      return where(src_.name, number) + ": the identifier " + quoted(id) +
             " stands for an unknown parent (" + unknown_codes(" or ") + ") and cannot name an animal; give the "
             "animal its own identifier";
    });
    return true;
  }

  // Fields 4 and on into flags_; each that is not an integer is a fault.
  // Returns whether all of them are integers.
  bool read_flags(std::int64_t number) {
    flags_.assign(fields_.size() - 3, 0);
    bool flags_ok = true;
    for (std::size_t j = 3; j < fields_.size(); ++j) {
      if (const auto v = parse_int32(fields_[j])) {
        flags_[j - 3] = *v;
        continue;
      }
      flags_ok = false;
      grouped_faults_.add("flag " + std::to_string(j) + (looks_integer(fields_[j]) ? " range" : ""), number, [&] {
        std::string m = where(src_.name, number) + ": field " + std::to_string(ped_.layout.column(j) + 1) + " (" +
                        field_name(j) + ") " +
                        quoted(fields_[j]) +
                        (looks_integer(fields_[j]) ? " is outside the range of a 32-bit integer" : " is not an integer") +
                        " (animal " + shown(fields_[0]) + "); the fields after the third are whole numbers";
        if (number == 1 && !src_.header) m += "; if the first line is a header, prepare with --header";
        return m;
      });
    }
    return flags_ok;
  }

  // A second line of animal `ku`: a repeat of its line is ignored with a
  // warning, a line with other fields is a fault.
  void repeated_animal(std::size_t ku, std::int64_t number) {
    const std::string_view id = fields_[0];
    earlier_.split(ped_.text[ku]);
    const std::vector<std::string_view>& earlier = earlier_.fields();
    const std::size_t j = first_difference(fields_, earlier, ped_.layout);
    const std::int64_t before = ped_.line[ku];
    if (j == 0) {
      ++ped_.repeated_lines;
      grouped_warnings_.add("repeat", number, [&] {
        return where(src_.name, number) + " repeats line " + std::to_string(before) + " (animal " + shown(id) +
               "); the repeat is ignored";
      });
      return;
    }
    faults_.add([&] {
      return where(src_.name, number) + ": animal " + shown(id) + " has a line already, line " +
             std::to_string(before) + ", with other fields (field " + std::to_string(ped_.layout.column(j) + 1) + ", " +
             field_name(j) + ": " + quoted(fields_[j]) + " here, " + quoted(earlier[j]) + " there); keep one line per animal";
    });
  }

  // The parents of animal `k` (on its own line, numbered at `key`): named,
  // numbered as they first appear, and counted. An own parent is a fault,
  // and left out of the pedigree, so that it is not reported again as a
  // loop or as both sire and dam.
  void link_parents(std::int32_t k, std::int64_t key, std::int64_t number) {
    const auto ku = static_cast<std::size_t>(k);
    std::int32_t parents[2] = {-1, -1};
    for (std::size_t slot = 1; slot <= 2; ++slot) {
      if (ped_.layout.unknown(fields_[slot])) continue;
      parents[slot - 1] = animal(fields_[slot], key + static_cast<std::int64_t>(slot)).first;
    }
    const bool own_sire = parents[0] == k, own_dam = parents[1] == k;
    if (own_sire || own_dam) {
      faults_.add([&] {
        return where(src_.name, number) + ": animal " + shown(fields_[0]) + " is given as its own " +
               (own_sire && own_dam ? "sire and dam" : own_sire ? "sire" : "dam") + "; correct the parent";
      });
    }
    if (!own_sire) ped_.sire[ku] = parents[0];
    if (!own_dam) ped_.dam[ku] = parents[1];
    const std::int32_t sire = ped_.sire[ku], dam = ped_.dam[ku];
    if (sire >= 0) ++offspring_[static_cast<std::size_t>(sire)];
    if (dam >= 0 && dam != sire) ++offspring_[static_cast<std::size_t>(dam)];
    if (sire >= 0 && sire_of_[static_cast<std::size_t>(sire)] < 0) sire_of_[static_cast<std::size_t>(sire)] = k;
    if (dam >= 0 && dam_of_[static_cast<std::size_t>(dam)] < 0) dam_of_[static_cast<std::size_t>(dam)] = k;
  }

  // The flags of an animal's own line: candidates by group, records by
  // trait, and flags other than 0 and 1 by field.
  void count_flags(std::int64_t number) {
    ++flag_lines_;
    if (flags_[0] == 1) ++ped_.candidates[flags_[1] == 1 ? 0 : 1];
    if (ped_.records.size() < flags_.size() - 2) ped_.records.resize(flags_.size() - 2, 0);
    for (std::size_t t = 2; t < flags_.size(); ++t)
      if (flags_[t] == 1) ++ped_.records[t - 2];
    if (odd_.size() < flags_.size()) odd_.resize(flags_.size());
    for (std::size_t j = 0; j < flags_.size(); ++j) {
      const std::int32_t v = flags_[j];
      if (v == 0 || v == 1 || (j == 1 && v == 2)) continue;
      OddFlags& o = odd_[j];
      if (o.count++ == 0) o.first_line = number;
      if (o.values.size() < kValuesNamed && std::find(o.values.begin(), o.values.end(), v) == o.values.end())
        o.values.push_back(v);
    }
  }

  // The group fault's further lines and the values found on them.
  void other_groups_fault() {
    if (group_faults_ <= 1) return;
    std::string values;
    for (const std::string& v : other_groups_) values += (values.empty() ? "" : ", ") + gw::quoted(v);
    if (other_groups_.size() == kValuesNamed) values += ", ...";
    faults_.amend(group_fault_, "; the same on " + plural(group_faults_ - 1, "more line") + " (values " + values + ")");
  }

  void no_animal_fault() {
    if (data_lines_ > 0 || stopped_) return;
    faults_.add([&] {
      return src_.name + ": no animal line (every line is blank, a comment or " +
             (src_.header ? "the header" : "empty") + "); the file must list the animals, one a line";
    });
  }

  // Parents used as sire and as dam, in the order first named.
  void sire_and_dam_faults() {
    for (std::size_t a = 0; a < ped_.ids.size(); ++a) {
      const std::int32_t s = sire_of_[a], d = dam_of_[a];
      if (s < 0 || d < 0) continue;
      faults_.add([&] {
        const auto su = static_cast<std::size_t>(s), du = static_cast<std::size_t>(d);
        std::string m = src_.name + ": " + shown(ped_.ids[a]) + " is used ";
        if (s == d) {
          m += "as both sire and dam of " + shown(ped_.ids[su]) + " (line " + std::to_string(ped_.line[su]) + ")";
        } else {
          m += "as a sire (line " + std::to_string(ped_.line[su]) + ", offspring " + shown(ped_.ids[su]) +
               ") and as a dam (line " + std::to_string(ped_.line[du]) + ", offspring " + shown(ped_.ids[du]) + ")";
        }
        if (looks_unknown(ped_.ids[a]) && ped_.line[a] == 0)
          return m + "; " + quoted(ped_.ids[a]) +
                 " looks like a code for an unknown parent, but only " + unknown_codes(" and ") + " are: write one of "
                 "those where the parent is unknown";
        return m + "; an animal is either a sire or a dam, correct the parent that is wrong";
      });
    }
  }

  // A skipped line that reads as an animal line: the right number of
  // fields, integers after the third. Leaves its fields in fields_.
  bool reads_as_animal(std::string_view line) {
    split_ = splitter_.split(line);
    fields_.assign(splitter_.fields().begin(), splitter_.fields().end());
    if (split_.split.fault != QuoteFault::none || split_.reading == LineReading::two_ways ||
        splitter_.source().size() != reference_ || fields_.size() < 5 || ped_.layout.unknown(fields_[0]))
      return false;
    for (std::size_t j = 3; j < fields_.size(); ++j)
      if (!parse_int32(fields_[j])) return false;
    return true;
  }

  // What becomes of an animal whose own line is skipped: named as a parent,
  // it is added as a founder without that line's fields.
  std::string fate(std::string_view id) const {
    const std::int32_t k = table_.find(id, ped_.ids);
    if (k < 0 || ped_.line[static_cast<std::size_t>(k)] != 0) return std::string();
    const auto ku = static_cast<std::size_t>(k);
    const std::int32_t child = sire_of_[ku] >= 0 ? sire_of_[ku] : dam_of_[ku];
    if (child < 0) return std::string();
    return "; " + shown(id) + " is named as a parent (line " +
           std::to_string(ped_.line[static_cast<std::size_t>(child)]) +
           ") and so added as a founder without the fields of this line";
  }

  // A header line (--header) that reads as an animal line.
  void header_warning() {
    if (!src_.header || header_line_.empty() || data_lines_ == 0 || !reads_as_animal(header_line_)) return;
    const std::string id(fields_[0]);
    warnings_.add([&] {
      return where(src_.name, 1) + " is skipped as the header (--header), but it reads as an animal line (" +
             quoted(header_line_) + ")" + fate(id) + "; prepare without --header if the file has no header line";
    });
  }

  // Comment lines that read as animal lines.
  void comment_warnings() {
    for (const auto& hash_line : hash_lines_) {
      // Named apart: clang 14, which builds the fuzz targets, captures no
      // structured binding in a lambda.
      const std::int64_t number = hash_line.first;
      const std::string_view line = hash_line.second;
      if (!reads_as_animal(line)) continue;
      const std::string id(fields_[0]);
      grouped_warnings_.add("hash", number, [&] {
        return where(src_.name, number) + " starts with # and is skipped as a comment, but it reads as an animal line (" +
               quoted(line) + ")" + fate(id) +
               "; if it is an animal, give it an identifier that does not start with #";
      });
    }
  }

  void wide_blank_warning() {
    if (wide_.count == 0) return;
    warnings_.add([&] {
      return src_.name + ": " + plural(wide_.count, "field") +
             " had blanks that are not ASCII (such as the no-break space U+00A0) at an end, first on line " +
             std::to_string(wide_.line) + " (field " + std::to_string(wide_.column + 1) + ", " + quoted(wide_.field) +
             "); they are dropped, so that such an identifier names the same animal as without them";
    });
  }

  void odd_flag_warnings() {
    for (std::size_t j = 0; j < odd_.size(); ++j) {
      const OddFlags& o = odd_[j];
      if (o.count == 0) continue;
      warnings_.add([&] {
        std::string values;
        for (const std::int32_t v : o.values) values += (values.empty() ? "" : ", ") + std::to_string(v);
        if (o.count > static_cast<std::int64_t>(o.values.size())) values += ", ...";
        const bool group = j == 1;
        return src_.name + ": field " + std::to_string(ped_.layout.column(j + 3) + 1) + " (" + field_name(j + 3) + ") is " + values + " on " +
               plural(o.count, "line") + " (first on line " + std::to_string(o.first_line) + "), not " +
               (group ? "1 or 2" : "0 or 1") + ": " +
               (group ? "every value other than 1 means group 2" : "only 1 means yes, every other value no") +
               "; check that the field holds the flag";
      });
    }
  }

  void trait_record_warnings() {
    if (flag_lines_ == 0) return;
    for (std::size_t t = 0; t < ped_.records.size(); ++t)
      if (ped_.records[t] == 0)
        warnings_.add([&] {
          return src_.name + ": no animal has a record of trait " + std::to_string(t + 1) + " (field " +
                 std::to_string(ped_.layout.column(t + 5) + 1) +
                 " is 1 on no line); a trait without records has no information of its own: check the field";
        });
  }

  // Parents that look like a code for an unknown parent, and dams with more
  // offspring than a dam can have (not those used as sire and dam too,
  // which are faults).
  void parent_warnings() {
    for (std::size_t a = 0; a < ped_.ids.size(); ++a) {
      const bool as_sire = sire_of_[a] >= 0, as_dam = dam_of_[a] >= 0;
      if (as_sire == as_dam) continue;
      const bool code = ped_.line[a] == 0 && looks_unknown(ped_.ids[a]);
      if (!code && !(as_dam && offspring_[a] > kMaxDamOffspring)) continue;
      warnings_.add([&] {
        const auto child = static_cast<std::size_t>(as_sire ? sire_of_[a] : dam_of_[a]);
        const std::string role = as_sire ? "sire" : "dam";
        std::string m = src_.name + ": the " + role + " " + quoted(ped_.ids[a]) + " of " +
                        plural(offspring_[a], "animal") + " (first on line " + std::to_string(ped_.line[child]) + ", " +
                        shown(ped_.ids[child]) + ")";
        if (code)
          return m + " looks like a code for an unknown parent, but only " + unknown_codes(" and ") + " are: it is "
                     "taken as one animal without a line of its own, added as a founder and parent of all of them; "
                     "write one of those codes where the parent is unknown";
        m += " has more offspring than a dam can have (" + std::to_string(kMaxDamOffspring) + ")";
        if (ped_.line[a] == 0) m += "; it has no line of its own and is added as a founder";
        return m + "; check the dam field (is it a code for an unknown dam, or are sire and dam swapped?)";
      });
    }
  }
};

}  // namespace

std::string MessageList::report(std::string_view what) const {
  std::string text;
  for (const std::string& m : shown_) {
    if (!text.empty()) text += '\n';
    text += m;
  }
  const std::int64_t more = total_ - static_cast<std::int64_t>(shown_.size());
  if (more > 0) {
    text += '\n';
    text += std::to_string(more);
    text += " more ";
    text += what;
  }
  return text;
}

IdentifierPedigree read_identifier_pedigree(const PedigreeSource& src, MessageList& faults, MessageList& warnings) {
  return IdentifierReader(src, faults, warnings).read();
}

}  // namespace gw
