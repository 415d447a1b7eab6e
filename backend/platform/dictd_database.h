// A dictionary in the dict server's format, as Debian's dict-freedict-* packages install it under
// /usr/share/dictd: "NAME.index" lists each headword (lower-cased) with the offset and length of
// its article in base 64, and "NAME.dict.dz" holds the articles, compressed by dictzip (gzip in
// chunks of about 58 KB, each of which inflates on its own, listed in the gzip header), so one
// article is read without inflating the whole file. A plain "NAME.dict" is read as it is.
// A DictdDatabase is not safe to share between threads (it keeps the chunk it read last).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vextora {

class DictdDatabase {
  public:
    struct Entry {
        std::string_view headword;  // a view into the index the database holds
        std::uint64_t offset = 0;   // of the article in the uncompressed text
        std::uint32_t length = 0;
    };

    // Reads the index and the dictzip header of `base`.index and `base`.dict.dz (or .dict).
    // Throws std::runtime_error naming the file when either is missing or not in the format.
    explicit DictdDatabase(const std::filesystem::path& base);
    DictdDatabase(const DictdDatabase&) = delete;
    DictdDatabase& operator=(const DictdDatabase&) = delete;
    DictdDatabase(DictdDatabase&&) noexcept;
    DictdDatabase& operator=(DictdDatabase&&) noexcept;
    ~DictdDatabase();

    // Every entry of the index, in its order; the database's own "00database..." entries
    // (its name, licence and so on) are left out.
    const std::vector<Entry>& entries() const { return entries_; }

    // The article's text. Reading articles in order of their offsets inflates each chunk once.
    // Throws std::runtime_error when the data is damaged or shorter than the index says.
    std::string article(const Entry& entry);

  private:
    struct Data;
    std::string index_;
    std::vector<Entry> entries_;
    std::unique_ptr<Data> data_;
};

// Whether the two files of the dictionary `base` are there.
bool dictd_database_exists(const std::filesystem::path& base);

}  // namespace vextora
