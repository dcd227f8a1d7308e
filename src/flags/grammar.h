#ifndef FERROW_FLAGS_GRAMMAR_H_
#define FERROW_FLAGS_GRAMMAR_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The command-line grammar both programs share: long options (--name,
// --name=VALUE), grouped short options (-ab, -xVALUE, -x VALUE), "--" ending
// the options, and the faults of a line (unknown options, a value missing or
// given to a flag). It converts no value and words no message: each program
// does both in its own way.
namespace flags {

// How an option takes its value.
enum class Arity {
  kNone,      // a flag, never a value
  kOptional,  // a value only when attached by '=': --name=VALUE
  kRequired,  // always a value: attached, or else the next argument whole
};

// What the grammar needs to know of one option of a program's table.
struct Spelling {
  std::string_view long_name;    // without the "--"
  std::string_view short_names;  // its letters, if any
  Arity arity;
};

// Where the programs' lines differ.
struct Dialect {
  // "-x=VALUE" (VALUE not empty) gives VALUE, to an option of
  // Arity::kOptional too; without it, "=VALUE" is the value of a kRequired
  // option and '=' the next letter of a group otherwise.
  bool short_equals = false;
  // A group that reaches "test." ends there, unseen: test runners of
  // programs built on another common option library pass -test.NAME.
  bool skip_test_args = false;
};

// An option given, or a positional argument.
struct Item {
  static constexpr std::size_t kPositional = static_cast<std::size_t>(-1);
  std::size_t option;      // index into the table, or kPositional
  std::string value;       // the option's value, or the argument itself
  bool has_value = false;  // false for an option given without a value
};

enum class FaultKind {
  kBadSyntax,     // "---name" or "--=VALUE"
  kUnknownLong,   // --name not in the table
  kUnknownShort,  // a letter not in the table
  kMissingValue,  // an option of Arity::kRequired as the last argument
  kValueForFlag,  // --name=VALUE (or -x=VALUE) for an option of Arity::kNone
};

struct Fault {
  FaultKind kind;
  std::string arg;    // the argument it is in, whole
  std::string name;   // as written: "--name" up to any '=', or "-x"
  std::string group;  // a short option's group from its letter on ("xy" of
                      // "-qxy"); empty for a long option
};

// The line read left to right: the options and positional arguments in
// order up to the first fault, and that fault. Everything after "--" is
// positional, and so are "-" and arguments that do not start with '-'.
struct Scan {
  std::vector<Item> items;
  std::optional<Fault> fault;
};

Scan ScanArgs(std::span<const Spelling> table, const Dialect& dialect,
              const std::vector<std::string>& args);

}  // namespace flags

#endif  // FERROW_FLAGS_GRAMMAR_H_
