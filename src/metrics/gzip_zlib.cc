#include <zlib.h>

#include <climits>
#include <new>

#include "metrics/gzip.h"

namespace metrics {
namespace {

// The fastest level: a fleet's page shrinks some twentyfold at it, its
// repeated label sets being what it saves; the default level takes four
// times the CPU for a tenth less (bench/RESULTS.md).
constexpr int kLevel = Z_BEST_SPEED;
// zlib's window bits plus 16: a gzip header and trailer, not zlib's.
constexpr int kGzipWindow = 15 + 16;
constexpr int kMemLevel = 8;

}  // namespace

bool GzipBuilt() { return true; }

std::string Gzip(std::string_view text) {
  // zlib counts in uInt; a page that large goes as it is.
  if (text.size() > UINT_MAX / 2) return {};
  z_stream z{};
  if (deflateInit2(&z, kLevel, Z_DEFLATED, kGzipWindow, kMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  std::string out;
  try {
    // Room for the worst case: one call finishes the stream.
    out.resize(deflateBound(&z, static_cast<uLong>(text.size())));
  } catch (...) {
    deflateEnd(&z);
    throw;
  }
  // zlib's input is not const in its API; it only reads it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  const auto size = static_cast<std::size_t>(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) return {};
  out.resize(size);
  return out;
}

}  // namespace metrics
