#ifndef FERROW_FERROW_EXPORTER_PAGE_H_
#define FERROW_FERROW_EXPORTER_PAGE_H_

#include <functional>
#include <string>

#include "metrics/exposition.h"

namespace ferrow_exporter {

// What the exporter's metrics page holds: the probes it made, their
// failures by reason, where each target is probed, the lookups of its name
// and the SYNs sent again (it tracks its own targets: no run ends, none is
// untracked). trailer gives the exporter's own families after them.
metrics::PageSpec MetricsPage(
    std::function<std::string(metrics::PageFormat format)> trailer = nullptr);

}  // namespace ferrow_exporter

#endif  // FERROW_FERROW_EXPORTER_PAGE_H_
