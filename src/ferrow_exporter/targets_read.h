#ifndef FERROW_FERROW_EXPORTER_TARGETS_READ_H_
#define FERROW_FERROW_EXPORTER_TARGETS_READ_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ferrow_exporter/targets.h"

// What the readers of the file_sd formats share: the rules of a group and
// their words, so that JSON and YAML tell the same mistakes alike.
namespace ferrow_exporter::targets_read {

using Labels = std::vector<std::pair<std::string, std::string>>;

inline constexpr char kNotGroups[] = "not a list of target groups";
inline constexpr char kGroupNotObject[] = "a target group is not an object";
inline constexpr char kTargetsNotList[] =
    "\"targets\" is not a list of strings";
inline constexpr char kLabelsNotObject[] = "\"labels\" is not an object";

std::string Quote(std::string_view s);

// A group's key other than targets and labels.
std::string UnknownKey(std::string_view key);
std::string RepeatedKey(std::string_view key);
std::string LabelNotString(std::string_view name);

// One label of a group as file_sd has them: a name beginning with "__" is
// Prometheus' own and an empty value no label; else added to labels, or a
// mistake told at line. full: whether the group's "more than" was told.
void GroupLabel(TargetsReader& r, const std::string& file, std::size_t line,
                const std::string& name, const std::string& value,
                Labels& labels, bool& full);

// The YAML form (targets_yaml.cc, or its stand-in where the build has no
// yaml-cpp).
void ReadYaml(std::string_view text, TargetsReader& r, const std::string& file);

}  // namespace ferrow_exporter::targets_read

#endif  // FERROW_FERROW_EXPORTER_TARGETS_READ_H_
