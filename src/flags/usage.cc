/*
 * Builds the usage text, one line per option in order of long name. A first pass makes the left
 * parts and finds the widest; a second pads them so the help lines up, then adds the default
 * unless it is false, 0 or 0s.
 */
#include "flags/flags.h"

#include <algorithm>
#include <string>
#include <vector>

namespace flags {

std::string UsageText(std::string_view argv0,
                      const std::vector<Option>& options) {
  // Sorting pointers leaves the caller's order alone.
  std::vector<const Option*> sorted;
  sorted.reserve(options.size());
  for (const Option& o : options) sorted.push_back(&o);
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
    // width is at least each part's size, so the subtraction cannot wrap; the widest gets three
    // spaces.
    out.append(width + 3 - left[i].size(), ' ');
    out += o.help;
    const bool zero = o.default_text == "false" || o.default_text == "0" ||
                      o.default_text == "0s";
    if (!zero) out += " (default " + o.default_text + ")";
    out += '\n';
  }
  return out;
}

}  // namespace flags
