// A build without OpenSSL, yaml-cpp or libcrypt: --web-config is refused.
#include "metrics/web_gate.h"

namespace metrics {

struct WebGate::Impl {};

struct WebSettings {};

base::Result<std::shared_ptr<WebGate>> WebGate::Open(
    const std::string&,
    Warn) {  // NOLINT(performance-unnecessary-value-param)
  return base::Status::Invalid("--web-config needs a build with TLS support");
}

WebGate::WebGate(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebGate::~WebGate() = default;

std::shared_ptr<const WebSettings> WebGate::Current() { return nullptr; }

}  // namespace metrics
