#ifndef FERROW_METRICS_GZIP_H_
#define FERROW_METRICS_GZIP_H_

#include <string>
#include <string_view>

// The gzip form of a page, by zlib. A build without zlib (the Windows one:
// Debian has no MinGW zlib) has none, and sends every page as it is.
namespace metrics {

// Whether this build compresses.
bool GzipBuilt();

// text as one gzip member; empty when the build does not compress (or
// the text is past what zlib takes at once).
// Throws std::bad_alloc.
std::string Gzip(std::string_view text);

}  // namespace metrics

#endif  // FERROW_METRICS_GZIP_H_
