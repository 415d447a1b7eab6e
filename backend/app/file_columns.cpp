#include "app/file_columns.h"

#include <stdexcept>

#include "core/data_loader.h"

namespace vextora {

DetectedFile detect_file_columns(const std::string& path) {
    const Table table = load_file(path);
    DetectedFile detected;
    detected.rows = static_cast<std::int64_t>(table.row_count());
    for (ColumnProfile& profile : detect_column_roles(table)) {
        detected.columns.columns.push_back(
            StoredColumn{std::move(profile.name), profile.role, profile.role, std::move(profile.samples)});
    }
    return detected;
}

Json columns_to_json(const StoredColumns& columns) {
    Json list = Json::array();
    for (const StoredColumn& column : columns.columns) {
        list.push_back(Json{{"name", column.name},
                            {"role", role_name(column.role)},
                            {"detected_role", role_name(column.detected_role)},
                            {"samples", column.samples},
                            {"confirmed", columns.confirmed}});
    }
    return list;
}

StoredColumns apply_roles(StoredColumns columns, const Json& roles) {
    if (!roles.is_object()) throw std::invalid_argument("roles must be a map from column names to roles");
    for (const auto& [name, word] : roles.items()) {
        if (!word.is_string()) throw std::invalid_argument("the role of '" + name + "' must be text");
        const std::optional<ColumnRole> role = parse_role(word.get<std::string>());
        if (!role) {
            throw std::invalid_argument("'" + word.get<std::string>() + "' is no role; a column is text, date, "
                                        "rating, source, id or ignore");
        }
        bool found = false;
        for (StoredColumn& column : columns.columns) {
            if (column.name == name) {
                column.role = *role;
                found = true;
            }
        }
        if (!found) throw std::invalid_argument("The file has no column '" + name + "'");
    }
    bool has_text = false;
    for (const ColumnRole role : {ColumnRole::date, ColumnRole::rating, ColumnRole::source, ColumnRole::id}) {
        size_t count = 0;
        for (const StoredColumn& column : columns.columns) count += column.role == role ? 1 : 0;
        if (count > 1) {
            throw std::invalid_argument("Only one column can hold each row's " + std::string(role_name(role)));
        }
    }
    for (const StoredColumn& column : columns.columns) has_text = has_text || column.role == ColumnRole::text;
    if (!has_text) throw std::invalid_argument("Choose at least one column that holds the feedback text");
    columns.confirmed = true;
    return columns;
}

ColumnRequest column_request_of(const StoredColumns& columns) {
    ColumnRequest request;
    request.kind = ColumnRequest::Kind::assigned;
    request.confirmed = columns.confirmed;
    for (const StoredColumn& column : columns.columns) request.roles.emplace_back(column.name, column.role);
    return request;
}

std::string describe_roles(const StoredColumns& columns) {
    std::string text;
    for (const ColumnRole role :
         {ColumnRole::text, ColumnRole::date, ColumnRole::rating, ColumnRole::source, ColumnRole::id}) {
        std::string names;
        for (const StoredColumn& column : columns.columns) {
            if (column.role == role) names += (names.empty() ? "" : ", ") + column.name;
        }
        if (!names.empty()) text += (text.empty() ? "" : "; ") + std::string(role_name(role)) + ": " + names;
    }
    return text;
}

}  // namespace vextora
