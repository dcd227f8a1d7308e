// Feeds argument vectors (NUL-separated) to both programs' option parsers,
// to the grammar under each one's table and dialect, and to every
// conversion. Nothing may crash, leak or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ferrow/options.h"
#include "ferrow_stats/options.h"
#include "flags/convert.h"
#include "flags/grammar.h"

namespace {

// What the grammar gives must fit the table it was given.
void CheckScan(const std::vector<flags::Spelling>& table,
               const flags::Dialect& dialect,
               const std::vector<std::string>& args) {
  const flags::Scan scan = flags::ScanArgs(table, dialect, args);
  for (const flags::Item& item : scan.items) {
    // Positional items carry a marker in place of a table index, so they must leave before the
    // range test, which in turn guards the table lookup.
    if (item.option == flags::Item::kPositional) continue;
    if (item.option >= table.size()) __builtin_trap();
    const flags::Arity arity = table[item.option].arity;
    if (arity == flags::Arity::kRequired && !item.has_value) __builtin_trap();
    if (arity == flags::Arity::kNone && item.has_value) __builtin_trap();
  }
  // The shortest name a fault may give is a dash and one character.
  if (scan.fault && (scan.fault->name.size() < 2 ||
                     scan.fault->name[0] != '-' || scan.fault->arg.empty())) {
    __builtin_trap();
  }
}

}  // namespace

// One input serves twice: cut at its NULs as an argument vector, then whole as the text of a
// single value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  std::size_t start = 0;
  // Running to the size inclusive closes the last piece, so a, NUL, NUL, b gives a, an empty
  // argument and b. Empty input gives one empty argument, which is why args[0] below exists.
  for (std::size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size() || input[i] == '\0') {
      args.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  // Declared before options, which are registered with a pointer to it.
  ferrow::Settings s;
  const std::vector<flags::Option> options = ferrow::RegisterOptions(&s);
  std::vector<std::string> positional;
  const base::Status parsed = flags::ParseArgs(options, args, &positional);
  if (!parsed.Ok() && parsed.Message().empty()) {
    __builtin_trap();  // a failure always has its message
  }
  (void)flags::UsageText(args[0], options);

  ferrow_stats::Options o;
  const base::Status stats = ferrow_stats::ParseOptions(args, o);
  if (!stats.Ok() && stats.Message().empty()) __builtin_trap();

  std::vector<flags::Spelling> table;
  for (const flags::Option& opt : options) {
    // opt is a reference, so this one-character view points into options, which outlives the scans
    // below; a view into a loop copy would not last. Only a bool option may go without a value.
    table.push_back({opt.long_name, std::string_view(&opt.short_name, 1),
                     opt.kind == flags::Kind::kBool ? flags::Arity::kOptional
                                                    : flags::Arity::kRequired});
  }
  CheckScan(table, {.short_equals = true, .skip_test_args = true}, args);
  table.clear();
  for (const ferrow_stats::OptionSpec& spec : ferrow_stats::OptionTable()) {
    // A row with no value text stands for an option that takes none.
    table.push_back(
        {spec.long_name, spec.short_names,
         spec.value.empty() ? flags::Arity::kNone : flags::Arity::kRequired});
  }
  // The same arguments go through this table with and without short_equals.
  CheckScan(table, {}, args);
  CheckScan(table, {.short_equals = true}, args);

  // From here the value is the whole input, NULs included.
  const base::Result<std::int64_t> i = flags::ParseInt(input);
  if (!i.Ok() && i.Message().empty()) __builtin_trap();
  if (const base::Result<std::int64_t> d = flags::ParseDuration(input);
      d.Ok()) {
    // A duration that parses prints in a form that parses to the same value.
    const base::Result<std::int64_t> again =
        flags::ParseDuration(flags::FormatDuration(*d));
    if (!again.Ok() || *again != *d) __builtin_trap();
  } else if (d.Message().empty()) {
    __builtin_trap();
  }
  (void)flags::ParseBool(input);
  std::int64_t n = 0;
  (void)flags::ParseDecimal(input, &n);
  return 0;
}
