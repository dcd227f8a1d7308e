// A build without yaml-cpp: a YAML targets file is refused whole, and the
// other forms are read as ever.
#include <string>
#include <string_view>

#include "ferrow_exporter/targets_read.h"

namespace ferrow_exporter::targets_read {

void ReadYaml(std::string_view /*text*/, TargetsReader& r,
              const std::string& file) {
  r.Mistake(file + ": YAML targets files need a build with yaml-cpp");
}

}  // namespace ferrow_exporter::targets_read
