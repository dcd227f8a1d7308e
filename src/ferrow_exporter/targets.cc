/*
 * Turns the text of targets files into one list of entries, or into a list of mistakes with file
 * and line. TargetsReader holds what the formats share: the entries, the places where keys first
 * came, and the fault. Read hands the text to the reader of its format, which calls Add for a
 * target, sets labels on the entry through Out and reports through Fail. A mistake in a target or
 * label does not end the reading, but one in the JSON structure does. Entries are complete only
 * when a reading ends without a fault, so check Ok before taking them.
 */
#include "ferrow_exporter/targets.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "ferrow_exporter/targets_read.h"
#include "flags/quote.h"
#include "inet/address.h"
#include "metrics/exposition.h"
#include "strings/utf8.h"

namespace ferrow_exporter {
namespace {

using targets_read::Labels;
using targets_read::Quote;

// A label value the page can carry and a reader can see: valid UTF-8
// without control characters (the line format splits at blanks already).
bool IsLabelValue(std::string_view v) {
  // The bound is in bytes, not characters, and an empty value is refused here too; callers that
  // want a more exact message test both before they call.
  if (v.empty() || v.size() > kLongestLabelValue) return false;
  while (!v.empty()) {
    const std::size_t n = strings::Utf8Length(v);
    // Zero marks bytes that are not valid UTF-8. Without this return the loop would remove nothing
    // and never end.
    if (n == 0) return false;
    if (n == 1) {
      const auto c = static_cast<unsigned char>(v[0]);
      // 0x20 is the blank: a line cannot bring one into a value, but a JSON string can.
      if (c <= 0x20 || c == 0x7F) return false;
    }
    v.remove_prefix(n);
  }
  return true;
}

// The names the page uses itself: ours for the target, and those of the
// failure reasons, the buckets, the quantiles and the address probed.
bool IsReserved(std::string_view name) {
  // A target's label of the same name could put one name twice into a sample, which the exposition
  // format does not allow.
  return name == "target" || name == "reason" || name == "le" ||
         name == "quantile" || name == "address";
}

// Why a label name is refused, or empty when it is not.
std::string NameFault(std::string_view name) {
  // Not quoted: the name may be anything, of any length.
  if (name.size() > kLongestLabelName) {
    return "a label name longer than " + std::to_string(kLongestLabelName) +
           " bytes";
  }
  // IsLabelName refuses long and reserved names as well, so both are tested before it; what it
  // still refuses here breaks the rule on form that the message quotes.
  if (IsReserved(name)) {
    return "reserved label name " + Quote(name) +
           ": target, reason, le, quantile and address are the page's own";
  }
  if (!IsLabelName(name)) {
    return "bad label name " + Quote(name) + ": " + kLabelNameRule;
  }
  return {};
}

// Names the label but leaves the value out, so the message stays short however long the value is.
std::string LongValue(std::string_view name) {
  return "label " + Quote(name) + " longer than " +
         std::to_string(kLongestLabelValue) + " bytes";
}

std::string TooManyLabels() {
  return "more than " + std::to_string(kMostLabels) + " labels";
}

// The family a line gives its target: family=4 or family=6.
constexpr std::string_view kFamily = "family";

// Cuts the text into lines and each line into words: the first is the target, the others are
// labels or the family. A mistake in one word leaves the rest of the line to be checked.
void ParseLines(std::string_view text, TargetsReader& r,
                const std::string& file) {
  // The mark some editors begin a UTF-8 file with, as the JSON reader
  // skips it too.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t number = 0;
  // The words are views into text, while labels holds copies. Both are cleared for each line and
  // keep their memory.
  std::vector<std::string_view> words;
  Labels labels;
  while (!text.empty()) {
    // Counted before blank and comment lines are passed over, so the numbers agree with an
    // editor's.
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its newline; then the rest of the text is taken and the loop ends.
    text.remove_prefix(end == text.npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    words.clear();
    for (;;) {
      const std::size_t from = line.find_first_not_of(" \t");
      if (from == line.npos) break;
      line.remove_prefix(from);
      // Only a # that begins a word starts a comment: in "a=b#c" it belongs to the value.
      if (line[0] == '#') break;
      // With no blank left the search gives npos, which min turns into the length of the line.
      const std::size_t to = std::min(line.find_first_of(" \t"), line.size());
      words.push_back(line.substr(0, to));
      line.remove_prefix(to);
    }
    if (words.empty()) continue;
    // Each word is looked at, so that a line tells all its mistakes.
    const bool added = r.Add(words[0], file, number);
    labels.clear();
    // 0 means no family yet, and -1 one that was given but refused, so that a second family on the
    // line is still told as repeated.
    int family = 0;
    bool full = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string_view word = words[i];
      // The first = divides the word: "a=b=c" is the label a with the value "b=c".
      const std::size_t eq = word.find('=');
      if (eq == word.npos) {
        r.Fail(file, number,
               "bad label " + Quote(word) + ": labels are name=value");
        continue;
      }
      const std::string_view name = word.substr(0, eq);
      const std::string_view value = word.substr(eq + 1);
      // Taken before the label checks, so family never becomes a label here. In JSON the same name
      // is an ordinary label.
      if (name == kFamily) {
        if (family != 0) {
          r.Fail(file, number, "family repeated");
        } else if (value == "4" || value == "6") {
          family = value[0] - '0';
        } else {
          family = -1;
          r.Fail(file, number, "family must be 4 or 6, not " + Quote(value));
        }
        continue;
      }
      if (const std::string why = NameFault(name); !why.empty()) {
        r.Fail(file, number, why);
        continue;
      }
      // Empty and overlong values are told apart here because IsLabelValue would refuse both under
      // the general rule.
      if (value.empty()) {
        r.Fail(file, number, "label " + Quote(name) + " has no value");
        continue;
      }
      if (value.size() > kLongestLabelValue) {
        r.Fail(file, number, LongValue(name));
        continue;
      }
      if (!IsLabelValue(value)) {
        r.Fail(file, number,
               "bad label " + Quote(word) + ": " + kLabelValueRule);
        continue;
      }
      // The first value stays. This comes before the test for the count, so a repeated name on a
      // full line is told as repeated.
      if (std::any_of(labels.begin(), labels.end(),
                      [&](const auto& l) { return l.first == name; })) {
        r.Fail(file, number, "label " + Quote(name) + " repeated");
        continue;
      }
      if (labels.size() == kMostLabels) {
        // With 16 labels kept, the 17th is reported and later ones on this line are dropped
        // silently.
        if (!full) r.Fail(file, number, TooManyLabels());
        full = true;
        continue;
      }
      labels.emplace_back(name, value);
    }
    // Add appended this line's target and nothing has been appended since, so back() is that
    // target. When Add refused it, back() would be another line's entry or none at all.
    if (added) {
      r.Out().back().labels = labels;
      // Turns the -1 of a refused family back into 0, the value for none given.
      r.Out().back().family = std::max(family, 0);
    }
  }
}

// A char iterator that leaves where reading got to: the JSON library gives
// no position with its events, and the lines of the faults need one.
class Reading {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // All copies of an iterator write to the same reached pointer, so the position is right
  // whichever copy the library advances. That pointer must outlive them.
  Reading(const char* at, const char** reached) : at_(at), reached_(reached) {}
  reference operator*() const { return *at_; }
  Reading& operator++() {
    *reached_ = ++at_;
    return *this;
  }
  Reading operator++(int) {
    Reading before = *this;
    ++*this;
    return before;
  }
  // Only the position counts: the library compares with the end iterator to learn that the text is
  // over.
  bool operator==(const Reading& other) const { return at_ == other.at_; }
  bool operator!=(const Reading& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  const char** reached_;
};

// file_sd JSON read as events: [{"targets": [...], "labels": {...}}, ...].
class JsonReader {
 public:
  using json = nlohmann::json;

  // Keeps a view of the text and references to the reader and the file name, so all three must
  // outlive it.
  JsonReader(std::string_view text, TargetsReader& r, const std::string& file)
      : text_(text), reached_(text.data()), r_(r), file_(file) {}

  void Read() {
    const Reading begin(text_.data(), &reached_);
    const Reading end(text_.data() + text_.size(), &reached_);
    // The result can be ignored: each handler that returns false has gone through Stop, which
    // records the mistake in r_.
    json::sax_parse(begin, end, this);
  }

  // The SAX interface: the library's names.
  // NOLINTBEGIN(readability-identifier-naming)
  bool null() { return Unexpected(); }
  bool boolean(bool) { return Unexpected(); }
  bool number_integer(json::number_integer_t) { return Unexpected(); }
  bool number_unsigned(json::number_unsigned_t) { return Unexpected(); }
  bool number_float(json::number_float_t, const std::string&) {
    return Unexpected();
  }
  bool binary(json::binary_t&) { return Unexpected(); }
  bool string(std::string& s) {
    if (state_ == kTargets) {
      // A refused target is already recorded by Add, so reading goes on and later mistakes are
      // found too.
      r_.Add(s, file_, Line());
      return true;
    }
    if (state_ != kLabelValue) return Unexpected();
    state_ = kLabels;
    targets_read::GroupLabel(r_, file_, Line(), label_, s, labels_, full_);
    return true;
  }
  bool start_object(std::size_t) {
    if (state_ == kGroups) {
      state_ = kGroup;
      // An index rather than a pointer, since adding targets can move the entries. Only accepted
      // targets are in the list, so everything from here on belongs to this group.
      first_ = r_.Out().size();
      labels_.clear();
      full_ = seen_targets_ = seen_labels_ = false;
      return true;
    }
    if (state_ == kLabelsValue) {
      state_ = kLabels;
      return true;
    }
    return Unexpected();
  }
  // In a labels object any key is taken for now and judged by GroupLabel once its value is known.
  // In a group only targets and labels are allowed, once each and in either order.
  bool key(std::string& k) {
    if (state_ == kLabels) {
      label_ = k;
      state_ = kLabelValue;
      return true;
    }
    if (state_ != kGroup) return Unexpected();
    bool* seen = k == "targets"  ? &seen_targets_
                 : k == "labels" ? &seen_labels_
                                 : nullptr;
    // The rest of the group cannot be told apart from what follows it.
    if (seen == nullptr) return Stop(targets_read::UnknownKey(k));
    if (*seen) return Stop(targets_read::RepeatedKey(k));
    *seen = true;
    state_ = k == "targets" ? kTargetsValue : kLabelsValue;
    return true;
  }
  // Closes either the labels object, which leads back to its group, or the group itself.
  bool end_object() {
    if (state_ == kLabels) {
      state_ = kGroup;
      return true;
    }
    if (state_ != kGroup) return Unexpected();
    // The group's labels, wherever they came in it, for each of its
    // targets.
    for (std::size_t i = first_; i < r_.Out().size(); ++i) {
      r_.Out()[i].labels = labels_;
    }
    state_ = kGroups;
    return true;
  }
  bool start_array(std::size_t) {
    if (state_ == kTop) {
      state_ = kGroups;
      return true;
    }
    if (state_ == kTargetsValue) {
      state_ = kTargets;
      return true;
    }
    return Unexpected();
  }
  bool end_array() {
    if (state_ == kGroups) {
      state_ = kDone;
      return true;
    }
    if (state_ == kTargets) {
      state_ = kGroup;
      return true;
    }
    return Unexpected();
  }
  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& e) {
    // The library's words, without its prefix and without the bytes it
    // last read (they may be anything).
    std::string why = e.what();
    // The library's own line and column are cut off with its prefix, as Stop puts the file and
    // line in front.
    const std::size_t column = why.find(", column ");
    if (column != why.npos) {
      const std::size_t colon = why.find(": ", column);
      if (colon != why.npos) why.erase(0, colon + 2);
    }
    const std::size_t last = why.find("; last read: ");
    if (last != why.npos) {
      // The search starts 13 bytes on, past the "; last read: " mark, which would otherwise match
      // itself. A clause that follows is kept; without one the text is cut to its end.
      const std::size_t next = why.find("; ", last + 13);
      why.erase(last, next == why.npos ? why.npos : next - last);
    }
    // The position counts the byte that failed, from 1.
    reached_ = text_.data() + std::min(position, text_.size());
    // Position 5 becomes offset 4, so Line counts the newlines before the failing byte but not
    // that byte, should it be a newline itself.
    if (position > 0 && position <= text_.size()) --reached_;
    return Stop("bad JSON: " + why);
  }
  // NOLINTEND(readability-identifier-naming)

 private:
  // What may come next. A full group goes from kGroups to kGroup, through kTargetsValue and
  // kTargets or through kLabelsValue and kLabels back to kGroup, and at its end to kGroups. Within
  // labels, each key moves to kLabelValue and its string back to kLabels.
  enum State {
    kTop,
    kGroups,
    kGroup,
    kTargetsValue,
    kTargets,
    kLabelsValue,
    kLabels,
    kLabelValue,
    kDone,
  };

  // The line of what was read last, counted on from the last time.
  std::size_t Line() {
    const std::size_t to = static_cast<std::size_t>(reached_ - text_.data());
    // parse_error can set reached_ behind what was counted; then the count starts again from the
    // top. Otherwise only the new bytes are scanned, so many targets do not mean many passes over
    // the text.
    if (to < counted_) {
      counted_ = 0;
      line_ = 1;
    }
    line_ += static_cast<std::size_t>(
        std::count(text_.begin() + static_cast<std::ptrdiff_t>(counted_),
                   text_.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
    counted_ = to;
    return line_;
  }

  // A mistake after which the reading cannot go on; false, to stop it.
  bool Stop(const std::string& reason) {
    r_.Fail(file_, Line(), reason);
    return false;
  }

  // Picks the message by what was expected in this state, not by what came, so a number and a null
  // in the same place read alike.
  bool Unexpected() {
    switch (state_) {
      case kTop:
        return Stop(targets_read::kNotGroups);
      case kGroups:
        return Stop(targets_read::kGroupNotObject);
      case kTargetsValue:
      case kTargets:
        return Stop(targets_read::kTargetsNotList);
      case kLabelsValue:
      case kLabels:
        return Stop(targets_read::kLabelsNotObject);
      case kLabelValue:
        return Stop(targets_read::LabelNotString(label_));
      // Neither state gets here from valid JSON: inside an object only a key or its end can
      // follow, and text after the outer array goes to parse_error.
      case kGroup:
      case kDone:
        break;
    }
    return Stop(targets_read::kNotGroups);
  }

  const std::string_view text_;
  const char* reached_;
  std::size_t counted_ = 0;
  std::size_t line_ = 1;
  TargetsReader& r_;
  const std::string& file_;
  State state_ = kTop;
  // The group being read.
  std::size_t first_ = 0;  // its first target in r_.Out()
  Labels labels_;
  std::string label_;  // the key of the label whose value comes next
  bool full_ = false;  // its "more than" told
  bool seen_targets_ = false, seen_labels_ = false;
};

}  // namespace

namespace targets_read {

std::string Quote(std::string_view s) { return flags::QuoteText(s); }

std::string UnknownKey(std::string_view key) {
  return "unknown key " + Quote(key) + ": a group has targets and labels";
}

std::string RepeatedKey(std::string_view key) {
  return "key " + Quote(key) + " repeated";
}

std::string LabelNotString(std::string_view name) {
  return "label " + Quote(name) + " is not a string";
}

// Checks one label of a group and appends it to labels. The caller owns labels and full and must
// reset both for each group.
void GroupLabel(TargetsReader& r, const std::string& file, std::size_t line,
                const std::string& name, const std::string& value,
                Labels& labels, bool& full) {
  // As Prometheus has it: "__" names are its own, an empty value is no
  // label.
  if (name.starts_with("__")) return;
  if (const std::string why = NameFault(name); !why.empty()) {
    r.Fail(file, line, why);
    return;
  }
  // Tested before the empty value is dropped: "a" followed by an empty "a" is a repeat. The other
  // way round it is not, because the empty one was never stored.
  if (std::any_of(labels.begin(), labels.end(),
                  [&](const auto& l) { return l.first == name; })) {
    r.Fail(file, line, "label " + Quote(name) + " repeated");
    return;
  }
  if (value.empty()) return;
  if (value.size() > kLongestLabelValue) {
    r.Fail(file, line, LongValue(name));
    return;
  }
  if (!IsLabelValue(value)) {
    r.Fail(file, line,
           "bad value of label " + Quote(name) + ": " + kLabelValueRule);
    return;
  }
  if (labels.size() == kMostLabels) {
    if (!full) r.Fail(file, line, TooManyLabels());
    full = true;
    return;
  }
  labels.emplace_back(name, value);
}

}  // namespace targets_read

// The length test also bounds the scan below. The character ranges are spelled out, so the locale
// has no say in them.
bool IsLabelName(std::string_view name) {
  if (name.empty() || name.size() > kLongestLabelName ||
      name.starts_with("__") || IsReserved(name)) {
    return false;
  }
  const auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  if (!letter(name[0])) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) {
    return letter(c) || (c >= '0' && c <= '9');
  });
}

// The endings are matched by case, so "a.JSON" is read as lines, as is any name without a known
// ending.
TargetsFormat FormatOf(std::string_view file) {
  if (file.ends_with(".json")) return TargetsFormat::kJson;
  if (file.ends_with(".yml") || file.ends_with(".yaml")) {
    return TargetsFormat::kYaml;
  }
  return TargetsFormat::kLines;
}

// Expects the bare name: with a directory in front, the test for a leading dot would look at the
// wrong character.
bool IsTargetsFileName(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  return name.ends_with(".targets") || name.ends_with(".json") ||
         name.ends_with(".yml") || name.ends_with(".yaml");
}

std::string TargetsFault::MoreLine() const {
  if (more == 0) return {};
  return "... and " + std::to_string(more) +
         (more == 1 ? " more mistake" : " more mistakes");
}

std::string TargetsFault::Message() const {
  std::string out;
  for (const std::string& m : mistakes) {
    if (!out.empty()) out += '\n';
    out += m;
  }
  // more rises only once the list is full, so there is always a mistake before this newline.
  if (more > 0) out += '\n' + MoreLine();
  return out;
}

// The given targets count towards most but do not become entries; only their number and their keys
// are kept.
TargetsReader::TargetsReader(std::size_t most,
                             const std::vector<probe::TargetKey>& given)
    : most_(most), given_(given.size()) {
  for (const probe::TargetKey& key : given) {
    // The 0 is a filler: Add looks at kGiven first and then uses no line.
    first_.emplace(key.Text(), Place{kGiven, 0});
  }
}

// Mistakes past the bound are counted and their text dropped. The list fills before more rises, so
// an empty list means no mistake at all, which Ok relies on.
void TargetsReader::Mistake(std::string text) {
  if (fault_.mistakes.size() < kMostMistakes) {
    fault_.mistakes.push_back(std::move(text));
  } else {
    ++fault_.more;
  }
}

void TargetsReader::Fail(const std::string& file, std::size_t line,
                         const std::string& reason) {
  if (fault_.mistakes.size() < kMostMistakes) {
    fault_.mistakes.push_back(file + ":" + std::to_string(line) + ": " +
                              reason);
  } else {
    ++fault_.more;
  }
}

// Tests form, then repetition, then the bound, and reports at most one mistake for a key. On true
// the new entry is the last in out_, where the caller may fill it in.
bool TargetsReader::Add(std::string_view key, const std::string& file,
                        std::size_t line) {
  probe::KeyReading read = probe::ParseTargetKey(key);
  switch (read.fault) {
    case probe::KeyFault::kNone:
      break;
    case probe::KeyFault::kBad:
      Fail(file, line, "bad target " + Quote(key) + ": " + kTargetForm);
      return false;
    case probe::KeyFault::kNumericHost:
      Fail(file, line,
           "bad target " + Quote(key) + ": " + probe::kNumericHostReason);
      return false;
  }
  // Targets that follow each other from one file share one name here, and Place holds its index
  // instead of a copy of the name.
  if (files_.empty() || files_.back() != file) files_.push_back(file);
  // Recorded before the bound is tested, so a target past the bound that comes again is still told
  // as repeated. On a repeat the first place stays as it was.
  const auto [at, added] =
      first_.emplace(std::string(key), Place{files_.size() - 1, line});
  if (!added) {
    const Place& p = at->second;
    std::string first;
    if (p.file == kGiven) {
      first = "on the command line";
    } else if (files_[p.file] == file) {
      first = "on line " + std::to_string(p.line);
    } else {
      first = "in " + files_[p.file] + ":" + std::to_string(p.line);
    }
    Fail(file, line,
         "target " + Quote(key) + " repeated (first " + first + ")");
    return false;
  }
  // With most 3 and one target given, two from the files fit: at the third, 1 + 2 reaches 3.
  if (given_ + out_.size() >= most_) {
    // Told once: each target past it would say the same.
    if (!past_most_) {
      Fail(file, line, "more than " + std::to_string(most_) + " targets");
    }
    past_most_ = true;
    return false;
  }
  out_.push_back({std::move(*read.key), {}});
  return true;
}

// May be called for several files in turn; entries, first places and mistakes carry over from one
// to the next.
void TargetsReader::Read(std::string_view text, TargetsFormat format,
                         const std::string& file) {
  switch (format) {
    case TargetsFormat::kLines:
      ParseLines(text, *this, file);
      return;
    case TargetsFormat::kJson:
      JsonReader(text, *this, file).Read();
      return;
    case TargetsFormat::kYaml:
      targets_read::ReadYaml(text, *this, file);
      return;
  }
}

TargetsRead ParseTargets(std::string_view text, TargetsFormat format,
                         const std::string& file, std::size_t most,
                         const std::vector<probe::TargetKey>& given) {
  TargetsReader r(most, given);
  r.Read(text, format, file);
  TargetsRead out;
  out.fault = r.Fault();
  // With any mistake the entries stay empty, so a caller cannot take half a file by accident.
  if (out.fault.Ok()) out.entries = r.TakeEntries();
  return out;
}

std::string RenderLabels(
    const std::vector<std::pair<std::string, std::string>>& labels) {
  std::string out;
  for (const auto& [name, value] : labels) {
    // Every label brings its own comma, so the result can follow target="..." directly, and no
    // labels give an empty string.
    out += ',';
    out += name;
    out += "=\"";
    // Only the value is escaped: NameFault lets through no name with a character that would need
    // it.
    out += metrics::EscapeLabelValue(value);
    out += '"';
  }
  return out;
}

}  // namespace ferrow_exporter
