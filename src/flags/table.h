#ifndef FERROW_FLAGS_TABLE_H_
#define FERROW_FLAGS_TABLE_H_

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "flags/grammar.h"

// A program's options as one table, for the programs that word their own
// lines (ferrow-stats, ferrow-exporter): the parser, the usage text and the
// completion (checked against the usage by a test) come from it.
namespace flags {

template <class Options>
struct OptionSpec {
  std::string_view long_name;    // without the "--"
  std::string_view short_names;  // its letters, if any
  std::string_view value;        // the value's name ("FILE"); empty: a flag
  std::string_view help;
  // Takes the value (empty for a flag); on a fault, returns an invalid
  // Status with the message.
  base::Status (*set)(Options& options, const std::string& value);
};

// A setter of one part of the options (a base of them, shared by several
// programs) as an entry of the whole's table.
template <class Options, auto set>
base::Status SetPart(Options& options, const std::string& value) {
  return set(options, value);
}

// The table as the grammar reads it: an option with a value's name takes one.
template <class Options>
std::vector<Spelling> Spellings(std::span<const OptionSpec<Options>> table) {
  std::vector<Spelling> out;
  for (const OptionSpec<Options>& spec : table) {
    out.push_back({spec.long_name, spec.short_names,
                   spec.value.empty() ? Arity::kNone : Arity::kRequired});
  }
  return out;
}

// The usage text's lines of the options, their help aligned:
// "  -q, --quiet   do not ...\n", "      --svg FILE   ...\n".
template <class Options>
std::string OptionLines(std::span<const OptionSpec<Options>> table) {
  std::vector<std::string> names;
  std::size_t widest = 0;
  for (const OptionSpec<Options>& spec : table) {
    std::string name;
    for (const char letter : spec.short_names) {
      name.append(1, '-').append(1, letter).append(", ");
    }
    if (name.empty()) name.assign(4, ' ');
    name.append("--").append(spec.long_name);
    if (!spec.value.empty()) name.append(1, ' ').append(spec.value);
    widest = std::max(widest, name.size());
    names.push_back(std::move(name));
  }
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += "  " + names[i] + std::string(widest - names[i].size() + 3, ' ') +
           std::string(table[i].help) + "\n";
  }
  return out;
}

// The grammar's faults in these programs' words.
inline std::string TableFault(const Fault& f) {
  switch (f.kind) {
    case FaultKind::kMissingValue:
      return "option " + f.name + " needs a value";
    case FaultKind::kValueForFlag:
      return "option " + f.name + " takes no value";
    case FaultKind::kBadSyntax:  // "---x", "--=x": no option's name
    case FaultKind::kUnknownLong:
    case FaultKind::kUnknownShort:
      break;
  }
  return "unknown option " + f.name;
}

}  // namespace flags

#endif  // FERROW_FLAGS_TABLE_H_
