#include "ferrow_exporter/targets.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "flags/quote.h"
#include "inet/address.h"
#include "metrics/exposition.h"
#include "strings/utf8.h"

namespace ferrow_exporter {
namespace {

// A label value the page can carry and a reader can see: valid UTF-8
// without control characters (the line format splits at blanks already).
bool IsLabelValue(std::string_view v) {
  if (v.empty() || v.size() > kLongestLabelValue) return false;
  while (!v.empty()) {
    const std::size_t n = strings::Utf8Length(v);
    if (n == 0) return false;
    if (n == 1) {
      const auto c = static_cast<unsigned char>(v[0]);
      if (c <= 0x20 || c == 0x7F) return false;
    }
    v.remove_prefix(n);
  }
  return true;
}

// The names the page uses itself: ours for the target, and those of the
// failure reasons, the buckets, the quantiles and the address probed.
bool IsReserved(std::string_view name) {
  return name == "target" || name == "reason" || name == "le" ||
         name == "quantile" || name == "address";
}

std::string Quote(std::string_view s) { return flags::QuoteText(s); }

// Why a label name is refused, or empty when it is not.
std::string NameFault(std::string_view name) {
  // Not quoted: the name may be anything, of any length.
  if (name.size() > kLongestLabelName) {
    return "a label name longer than " + std::to_string(kLongestLabelName) +
           " bytes";
  }
  if (IsReserved(name)) return "reserved label name " + Quote(name);
  if (!IsLabelName(name)) return "bad label name " + Quote(name);
  return {};
}

// What is common to both formats: the bound on targets and the rule that
// a target comes once.
class Collector {
 public:
  // given: the command line's targets, line 0.
  Collector(const std::string& file, std::vector<TargetEntry>* out,
            std::size_t most, const std::vector<probe::TargetKey>& given)
      : file_(file), out_(out), most_(most), given_(given.size()) {
    for (const probe::TargetKey& key : given) lines_.emplace(key.Text(), 0);
  }

  // Keeps the fault, "FILE:LINE: REASON"; false, for the reader to stop.
  bool Fail(std::size_t line, const std::string& reason) {
    fault_ = base::Status::Invalid(file_ + ":" + std::to_string(line) + ": " +
                                   reason);
    return false;
  }
  const base::Status& Fault() const { return fault_; }

  // Adds a target without labels yet; false after the fault.
  bool Add(std::string_view key, std::size_t line) {
    probe::KeyReading read = probe::ParseTargetKey(key);
    switch (read.fault) {
      case probe::KeyFault::kNone:
        break;
      case probe::KeyFault::kBad:
        return Fail(line, "bad target " + Quote(key));
      case probe::KeyFault::kNumericHost:
        return Fail(line, "bad target " + Quote(key) + ": " +
                              probe::kNumericHostReason);
    }
    const auto [at, added] = lines_.emplace(std::string(key), line);
    if (!added) {
      const std::string first = at->second == 0
                                    ? std::string("the command line")
                                    : "line " + std::to_string(at->second);
      return Fail(
          line, "target " + Quote(key) + " repeated (first on " + first + ")");
    }
    if (given_ + out_->size() >= most_) {
      return Fail(line, "more than " + std::to_string(most_) + " targets");
    }
    out_->push_back({std::move(*read.key), {}});
    return true;
  }

 private:
  const std::string& file_;
  std::vector<TargetEntry>* out_;
  base::Status fault_;
  const std::size_t most_;
  const std::size_t given_;
  std::unordered_map<std::string, std::size_t> lines_;  // key: first line
};

bool ParseLines(std::string_view text, Collector& c,
                std::vector<TargetEntry>* out) {
  // The mark some editors begin a UTF-8 file with, as the JSON reader
  // skips it too.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == text.npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> words;
    for (;;) {
      const std::size_t from = line.find_first_not_of(" \t");
      if (from == line.npos) break;
      line.remove_prefix(from);
      if (line[0] == '#') break;
      const std::size_t to = std::min(line.find_first_of(" \t"), line.size());
      words.push_back(line.substr(0, to));
      line.remove_prefix(to);
    }
    if (words.empty()) continue;
    if (!c.Add(words[0], number)) return false;
    auto& labels = out->back().labels;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string_view word = words[i];
      const std::size_t eq = word.find('=');
      if (eq == word.npos) return c.Fail(number, "bad label " + Quote(word));
      const std::string_view name = word.substr(0, eq);
      const std::string_view value = word.substr(eq + 1);
      if (const std::string why = NameFault(name); !why.empty()) {
        return c.Fail(number, why);
      }
      if (value.size() > kLongestLabelValue) {
        return c.Fail(number, "label " + Quote(name) + " longer than " +
                                  std::to_string(kLongestLabelValue) +
                                  " bytes");
      }
      if (!IsLabelValue(value))
        return c.Fail(number, "bad label " + Quote(word));
      for (const auto& [have, _] : labels) {
        if (have == name) {
          return c.Fail(number, "label " + Quote(name) + " repeated");
        }
      }
      if (labels.size() == kMostLabels) {
        return c.Fail(number,
                      "more than " + std::to_string(kMostLabels) + " labels");
      }
      labels.emplace_back(name, value);
    }
  }
  return true;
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

  JsonReader(std::string_view text, Collector& c, std::vector<TargetEntry>* out)
      : text_(text), reached_(text.data()), c_(c), out_(out) {}

  bool Read() {
    const Reading begin(text_.data(), &reached_);
    const Reading end(text_.data() + text_.size(), &reached_);
    return json::sax_parse(begin, end, this) && state_ == kDone;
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
    if (state_ == kTargets) return c_.Add(s, Line());
    if (state_ != kLabelValue) return Unexpected();
    state_ = kLabels;
    // As Prometheus has it: "__" names are its own, an empty value is no
    // label.
    if (label_.starts_with("__") || s.empty()) return true;
    if (s.size() > kLongestLabelValue) {
      return c_.Fail(Line(), "label " + Quote(label_) + " longer than " +
                                 std::to_string(kLongestLabelValue) + " bytes");
    }
    if (!IsLabelValue(s)) {
      return c_.Fail(Line(), "bad value of label " + Quote(label_));
    }
    if (labels_.size() == kMostLabels) {
      return c_.Fail(Line(),
                     "more than " + std::to_string(kMostLabels) + " labels");
    }
    labels_.emplace_back(label_, s);
    return true;
  }
  bool start_object(std::size_t) {
    if (state_ == kGroups) {
      state_ = kGroup;
      first_ = out_->size();
      labels_.clear();
      seen_targets_ = seen_labels_ = false;
      return true;
    }
    if (state_ == kLabelsValue) {
      state_ = kLabels;
      return true;
    }
    return Unexpected();
  }
  bool key(std::string& k) {
    if (state_ == kLabels) {
      if (!k.starts_with("__")) {
        if (const std::string why = NameFault(k); !why.empty()) {
          return c_.Fail(Line(), why);
        }
        for (const auto& [have, _] : labels_) {
          if (have == k) {
            return c_.Fail(Line(), "label " + Quote(k) + " repeated");
          }
        }
      }
      label_ = k;
      state_ = kLabelValue;
      return true;
    }
    if (state_ != kGroup) return Unexpected();
    bool* seen = k == "targets"  ? &seen_targets_
                 : k == "labels" ? &seen_labels_
                                 : nullptr;
    if (seen == nullptr) return c_.Fail(Line(), "unknown key " + Quote(k));
    if (*seen) return c_.Fail(Line(), "key " + Quote(k) + " repeated");
    *seen = true;
    state_ = k == "targets" ? kTargetsValue : kLabelsValue;
    return true;
  }
  bool end_object() {
    if (state_ == kLabels) {
      state_ = kGroup;
      return true;
    }
    if (state_ != kGroup) return Unexpected();
    // The group's labels, wherever they came in it, for each of its
    // targets.
    for (std::size_t i = first_; i < out_->size(); ++i) {
      (*out_)[i].labels = labels_;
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
    const std::size_t column = why.find(", column ");
    if (column != why.npos) {
      const std::size_t colon = why.find(": ", column);
      if (colon != why.npos) why.erase(0, colon + 2);
    }
    const std::size_t last = why.find("; last read: ");
    if (last != why.npos) {
      const std::size_t next = why.find("; ", last + 13);
      why.erase(last, next == why.npos ? why.npos : next - last);
    }
    // The position counts the byte that failed, from 1.
    reached_ = text_.data() + std::min(position, text_.size());
    if (position > 0 && position <= text_.size()) --reached_;
    return c_.Fail(Line(), "bad JSON: " + why);
  }
  // NOLINTEND(readability-identifier-naming)

 private:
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

  bool Unexpected() {
    switch (state_) {
      case kTop:
        return c_.Fail(Line(), "not a list of target groups");
      case kGroups:
        return c_.Fail(Line(), "a target group is not an object");
      case kTargetsValue:
      case kTargets:
        return c_.Fail(Line(), "\"targets\" is not a list of strings");
      case kLabelsValue:
      case kLabels:
        return c_.Fail(Line(), "\"labels\" is not an object");
      case kLabelValue:
        return c_.Fail(Line(), "label " + Quote(label_) + " is not a string");
      case kGroup:
      case kDone:
        break;
    }
    return c_.Fail(Line(), "not a list of target groups");
  }

  const std::string_view text_;
  const char* reached_;
  std::size_t counted_ = 0;
  std::size_t line_ = 1;
  Collector& c_;
  std::vector<TargetEntry>* out_;
  State state_ = kTop;
  // The group being read.
  std::size_t first_ = 0;  // its first target in *out_
  std::vector<std::pair<std::string, std::string>> labels_;
  std::string label_;  // the key of the label whose value comes next
  bool seen_targets_ = false, seen_labels_ = false;
};

}  // namespace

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

base::Result<std::vector<TargetEntry>> ParseTargets(
    std::string_view text, bool json, const std::string& file, std::size_t most,
    const std::vector<probe::TargetKey>& given) {
  std::vector<TargetEntry> out;
  Collector c(file, &out, most, given);
  const bool ok =
      json ? JsonReader(text, c, &out).Read() : ParseLines(text, c, &out);
  if (!ok) return c.Fault();
  return out;
}

bool IsJsonName(std::string_view file) { return file.ends_with(".json"); }

std::string RenderLabels(
    const std::vector<std::pair<std::string, std::string>>& labels) {
  std::string out;
  for (const auto& [name, value] : labels) {
    out += ',';
    out += name;
    out += "=\"";
    out += metrics::EscapeLabelValue(value);
    out += '"';
  }
  return out;
}

}  // namespace ferrow_exporter
