// Small helpers shared by the benchmarks: a wall-clock stopwatch, the peak resident memory,
// and a temporary app root.
#pragma once

#include <chrono>
#include <string>

namespace vextora::bench {

class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// Peak resident set size of this process so far, in MiB.
double peak_memory_mib();

// A temporary folder that is removed with everything in it when the object goes.
class TempFolder {
public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Makes the folder the app root of this process, with its data folder inside and no first
// account from the environment, and initialises the database there.
void use_as_app_root(const TempFolder& folder);

}  // namespace vextora::bench
