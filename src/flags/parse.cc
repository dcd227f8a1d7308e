/*
 * Parses a command line and writes the values straight into the variables the options point to.
 * ParseArgs builds the grammar's table, has ScanArgs split the line, then passes the option items
 * to Store in order. The first error ends it, and whatever was stored or added to positional
 * before that stays.
 */
#include "flags/flags.h"

#include <string>
#include <vector>

#include "flags/convert.h"
#include "flags/grammar.h"
#include "flags/quote.h"

namespace flags {
namespace {

// Converts and stores one value; on failure builds the invalid-value message.
base::Status Store(const Option& o, const std::string& value) {
  // Stays Ok unless a conversion fails; a bad value leaves the field as it was.
  base::Status conv;
  switch (o.kind) {
    case Kind::kBool:
      if (const base::Result<bool> b = ParseBool(value); b.Ok()) {
        *o.bool_field = *b;
      } else {
        conv = b.Error();
      }
      break;
    case Kind::kInt:
    case Kind::kDuration:
      if (const base::Result<std::int64_t> n =
              o.kind == Kind::kInt ? ParseInt(value) : ParseDuration(value);
          n.Ok()) {
        *o.int_field = *n;
      } else {
        conv = n.Error();
      }
      break;
  }
  if (conv.Ok()) return {};
  std::string names = "-";
  names += o.short_name;
  names += ", --";
  names += o.long_name;
  return base::Status::Invalid("invalid argument " + QuoteText(value) +
                               " for " + QuoteText(names) +
                               " flag: " + conv.Message());
}

// The short option of a fault as this parser words it: 'c' in -cxyz.
std::string InGroup(const Fault& f) {
  // In "-vcx" with c unknown, name is "-c" and group is "cx", which gives 'c' in -cx.
  return QuoteChar(static_cast<unsigned char>(f.name[1])) + " in -" + f.group;
}

std::string Message(const Fault& f) {
  switch (f.kind) {
    case FaultKind::kUnknownLong:
      return "unknown flag: " + f.name;
    case FaultKind::kUnknownShort:
      return "unknown shorthand flag: " + InGroup(f);
    case FaultKind::kMissingValue:
      // An empty group means a long option, so its argument is shown instead.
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

base::Status ParseArgs(const std::vector<Option>& options,
                       const std::vector<std::string>& args,
                       std::vector<std::string>* positional) {
  std::vector<Spelling> table;
  table.reserve(options.size());
  // The order must match options, as item.option indexes both. The reference matters too:
  // short_names views the option's own short_name, and a copy's would dangle.
  for (const Option& o : options) {
    // A boolean takes "=false"; given bare, it is true.
    table.push_back(
        {o.long_name, std::string_view(&o.short_name, 1),
         o.kind == Kind::kBool ? Arity::kOptional : Arity::kRequired});
  }
  const Scan scan = ScanArgs(
      table, Dialect{.short_equals = true, .skip_test_args = true}, args);
  for (const Item& item : scan.items) {
    // kPositional is the largest size_t, so it must be ruled out before options is indexed.
    if (item.option == Item::kPositional) {
      positional->push_back(item.value);
    } else if (base::Status stored = Store(
                   options[item.option], item.has_value ? item.value : "true");
               !stored.Ok()) {
      return stored;
    }
  }
  // Comes last, so a bad value earlier on the line is reported in preference to the fault.
  if (scan.fault) return base::Status::Invalid(Message(*scan.fault));
  return {};
}

}  // namespace flags
