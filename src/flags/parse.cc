#include "flags/flags.h"

#include <string>
#include <vector>

#include "flags/convert.h"
#include "flags/quote.h"

namespace flags {
namespace {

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
  const std::string& arg = args[*next - 1];
  const std::string_view part = std::string_view(arg).substr(2);
  if (part[0] == '-' || part[0] == '=') {
    *err = "bad flag syntax: " + arg;
    return false;
  }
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
    value = "true";
  } else if (*next < args.size()) {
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
    // Programs built on another common option library are handed
    // -test.name arguments by their test runners; those pass over unseen.
    if (rest.substr(0, 5) == "test.") return true;
    const Option* o = FindShort(options, rest[0]);
    if (o == nullptr) {
      *err = "unknown shorthand flag: " +
             QuoteChar(static_cast<unsigned char>(rest[0])) + " in -" +
             std::string(rest);
      return false;
    }
    std::string value;
    if (rest.size() > 2 && rest[1] == '=') {
      value = rest.substr(2);
      rest = {};
    } else if (o->kind == Kind::kBool) {
      value = "true";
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

bool ParseArgs(const std::vector<Option>& options,
               const std::vector<std::string>& args,
               std::vector<std::string>* positional, std::string* err) {
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i++];
    if (arg.size() < 2 || arg[0] != '-') {
      positional->push_back(arg);
    } else if (arg == "--") {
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

}  // namespace flags
