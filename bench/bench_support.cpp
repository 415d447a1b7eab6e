#include "bench_support.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <sys/resource.h>

#include "core/config.h"
#include "core/storage/database.h"

namespace vextora::bench {

double peak_memory_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vextora-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

void use_as_app_root(const TempFolder& folder) {
    ::setenv("VEXTORA_HOME", folder.path().c_str(), 1);
    ::setenv("DATA_DIR", (folder.path() + "/data").c_str(), 1);
    ::unsetenv("DEFAULT_ADMIN_PASSWORD");
    config::load_configuration();
    init_db();
}

}  // namespace vextora::bench
