#ifndef FERROW_METRICS_WEB_GATE_H_
#define FERROW_METRICS_WEB_GATE_H_

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

// What the endpoint's --web-config FILE asks of every connection: TLS or
// not, and whose password. The file is read again when it changes; the
// server asks for the settings in force as it takes each connection.
namespace metrics {

// The configuration in force with what it takes to serve it (the TLS
// context); defined for the server's transport in web_settings.h.
struct WebSettings;

class WebGate {
 public:
  // Where a bad file at a later read is told, one line with its "\n".
  using Warn = std::function<void(const std::string& line)>;

  // Reads and checks the file (its certificates too); a Status with
  // "FILE: REASON" when it is bad or the build cannot serve it.
  static base::Result<std::shared_ptr<WebGate>> Open(const std::string& path,
                                                     Warn warn);

  WebGate(const WebGate&) = delete;
  WebGate& operator=(const WebGate&) = delete;
  ~WebGate();

  // The settings for a new connection, the file read again first when its
  // time or size changed. A bad file keeps the settings before it and is
  // told once through warn. On one thread at a time (the server's).
  std::shared_ptr<const WebSettings> Current();

  struct Impl;

 private:
  explicit WebGate(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace metrics

#endif  // FERROW_METRICS_WEB_GATE_H_
