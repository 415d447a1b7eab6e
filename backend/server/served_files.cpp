/*
 * Translates between the names requests carry and files on disk, in both directions, and picks the
 * media type a file is sent with. Page lookups and export links work alike: each component is
 * checked against a small character set before it is joined to a folder, and the finished path is
 * then resolved to see that no link leads out. Upload names are rewritten instead of refused.
 * export_link and export_file_of_link are inverses over one layout, a folder id and then a name,
 * and apply the same checks to both parts.
 */
#include "server/served_files.h"

#include <algorithm>
#include <array>

#include "core/config.h"

namespace fs = std::filesystem;

namespace vextora {
namespace {

constexpr size_t kLongestUploadName = 120;
constexpr std::string_view kExportsPrefix = "/exports/";

bool is_safe_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// A single file or folder name of the safe characters, not hidden.
bool is_plain_name(std::string_view name) {
    // The empty test must come first, since front() needs a character. Refusing a leading dot also
    // refuses "." and "..".
    return !name.empty() && name.front() != '.' && std::all_of(name.begin(), name.end(), is_safe_name_character);
}

// Checks length and alphabet, not where the dashes stand. Neither a dot nor a separator passes, so
// an id stays a single path component.
bool is_folder_id(std::string_view id) {
    return id.size() == 36 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
           });
}

// Whether `inner`, resolved, lies inside `folder`, resolved (whole path components).
bool lies_inside(const fs::path& folder, const fs::path& inner) {
    std::error_code error;
    // weakly_canonical follows links in the part of the path that exists and normalizes the rest;
    // a path that cannot be resolved counts as outside.
    const fs::path resolved_folder = fs::weakly_canonical(folder, error);
    if (error) return false;
    const fs::path resolved_inner = fs::weakly_canonical(inner, error);
    if (error) return false;
    auto folder_part = resolved_folder.begin();
    auto inner_part = resolved_inner.begin();
    // Comparing components, not text, keeps "/srv/pages-old" from passing as inside "/srv/pages".
    for (; folder_part != resolved_folder.end(); ++folder_part, ++inner_part) {
        if (inner_part == resolved_inner.end() || *inner_part != *folder_part) return false;
    }
    // The folder itself is not inside itself: at least one component must remain.
    return inner_part != resolved_inner.end();
}

}  // namespace

std::optional<fs::path> page_file(const fs::path& pages_folder, std::string_view request_path) {
    static constexpr std::array<std::string_view, 6> kServedExtensions = {".html", ".js", ".css", ".svg", ".png", ".ico"};
    static constexpr std::array<std::string_view, 3> kClosedFolders = {"dev", "node_modules", "tests"};
    if (request_path.empty() || request_path.front() != '/') return std::nullopt;
    fs::path relative;
    size_t start = 1;
    // With <=, a trailing slash yields one more, empty part, which is_plain_name refuses: "/js/"
    // gives "js" and then "". "/js/common.js" has 13 characters and ends the loop with start at
    // 14.
    while (start <= request_path.size()) {
        const size_t end = std::min(request_path.find('/', start), request_path.size());
        const std::string_view part = request_path.substr(start, end - start);
        if (!is_plain_name(part)) return std::nullopt;
        // relative is empty only at the first component, so "/dev/a.js" is refused here while
        // "/js/dev/a.js" goes on.
        if (relative.empty() && std::find(kClosedFolders.begin(), kClosedFolders.end(), part) != kClosedFolders.end()) {
            return std::nullopt;
        }
        relative /= std::string(part);
        start = end + 1;
    }
    const std::string extension = relative.extension().string();
    if (std::find(kServedExtensions.begin(), kServedExtensions.end(), extension) == kServedExtensions.end()) {
        return std::nullopt;
    }
    const fs::path file = pages_folder / relative;
    std::error_code error;
    // is_regular_file follows links, so a link to a file passes it; lies_inside then judges where
    // the link ends.
    if (!fs::is_regular_file(file, error) || !lies_inside(pages_folder, file)) return std::nullopt;
    return file;
}

std::string content_type_of(const fs::path& file) {
    const std::string extension = file.extension().string();
    if (extension == ".html") return "text/html; charset=utf-8";
    if (extension == ".js") return "text/javascript; charset=utf-8";
    if (extension == ".css") return "text/css; charset=utf-8";
    if (extension == ".svg") return "image/svg+xml";
    if (extension == ".png") return "image/png";
    if (extension == ".ico") return "image/x-icon";
    if (extension == ".pdf") return "application/pdf";
    if (extension == ".csv") return "text/csv; charset=utf-8";
    if (extension == ".json") return "application/json";
    if (extension == ".txt") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

std::string safe_upload_name(std::string_view sent_name) {
    // Browsers on Windows used to send the whole path; either separator ends a folder's name.
    const size_t last_separator = sent_name.find_last_of("/\\");
    if (last_separator != std::string_view::npos) sent_name.remove_prefix(last_separator + 1);
    std::string name;
    for (const char c : sent_name) {
        // The limit and the replacement both count bytes, so a two-byte UTF-8 letter becomes two
        // underscores.
        if (name.size() == kLongestUploadName) break;
        name += is_safe_name_character(c) ? c : '_';
    }
    for (char& c : name) {
        if (c != '.') break;
        c = '_';
    }
    // A name of dots alone ends here too: ".." has become "__" by now and is stored as "upload".
    if (name.empty() || std::all_of(name.begin(), name.end(), [](char c) { return c == '_'; })) return "upload";
    return name;
}

fs::path exports_folder() { return DATA_DIR() / "exports"; }

std::optional<std::string> export_link(const fs::path& path) {
    // Compares text only, without reading the disk. A path outside the folder starts with ".." or
    // comes out empty, and the check of the parts refuses both.
    const fs::path relative = path.lexically_normal().lexically_relative(exports_folder().lexically_normal());
    std::vector<std::string> parts;
    for (const fs::path& part : relative) parts.push_back(part.string());
    if (parts.size() != 2 || !is_folder_id(parts[0]) || !is_plain_name(parts[1])) return std::nullopt;
    return std::string(kExportsPrefix) + parts[0] + "/" + parts[1];
}

std::optional<fs::path> export_file_of_link(std::string_view link) {
    if (!link.starts_with(kExportsPrefix)) return std::nullopt;
    link.remove_prefix(kExportsPrefix.size());
    const size_t slash = link.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view folder = link.substr(0, slash);
    const std::string_view name = link.substr(slash + 1);
    // The name is everything after the first slash, so a further slash in the link fails
    // is_plain_name.
    if (!is_folder_id(folder) || !is_plain_name(name)) return std::nullopt;
    const fs::path file = exports_folder() / std::string(folder) / std::string(name);
    std::error_code error;
    // A link planted in the folder is no export of ours.
    if (!fs::is_regular_file(fs::symlink_status(file, error)) || !lies_inside(exports_folder(), file)) {
        return std::nullopt;
    }
    // Returned as joined, not resolved: the download route compares it with the paths recorded for
    // the exports.
    return file;
}

}  // namespace vextora
