// The names the team server accepts from outside for files on its disk: the pages it serves, the
// name an upload is stored under, and the export links. Each turns what a request says into a
// path inside one folder of the server, or refuses it; nothing a request sends is ever joined to a
// path as it is. Pure functions (the page lookup reads the disk): safe from every thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vextora {

// The file of the pages' folder that the request path ("/js/common.js") names, or nullopt: only
// pages, scripts, styles and pictures, never a folder, a hidden name, "..", the developers' tools
// or the npm packages' own folder, and never a link out of the folder.
std::optional<std::filesystem::path> page_file(const std::filesystem::path& pages_folder,
                                               std::string_view request_path);

// The Content-Type of a served file, by its extension.
std::string content_type_of(const std::filesystem::path& file);

// A name an upload may be stored under, made from the name the browser sent: only its last path
// component, with letters, digits, '.', '-' and '_' kept and everything else (separators, blanks,
// control characters, non-ASCII) turned into '_'; no leading dot; at most 120 characters; "upload"
// when nothing is left.
std::string safe_upload_name(std::string_view sent_name);

// The folder the team server writes its exports into, one folder per export: DATA_DIR/exports.
std::filesystem::path exports_folder();

// The download link of an export written at `path` ("/exports/{folder id}/{name}"), or nullopt
// for a path outside the exports folder's layout.
std::optional<std::string> export_link(const std::filesystem::path& path);

// The file an export link names, or nullopt for anything that is not exactly a link that
// export_link could have made (other folders, "..", hidden names, encoded separators).
std::optional<std::filesystem::path> export_file_of_link(std::string_view link);

}  // namespace vextora
