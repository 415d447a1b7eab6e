/*
 * Fetches articles by offset and length from a text that may be stored in separately compressed
 * chunks. The constructor parses the index first, then opens the data file and, for a dictzip
 * file, reads the chunk table from its gzip header. From then on article() turns an offset into
 * chunk numbers, and Data::chunk() inflates one chunk at a time through a shared file stream, zlib
 * stream and one-chunk cache, so even a read changes the object. A plain file skips the chunk
 * table.
 */
#include "platform/dictd_database.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

#include "platform/file_io.h"

namespace vextora {
namespace {

// The base 64 digits of dictd's index: A-Z a-z 0-9 + /, most significant first.
std::uint64_t decode_number(std::string_view digits, const std::filesystem::path& path) {
    // Each digit shifts the value by six bits: "BA" gives 1 * 64 + 0 = 64, and no digits give 0.
    std::uint64_t value = 0;
    for (const char c : digits) {
        int digit = -1;
        if (c >= 'A' && c <= 'Z') digit = c - 'A';
        if (c >= 'a' && c <= 'z') digit = c - 'a' + 26;
        if (c >= '0' && c <= '9') digit = c - '0' + 52;
        if (c == '+') digit = 62;
        if (c == '/') digit = 63;
        // The bound is tested before multiplying: a value of at most 2^56, times 64 plus 63, still
        // fits in 64 bits, so an overlong number throws instead of wrapping round.
        if (digit < 0 || value > (std::uint64_t{1} << 56))
            throw std::runtime_error(path.string() + " is not a dictionary index");
        value = value * 64 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

struct InflateEnd {
    void operator()(z_stream* stream) const {
        inflateEnd(stream);
        delete stream;
    }
};

}  // namespace

struct DictdDatabase::Data {
    std::filesystem::path path;
    std::ifstream file;
    bool compressed = false;
    std::uint64_t chunk_length = 0;           // uncompressed bytes a chunk
    std::vector<std::uint64_t> chunk_starts;  // where each compressed chunk starts in the file
    std::vector<std::uint32_t> chunk_sizes;
    std::unique_ptr<z_stream, InflateEnd> stream;
    std::size_t cached_chunk = static_cast<std::size_t>(-1);
    std::string cached;

    [[noreturn]] void damaged() const {
        throw std::runtime_error(path.string() + " is damaged or not a dictzip file");
    }

    std::string read_bytes(std::uint64_t at, std::size_t count) {
        std::string bytes(count, '\0');
        // A read that hit the end of the file leaves the stream's fail bits set, and a seek would
        // then fail, so clear() comes first. A short read counts as damage.
        file.clear();
        file.seekg(static_cast<std::streamoff>(at));
        file.read(bytes.data(), static_cast<std::streamsize>(count));
        if (static_cast<std::size_t>(file.gcount()) != count) damaged();
        return bytes;
    }

    // Reads the gzip header and its "RA" extra field: the chunk length and every chunk's size.
    void read_header() {
        const std::string head = read_bytes(0, 12);
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
        // The two gzip magic bytes, method 8 (deflate) and the flag for an extra field; without
        // that field there is no chunk table to read.
        if (byte(0) != 0x1f || byte(1) != 0x8b || byte(2) != 8 || (byte(3) & 0x04) == 0) damaged();
        const unsigned flags = byte(3);
        const std::size_t extra_length = byte(10) | (std::size_t{byte(11)} << 8);
        const std::string extra = read_bytes(12, extra_length);
        const auto at = [&](std::size_t i) {
            return static_cast<std::size_t>(static_cast<unsigned char>(extra[i]));
        };
        std::size_t position = 0;
        bool found = false;
        // The extra field is a list of subfields, each with a two-byte id, a two-byte length and
        // its data; those other than RA are stepped over by their length.
        while (position + 4 <= extra.size()) {
            const std::size_t length = at(position + 2) | (at(position + 3) << 8);
            if (extra[position] == 'R' && extra[position + 1] == 'A' &&
                position + 4 + length <= extra.size() && length >= 6) {
                const std::size_t field = position + 4;
                chunk_length = at(field + 2) | (at(field + 3) << 8);
                const std::size_t count = at(field + 4) | (at(field + 5) << 8);
                // The sizes take two bytes each behind six bytes of version, chunk length and
                // count, so 3 chunks need at least 12 bytes. A zero chunk length would make
                // article() divide by zero.
                if (length < 6 + 2 * count || chunk_length == 0) damaged();
                for (std::size_t c = 0; c < count; ++c)
                    chunk_sizes.push_back(static_cast<std::uint32_t>(at(field + 6 + 2 * c) |
                                                                     (at(field + 7 + 2 * c) << 8)));
                found = true;
            }
            position += 4 + length;
        }
        if (!found) damaged();
        std::uint64_t data_start = 12 + extra_length;
        // The original file name and the comment, each ended by a zero byte, and a header CRC.
        for (const unsigned flag : {0x08u, 0x10u}) {
            if ((flags & flag) == 0) continue;
            file.clear();
            file.seekg(static_cast<std::streamoff>(data_start));
            char c = 1;
            while (file.get(c) && c != '\0') ++data_start;
            if (!file) damaged();
            ++data_start;
        }
        if ((flags & 0x02) != 0) data_start += 2;
        for (const std::uint32_t size : chunk_sizes) {
            // Chunks lie back to back, so each start is the sum of the sizes before it: data at 50
            // with sizes 100 and 80 gives starts 50 and 150.
            chunk_starts.push_back(data_start);
            data_start += size;
        }
        stream.reset(new z_stream{});
        // Raw deflate: each chunk ends in a full flush, so it inflates without the ones before.
        if (inflateInit2(stream.get(), -15) != Z_OK)
            throw std::runtime_error("cannot start zlib's inflate");
    }

    // The returned reference points at the cache, so its text holds only until a call asks for
    // another chunk. The compressed bytes are read before the cache is touched, so a failed read
    // leaves the old chunk valid.
    const std::string& chunk(std::size_t index) {
        if (index == cached_chunk) return cached;
        if (index >= chunk_sizes.size()) damaged();
        std::string input = read_bytes(chunk_starts[index], chunk_sizes[index]);
        cached.assign(chunk_length, '\0');
        inflateReset(stream.get());
        stream->next_in = reinterpret_cast<Bytef*>(input.data());
        stream->avail_in = static_cast<uInt>(input.size());
        stream->next_out = reinterpret_cast<Bytef*>(cached.data());
        stream->avail_out = static_cast<uInt>(cached.size());
        const int status = inflate(stream.get(), Z_SYNC_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            // The buffer has been overwritten by now, so the old index must not match it again.
            cached_chunk = static_cast<std::size_t>(-1);
            damaged();
        }
        const auto produced =
            static_cast<std::size_t>(stream->next_out - reinterpret_cast<Bytef*>(cached.data()));
        // The last chunk may hold less than chunk_length; cutting it to what was inflated lets
        // article() see where the text ends.
        cached.erase(produced);
        cached_chunk = index;
        return cached;
    }
};

DictdDatabase::DictdDatabase(const std::filesystem::path& base) : data_(std::make_unique<Data>()) {
    const std::filesystem::path index_path = base.string() + ".index";
    // Entries hold views into index_, so the text must stay unchanged once the loop has run.
    index_ = read_file(index_path);
    std::size_t line_start = 0;
    while (line_start < index_.size()) {
        std::size_t line_end = index_.find('\n', line_start);
        if (line_end == std::string::npos) line_end = index_.size();
        const std::string_view line(index_.data() + line_start, line_end - line_start);
        line_start = line_end + 1;
        const std::size_t first_tab = line.find('\t');
        const std::size_t second_tab =
            first_tab == std::string_view::npos ? first_tab : line.find('\t', first_tab + 1);
        if (second_tab == std::string_view::npos) continue;
        const std::string_view headword = line.substr(0, first_tab);
        if (headword.starts_with("00database") || headword.starts_with("00-database")) continue;
        std::string_view length = line.substr(second_tab + 1);
        if (const std::size_t tab = length.find('\t'); tab != std::string_view::npos)
            length = length.substr(0, tab);
        entries_.push_back(
            {headword,
             decode_number(line.substr(first_tab + 1, second_tab - first_tab - 1), index_path),
             static_cast<std::uint32_t>(decode_number(length, index_path))});
    }

    const std::filesystem::path compressed = base.string() + ".dict.dz";
    // If both forms are there, the compressed one is used.
    data_->compressed = path_exists(compressed);
    data_->path = data_->compressed ? compressed : std::filesystem::path(base.string() + ".dict");
    data_->file.open(data_->path, std::ios::binary);
    if (!data_->file) throw std::runtime_error("cannot open " + data_->path.string());
    if (data_->compressed) data_->read_header();
}

// Defaulted here rather than in the header, since destroying Data needs its full definition.
DictdDatabase::DictdDatabase(DictdDatabase&&) noexcept = default;
DictdDatabase& DictdDatabase::operator=(DictdDatabase&&) noexcept = default;
DictdDatabase::~DictdDatabase() = default;

std::string DictdDatabase::article(const Entry& entry) {
    Data& data = *data_;
    if (!data.compressed) return data.read_bytes(entry.offset, entry.length);
    std::string text;
    text.reserve(entry.length);
    std::uint64_t at = entry.offset;
    const std::uint64_t end = entry.offset + entry.length;
    // With chunks of 58000 bytes, offset 57990 and length 20 take 10 bytes from the end of chunk 0
    // and 10 from the start of chunk 1.
    while (at < end) {
        const std::size_t index = static_cast<std::size_t>(at / data.chunk_length);
        const std::string& chunk = data.chunk(index);
        const std::uint64_t within = at - index * data.chunk_length;
        // Also ends the loop on a short chunk: without it, `at` could stop advancing once the
        // chunk's text is used up.
        if (within >= chunk.size()) data.damaged();
        const std::uint64_t take = std::min<std::uint64_t>(end - at, chunk.size() - within);
        text.append(chunk, static_cast<std::size_t>(within), static_cast<std::size_t>(take));
        at += take;
    }
    return text;
}

bool dictd_database_exists(const std::filesystem::path& base) {
    return path_exists(base.string() + ".index") &&
           (path_exists(base.string() + ".dict.dz") || path_exists(base.string() + ".dict"));
}

}  // namespace vextora
