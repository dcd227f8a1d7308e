/*
 * Builds option entries tied to a caller's variable. Its value at the time of the call becomes the
 * default text, so set it first; only its address is kept, so it must outlive parsing.
 */
#include "flags/flags.h"

#include <string>

#include "flags/convert.h"

namespace flags {

Option Bool(std::string_view long_name, char short_name, std::string_view help,
            bool* field) {
  Option o{long_name, short_name, Kind::kBool, help, *field ? "true" : "false"};
  o.bool_field = field;
  return o;
}

Option Int(std::string_view long_name, char short_name, std::string_view help,
           std::int64_t* field) {
  Option o{long_name, short_name, Kind::kInt, help, std::to_string(*field)};
  o.int_field = field;
  return o;
}

Option Duration(std::string_view long_name, char short_name,
                std::string_view help, std::int64_t* field) {
  Option o{long_name, short_name, Kind::kDuration, help,
           FormatDuration(*field)};
  // Shares int_field with Int; the kind selects the conversion.
  o.int_field = field;
  return o;
}

}  // namespace flags
