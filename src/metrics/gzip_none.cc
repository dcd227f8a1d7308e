/*
 * Reports no compression and gives an empty result for every text.
 */
#include "metrics/gzip.h"

namespace metrics {

bool GzipBuilt() { return false; }

std::string Gzip(std::string_view) { return {}; }

}  // namespace metrics
