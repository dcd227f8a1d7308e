/*
 * Turns a command line into settings and writes the usage text from one table of options.
 * RegisterOptions builds the table around pointers into a Settings, and ParseArgs walks the
 * arguments, handing those that start with a dash to ParseLong or ParseShortGroup and collecting
 * the rest as positional. Both parsers pick out an option and its value text, then pass them to
 * Store, which converts and writes through the option's pointer. Parsing stops at the first error,
 * whose message travels up through err.
 */
#include "cli/options.h"

#include <algorithm>

#include "cli/convert.h"
#include "cli/quote.h"

namespace cli {
namespace {

Option BoolOption(std::string_view long_name, char short_name,
                  std::string_view help, bool* field) {
  Option o{long_name, short_name, Kind::kBool, help, *field ? "true" : "false"};
  o.bool_field = field;
  return o;
}

// Serves both integer kinds, which share int_field; kind decides how the default is spelled. The
// default text is taken from *field here, before parsing can overwrite it, so usage still shows
// the original value.
Option IntOption(std::string_view long_name, char short_name, Kind kind,
                 std::string_view help, std::int64_t* field) {
  Option o{
      long_name, short_name, kind, help,
      kind == Kind::kInt ? std::to_string(*field) : FormatDuration(*field)};
  o.int_field = field;
  return o;
}

const Option* FindLong(const std::vector<Option>& options,
                       std::string_view name) {
  for (const Option& o : options) {
    if (o.long_name == name) return &o;
  }
  return nullptr;
}

const Option* FindShort(const std::vector<Option>& options, char c) {
  for (const Option& o : options) {
    if (o.short_name == c) return &o;
  }
  return nullptr;
}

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
    // Both spellings are named whichever one was typed, so -cx and --count=x each complain about
    // "-c, --count".
    std::string names = "-";
    names += o.short_name;
    names += ", --";
    names += o.long_name;
    *err = "invalid argument " + QuoteText(value) + " for " + QuoteText(names) +
           " flag: " + conv_err;
  }
  return ok;
}

// Handles "--name[=value]"; *next is the index of the following argument and
// moves past a value taken from it.
bool ParseLong(const std::vector<Option>& options,
               const std::vector<std::string>& args, std::size_t* next,
               std::string* err) {
  // ParseArgs has already stepped past this argument, hence the minus one. It also handles a bare
  // "--" itself, so part has at least one character and part[0] exists.
  const std::string& arg = args[*next - 1];
  const std::string_view part = std::string_view(arg).substr(2);
  if (part[0] == '-' || part[0] == '=') {
    *err = "bad flag syntax: " + arg;
    return false;
  }
  // Splits at the first '=' only, so later ones stay in the value. Without one, eq is npos and
  // name becomes the whole of part.
  const std::size_t eq = part.find('=');
  const std::string_view name = part.substr(0, eq);
  const Option* o = FindLong(options, name);
  if (o == nullptr) {
    *err = "unknown flag: --" + std::string(name);
    return false;
  }
  std::string value;
  if (eq != std::string_view::npos) {
    value = part.substr(eq + 1);
  } else if (o->kind == Kind::kBool) {
    // A bool never takes the following argument: "--fast false" sets fast to true and leaves
    // "false" as a positional. Turning one off needs "--fast=false".
    value = "true";
  } else if (*next < args.size()) {
    // The following argument is taken whatever it looks like, so "--count -5" gives the value
    // "-5". Moving *next keeps ParseArgs from reading it again.
    value = args[(*next)++];
  } else {
    *err = "flag needs an argument: " + arg;
    return false;
  }
  return Store(*o, value, err);
}

// Handles a group of short options such as "-tf", "-c5" or "-v=false".
bool ParseShortGroup(const std::vector<Option>& options,
                     const std::vector<std::string>& args, std::size_t* next,
                     std::string* err) {
  std::string_view rest = std::string_view(args[*next - 1]).substr(1);
  while (!rest.empty()) {
    // Test harness arguments of the form -test.name are passed over.
    if (rest.substr(0, 5) == "test.") return true;
    const Option* o = FindShort(options, rest[0]);
    if (o == nullptr) {
      *err = "unknown shorthand flag: " +
             QuoteChar(static_cast<unsigned char>(rest[0])) + " in -" +
             std::string(rest);
      return false;
    }
    std::string value;
    // '=' separates only when something follows it. "-c=5" gives "5", while "-c=" falls through to
    // the attached-value case below and gives "=".
    if (rest.size() > 2 && rest[1] == '=') {
      value = rest.substr(2);
      rest = {};
    } else if (o->kind == Kind::kBool) {
      value = "true";
      // Only a bool without '=' leaves the rest of the group to be read as more options; every
      // other case empties rest and ends the loop. "-tc5" sets t, then gives c the value "5".
      rest.remove_prefix(1);
    } else if (rest.size() > 1) {
      value = rest.substr(1);
      rest = {};
    } else if (*next < args.size()) {
      value = args[(*next)++];
      rest = {};
    } else {
      *err = "flag needs an argument: " +
             QuoteChar(static_cast<unsigned char>(rest[0])) + " in -" +
             std::string(rest);
      return false;
    }
    if (!Store(*o, value, err)) return false;
  }
  return true;
}

}  // namespace

// The options keep pointers into *s, so it must outlive them and stay where it is. Any change to
// the defaults has to come before this call to show up in the usage text.
std::vector<Option> RegisterOptions(Settings* s) {
  return {
      BoolOption("help", 'h', "Show help", &s->help),
      BoolOption("version", 'v', "Show version", &s->version),
      IntOption("count", 'c', Kind::kInt, "Number of probes", &s->count),
      IntOption("timeout", 's', Kind::kDuration, "Timeout", &s->timeout),
      BoolOption("infinite", 't', "Infinite probes", &s->infinite),
      BoolOption("ipv6", '6', "Use IPv6; requires domain name", &s->ipv6),
      BoolOption("fast", 'f',
                 "Fast mode; reduce delay between successful probes", &s->fast),
  };
}

bool ParseArgs(const std::vector<Option>& options,
               const std::vector<std::string>& args,
               std::vector<std::string>* positional, std::string* err) {
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i++];
    // A lone "-" is too short to be an option and counts as positional, as does an empty argument.
    // Positionals may stand before, between or after options.
    if (arg.size() < 2 || arg[0] != '-') {
      positional->push_back(arg);
    } else if (arg == "--") {
      // i is already past the "--", so the marker itself is dropped and everything after it is
      // positional, even text starting with a dash.
      positional->insert(positional->end(), args.begin() + i, args.end());
      return true;
    } else if (arg[1] == '-') {
      if (!ParseLong(options, args, &i, err)) return false;
    } else {
      if (!ParseShortGroup(options, args, &i, err)) return false;
    }
  }
  return true;
}

std::string UsageText(std::string_view argv0,
                      const std::vector<Option>& options) {
  std::vector<const Option*> sorted;
  sorted.reserve(options.size());
  for (const Option& o : options) sorted.push_back(&o);
  // Sorts pointers, leaving the caller's vector in registration order.
  std::sort(sorted.begin(), sorted.end(), [](const Option* a, const Option* b) {
    return a->long_name < b->long_name;
  });
  std::vector<std::string> left;
  std::size_t width = 0;
  for (const Option* o : sorted) {
    std::string l = "  -";
    l += o->short_name;
    l += ", --";
    l += o->long_name;
    if (o->kind == Kind::kInt) l += " int";
    if (o->kind == Kind::kDuration) l += " duration";
    width = std::max(width, l.size());
    left.push_back(std::move(l));
  }
  std::string out = "Usage of " + std::string(argv0) + ":\n";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const Option& o = *sorted[i];
    out += left[i];
    // Help texts line up three spaces after the longest left part. With "  -s, --timeout duration"
    // at 24 characters, "  -h, --help" at 12 gets 15 spaces.
    out.append(width + 3 - left[i].size(), ' ');
    out += o.help;
    // Defaults that amount to off or zero are not shown; a count of 4 adds " (default 4)".
    const bool zero = o.default_text == "false" || o.default_text == "0" ||
                      o.default_text == "0s";
    if (!zero) out += " (default " + o.default_text + ")";
    out += '\n';
  }
  return out;
}

}  // namespace cli
