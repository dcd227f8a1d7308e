#include "flags/flags.h"

#include <string>
#include <vector>

#include "flags/convert.h"
#include "flags/grammar.h"
#include "flags/quote.h"

namespace flags {
namespace {

// Converts and stores one value; on failure builds the invalid-value message.
bool Store(const Option& o, const std::string& value, std::string* err) {
  std::string conv_err;
  bool ok = false;
  switch (o.kind) {
    case Kind::kBool:
      ok = ParseBool(value, o.bool_field, &conv_err);
      break;
    case Kind::kInt:
      ok = ParseInt(value, o.int_field, &conv_err);
      break;
    case Kind::kDuration:
      ok = ParseDuration(value, o.int_field, &conv_err);
      break;
  }
  if (!ok) {
    std::string names = "-";
    names += o.short_name;
    names += ", --";
    names += o.long_name;
    *err = "invalid argument " + QuoteText(value) + " for " + QuoteText(names) +
           " flag: " + conv_err;
  }
  return ok;
}

// The short option of a fault as this parser words it: 'c' in -cxyz.
std::string InGroup(const Fault& f) {
  return QuoteChar(static_cast<unsigned char>(f.name[1])) + " in -" + f.group;
}

std::string Message(const Fault& f) {
  switch (f.kind) {
    case FaultKind::kUnknownLong:
      return "unknown flag: " + f.name;
    case FaultKind::kUnknownShort:
      return "unknown shorthand flag: " + InGroup(f);
    case FaultKind::kMissingValue:
      return "flag needs an argument: " +
             (f.group.empty() ? f.arg : InGroup(f));
    case FaultKind::kBadSyntax:
    // Every option takes a value here, so none is given one it cannot take.
    case FaultKind::kValueForFlag:
      break;
  }
  return "bad flag syntax: " + f.arg;
}

}  // namespace

bool ParseArgs(const std::vector<Option>& options,
               const std::vector<std::string>& args,
               std::vector<std::string>* positional, std::string* err) {
  std::vector<Spelling> table;
  table.reserve(options.size());
  for (const Option& o : options) {
    // A boolean takes "=false"; given bare, it is true.
    table.push_back(
        {o.long_name, std::string_view(&o.short_name, 1),
         o.kind == Kind::kBool ? Arity::kOptional : Arity::kRequired});
  }
  const Scan scan = ScanArgs(
      table, Dialect{.short_equals = true, .skip_test_args = true}, args);
  for (const Item& item : scan.items) {
    if (item.option == Item::kPositional) {
      positional->push_back(item.value);
    } else if (!Store(options[item.option],
                      item.has_value ? item.value : "true", err)) {
      return false;
    }
  }
  if (scan.fault) {
    *err = Message(*scan.fault);
    return false;
  }
  return true;
}

}  // namespace flags
