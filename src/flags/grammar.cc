/*
 * Splits a command line into options, positional arguments and at most one fault. ScanArgs walks
 * the arguments and passes the option-like ones to a Reader, which looks names up in the table,
 * appends to the shared Scan and may take the next argument as a value by moving ScanArgs's own
 * index. A false from the Reader ends the walk, and the items found before the fault stay in the
 * result. Items name options by table index, so a caller must be able to map that index back to
 * its own options.
 */
#include "flags/grammar.h"

#include <string>
#include <vector>

namespace flags {
namespace {

// The table's size stands for "no match", and an earlier entry hides a later one with the same
// name.
std::size_t FindLong(std::span<const Spelling> table, std::string_view name) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].long_name == name) return i;
  }
  return table.size();
}

std::size_t FindShort(std::span<const Spelling> table, char letter) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].short_names.find(letter) != std::string_view::npos) return i;
  }
  return table.size();
}

// Reads the options of one argument into scan->items; *next is the index of
// the following argument and moves past a value taken from it. Returns false
// with scan->fault set at a fault.
class Reader {
 public:
  Reader(std::span<const Spelling> table, const Dialect& dialect,
         const std::vector<std::string>& args, Scan* scan)
      : table_(table), dialect_(dialect), args_(args), scan_(scan) {}

  // "--name[=value]".
  bool Long(std::size_t* next) {
    const std::string& arg = args_[*next - 1];
    const std::string_view part = std::string_view(arg).substr(2);
    const std::size_t eq = part.find('=');
    // With no '=', eq is npos and substr takes the whole rest, so "--a=1" and "--a" both give
    // "--a".
    const std::string name = "--" + std::string(part.substr(0, eq));
    // part is not empty here: ScanArgs handles a bare "--" itself.
    if (part[0] == '-' || part[0] == '=') {
      return Fail(FaultKind::kBadSyntax, arg, name, "");
    }
    const std::size_t option = FindLong(table_, part.substr(0, eq));
    if (option == table_.size()) {
      return Fail(FaultKind::kUnknownLong, arg, name, "");
    }
    const Arity arity = table_[option].arity;
    if (eq != std::string_view::npos) {
      if (arity == Arity::kNone) {
        return Fail(FaultKind::kValueForFlag, arg, name, "");
      }
      // The value may be empty: "--name=" still makes an item with has_value true.
      return Give(option, std::string(part.substr(eq + 1)));
    }
    if (arity != Arity::kRequired) return Give(option);
    // Taken whatever it looks like, even "--"; the increment keeps ScanArgs from reading it again.
    if (*next < args_.size()) return Give(option, args_[(*next)++]);
    return Fail(FaultKind::kMissingValue, arg, name, "");
  }

  // A group of short options such as "-tf", "-c5" or "-c 5".
  bool ShortGroup(std::size_t* next) {
    const std::string& arg = args_[*next - 1];
    std::string_view rest = std::string_view(arg).substr(1);
    while (!rest.empty()) {
      // Tested at each letter: in "-vtest.x" a flag v is still recorded before the group ends,
      // without a fault.
      if (dialect_.skip_test_args && rest.substr(0, 5) == "test.") break;
      const std::string name{'-', rest[0]};
      const std::size_t option = FindShort(table_, rest[0]);
      if (option == table_.size()) {
        return Fail(FaultKind::kUnknownShort, arg, name, rest);
      }
      const Arity arity = table_[option].arity;
      // More than 2 means something follows the '='. "-c=" falls through, so a kRequired c gets
      // "=" as its value.
      if (dialect_.short_equals && rest.size() > 2 && rest[1] == '=') {
        if (arity == Arity::kNone) {
          return Fail(FaultKind::kValueForFlag, arg, name, rest);
        }
        return Give(option, std::string(rest.substr(2)));
      }
      if (arity != Arity::kRequired) {
        Give(option);
        rest.remove_prefix(1);
      } else if (rest.size() > 1) {
        return Give(option, std::string(rest.substr(1)));
      } else if (*next < args_.size()) {
        return Give(option, args_[(*next)++]);
      } else {
        return Fail(FaultKind::kMissingValue, arg, name, rest);
      }
    }
    return true;
  }

 private:
  bool Give(std::size_t option) {
    scan_->items.push_back({option, "", false});
    return true;
  }

  bool Give(std::size_t option, std::string value) {
    scan_->items.push_back({option, std::move(value), true});
    return true;
  }

  bool Fail(FaultKind kind, const std::string& arg, const std::string& name,
            std::string_view group) {
    scan_->fault = Fault{kind, arg, name, std::string(group)};
    return false;
  }

  // A view and two references: the Reader must not outlive what ScanArgs was given.
  std::span<const Spelling> table_;
  const Dialect& dialect_;
  const std::vector<std::string>& args_;
  Scan* scan_;
};

}  // namespace

Scan ScanArgs(std::span<const Spelling> table, const Dialect& dialect,
              const std::vector<std::string>& args) {
  Scan scan;
  Reader reader(table, dialect, args, &scan);
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i++];
    // The size test comes first so that arg[1] can be read below; it also makes an empty argument
    // positional.
    if (arg.size() < 2 || arg[0] != '-') {
      scan.items.push_back({Item::kPositional, arg, true});
    } else if (arg == "--") {
      // Running i to the end finishes the outer loop too.
      for (; i < args.size(); ++i) {
        scan.items.push_back({Item::kPositional, args[i], true});
      }
    } else if (arg[1] == '-' ? !reader.Long(&i) : !reader.ShortGroup(&i)) {
      break;
    }
  }
  return scan;
}

}  // namespace flags
