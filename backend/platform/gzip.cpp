#include "platform/gzip.h"

#include <zlib.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace vextora {
namespace {

struct DeflateEnd {
    void operator()(z_stream* stream) const noexcept {
        deflateEnd(stream);
        delete stream;
    }
};

// zlib's window size, with 16 added for the gzip header and trailer instead of zlib's own.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;

}  // namespace

std::string gzip_compressed(std::string_view bytes, int level) {
    if (bytes.size() > std::numeric_limits<uInt>::max())
        throw std::runtime_error("too large to compress in one piece");
    auto raw = std::make_unique<z_stream>();
    if (deflateInit2(raw.get(), level, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("cannot start zlib's deflate");
    const std::unique_ptr<z_stream, DeflateEnd> stream(raw.release());
    std::string out(deflateBound(stream.get(), static_cast<uLong>(bytes.size())), '\0');
    // zlib reads its input through a non-const pointer that it never writes through.
    stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream->avail_in = static_cast<uInt>(bytes.size());
    stream->next_out = reinterpret_cast<Bytef*>(out.data());
    stream->avail_out = static_cast<uInt>(out.size());
    // deflateBound leaves room for everything: one call finishes.
    if (deflate(stream.get(), Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("zlib's deflate failed");
    out.resize(stream->total_out);
    return out;
}

}  // namespace vextora
