// A private app root for one test: a fresh temporary folder that VEXTORA_HOME points at and
// that is the working directory while the test runs, with every setting variable cleared and
// the configuration loaded from it. Removed again, with everything in it, at the end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings.h"

namespace vextora::testing {

class TempAppRoot {
public:
    TempAppRoot();
    TempAppRoot(const TempAppRoot&) = delete;
    TempAppRoot& operator=(const TempAppRoot&) = delete;
    ~TempAppRoot();

    const std::filesystem::path& path() const { return path_; }

    // Writes a file under the root (parents created) and returns its path.
    std::filesystem::path write_file(const std::filesystem::path& relative, std::string_view content) const;

    // Loads the configuration again, as a new start of the program would.
    void restart() const;

    // Writes the setting into the root's settings file, as the settings page does, and reads the
    // file again, so that the program's current settings hold it.
    void save_setting(const Setting& setting, std::string_view value) const;

    // Sets a variable in this process's environment, as the shell would before a start; the
    // program reads it at the next restart().
    static void set_environment_variable(std::string_view key, std::string_view value);

private:
    std::filesystem::path path_;
    std::filesystem::path previous_working_directory_;
};

// A variable of this process's environment set (or, with nullopt, removed) for the life of the
// object, as the shell would before a start; the earlier value comes back at its end. setenv is
// not safe beside another thread's getenv: only while no other thread of the test reads the
// environment (the fake servers' threads do not).
class ScopedEnvironmentVariable {
  public:
    ScopedEnvironmentVariable(std::string key, std::optional<std::string> value);
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;
    ~ScopedEnvironmentVariable();

  private:
    std::string key_;
    std::optional<std::string> previous_;
};

// Reads a whole file as bytes.
std::string read_text(const std::filesystem::path& path);

// The setting variables that the program reads; tests start with all of them absent.
void clear_setting_variables();

}  // namespace vextora::testing
