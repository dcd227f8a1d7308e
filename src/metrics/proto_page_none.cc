/*
 * Answers for a build without protobuf: no page, no writer.
 */
#include "metrics/proto_page.h"

namespace metrics {

bool ProtoPage::Built() { return false; }

std::unique_ptr<ProtoPage> ProtoPage::Make() { return nullptr; }

}  // namespace metrics
