#ifndef FERROW_METRICS_WEB_SETTINGS_H_
#define FERROW_METRICS_WEB_SETTINGS_H_

#include <boost/asio/ssl/context.hpp>
#include <memory>

#include "metrics/basic_auth.h"
#include "metrics/web_config.h"
#include "metrics/web_gate.h"

namespace metrics {

struct WebSettings {
  WebConfig config;
  std::shared_ptr<boost::asio::ssl::context> tls;  // null: plain HTTP
  // Shared by every configuration read from the file, so that a change
  // of one user's hash does not cost the others their entries.
  std::shared_ptr<PasswordCache> cache;
};

}  // namespace metrics

#endif  // FERROW_METRICS_WEB_SETTINGS_H_
