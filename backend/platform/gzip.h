// gzip compression (RFC 1952) through zlib, for answers that many browsers receive alike and
// that shrink to a tenth as text does. Stateless: safe from several threads.
#pragma once

#include <string>
#include <string_view>

namespace vextora {

// The bytes gzip-compressed at zlib's level (1 fastest to 9 smallest). Throws std::runtime_error
// when zlib fails or the input exceeds 4 GiB.
std::string gzip_compressed(std::string_view bytes, int level = 6);

}  // namespace vextora
