// file_sd's YAML form, read with yaml-cpp: the same groups as the JSON,
// told with the same words.
#include <cstddef>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "ferrow_exporter/targets_read.h"

namespace ferrow_exporter::targets_read {
namespace {

// yaml-cpp counts from 0, and an unplaced node has -1.
std::size_t LineOf(const YAML::Mark& mark) {
  return mark.line >= 0 ? static_cast<std::size_t>(mark.line) + 1 : 1;
}

// Walks a parsed document and puts its targets and mistakes into the TargetsReader. It keeps
// references to the reader and the file name, so both must outlive it.
class YamlReader {
 public:
  YamlReader(TargetsReader& r, const std::string& file) : r_(r), file_(file) {}

  void Read(const YAML::Node& top) {
    // An empty document is no group, as an empty list is.
    if (top.IsNull()) return;
    if (!top.IsSequence()) {
      r_.Fail(file_, LineOf(top.Mark()), kNotGroups);
      return;
    }
    // Group returns nothing, so a mistake in one group does not keep the later ones from being
    // read.
    for (const YAML::Node& group : top) Group(group);
  }

 private:
  // One group; a mistake in its form ends it, and the next is read.
  void Group(const YAML::Node& group) {
    if (group.IsNull()) return;  // "- " alone: a group of nothing
    if (!group.IsMap()) {
      r_.Fail(file_, LineOf(group.Mark()), kGroupNotObject);
      return;
    }
    // Marks where this group's targets begin in the reader's output. With 3 entries there before
    // and 2 added by the group, the loop at the end labels entries 3 and 4 and leaves the earlier
    // groups alone.
    const std::size_t first = r_.Out().size();
    Labels labels;
    bool full = false;
    bool seen_targets = false;
    bool seen_labels = false;
    for (const auto& item : group) {
      const YAML::Node& key = item.first;
      const YAML::Node& value = item.second;
      const std::size_t line = LineOf(key.Mark());
      // A key that is a list or a map becomes the empty string, which matches neither name and so
      // is told as an unknown key.
      const std::string k = key.IsScalar() ? key.Scalar() : std::string();
      bool* seen = k == "targets"  ? &seen_targets
                   : k == "labels" ? &seen_labels
                                   : nullptr;
      if (seen == nullptr) {
        r_.Fail(file_, line, UnknownKey(k));
        return;
      }
      // Without this, a second "targets" would quietly add to the first.
      if (*seen) {
        r_.Fail(file_, line, RepeatedKey(k));
        return;
      }
      *seen = true;
      // Both helpers tell their own mistake before returning false, so nothing more is told here.
      if (k == "targets" ? !Targets(value)
                         : !GroupLabels(value, labels, full)) {
        return;
      }
    }
    // Labels are set after all keys are read, because "labels" may come after "targets" in the
    // map.
    for (std::size_t i = first; i < r_.Out().size(); ++i) {
      r_.Out()[i].labels = labels;
    }
  }

  // True for a list read to its end or a null one, which adds no target. Items before a bad one
  // have already been added when this returns false.
  bool Targets(const YAML::Node& list) {
    if (list.IsNull()) return true;
    if (!list.IsSequence()) {
      r_.Fail(file_, LineOf(list.Mark()), kTargetsNotList);
      return false;
    }
    for (const YAML::Node& t : list) {
      if (!t.IsScalar()) {
        r_.Fail(file_, LineOf(t.Mark()), kTargetsNotList);
        return false;
      }
      // Scalar gives the text as it stands, so a plain number is taken like a quoted string.
      r_.Add(t.Scalar(), file_, LineOf(t.Mark()));
    }
    return true;
  }

  // Gathers the group's labels into labels, which Group copies to its targets later. A false
  // return means a mistake in form, already told; what GroupLabel tells about a single label does
  // not stop the loop.
  bool GroupLabels(const YAML::Node& map, Labels& labels, bool& full) {
    if (map.IsNull()) return true;
    if (!map.IsMap()) {
      r_.Fail(file_, LineOf(map.Mark()), kLabelsNotObject);
      return false;
    }
    for (const auto& item : map) {
      const YAML::Node& name = item.first;
      const YAML::Node& value = item.second;
      if (!name.IsScalar()) {
        r_.Fail(file_, LineOf(name.Mark()), kLabelsNotObject);
        return false;
      }
      // No value ("env:") is an empty one: no label.
      if (!value.IsScalar() && !value.IsNull()) {
        r_.Fail(file_, LineOf(value.Mark()), LabelNotString(name.Scalar()));
        return false;
      }
      GroupLabel(r_, file_, LineOf(name.Mark()), name.Scalar(),
                 value.IsNull() ? std::string() : value.Scalar(), labels, full);
    }
    return true;
  }

  TargetsReader& r_;
  const std::string& file_;
};

}  // namespace

void ReadYaml(std::string_view text, TargetsReader& r,
              const std::string& file) {
  YAML::Node top;
  try {
    // Parsing finishes before the first group is read, so a syntax error anywhere in the text
    // means that none of its targets are added.
    top = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    r.Fail(file, LineOf(e.mark), "bad YAML: " + e.msg);
    return;
  }
  YamlReader(r, file).Read(top);
}

}  // namespace ferrow_exporter::targets_read
