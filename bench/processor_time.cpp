/*
 * Reads cumulative processor time, user plus system: for the calling process from getrusage, and
 * for another process and its direct children from /proc. There, stat lines are split into fields,
 * the time fields are summed in clock ticks, and the total is turned into seconds once at the end.
 */
#include "processor_time.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace vextora::bench {
namespace {

double seconds_of(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// The fields of /proc/PID/stat after the command's closing parenthesis (which may hold blanks),
// numbered as in proc(5) from field 3 on; empty when the process is gone.
std::vector<std::string> stat_fields(const std::filesystem::path& stat) {
    std::ifstream in(stat);
    std::string line;
    std::getline(in, line);
    // Searching from the right matters because the command may itself hold a parenthesis: "7 (a)
    // b) S 1" leaves "S 1".
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(line.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// proc(5): ppid is field 4; utime, stime, cutime and cstime are fields 14 to 17.
constexpr size_t kParent = 4 - 3;
constexpr size_t kUserTime = 14 - 3;

double ticks(const std::vector<std::string>& fields, size_t first, size_t count) {
    double sum = 0;
    for (size_t k = first; k < first + count && k < fields.size(); ++k) sum += std::stod(fields[k]);
    return sum;
}

}  // namespace

double own_processor_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

double process_tree_processor_seconds(int process_id) {
    const double per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const std::vector<std::string> server =
        stat_fields("/proc/" + std::to_string(process_id) + "/stat");
    // The last field needed is at index 11 + 3 = 14, so a shorter list, as from a process that has
    // gone, yields 0.
    if (server.size() <= kUserTime + 3) return 0;
    double sum = ticks(server, kUserTime, 4);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::vector<std::string> child = stat_fields(entry.path() / "stat");
        // The size check comes first, so a child that ends during the scan is skipped before its
        // fields are indexed.
        if (child.size() <= kUserTime + 1 || child[kParent] != std::to_string(process_id)) continue;
        // Only the child's own user and system time is added. Children the parent has already
        // waited for are in its cutime and cstime and have left /proc, so they are not counted
        // twice.
        sum += ticks(child, kUserTime, 2);
    }
    return sum / per_second;
}

}  // namespace vextora::bench
