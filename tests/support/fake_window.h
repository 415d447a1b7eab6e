// A window at the edge of the bridge: its dialogs answer what the test scripted, and it counts
// how often each was opened. Safe to use from several threads.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/api.h"

namespace vextora::testing {

class FakeWindow final : public BridgeWindow {
public:
    // The next answers of the dialogs: a list of paths, one path as text, or null to cancel.
    void answer_open_with(Json answer) {
        std::lock_guard lock(mutex_);
        open_answer_ = std::move(answer);
    }
    void answer_save_with(Json answer) {
        std::lock_guard lock(mutex_);
        save_answer_ = std::move(answer);
    }

    Json open_file_dialog(const std::vector<std::string>& filters) override {
        std::lock_guard lock(mutex_);
        ++open_count_;
        last_filters_ = filters;
        return open_answer_;
    }

    Json save_file_dialog(const std::string& suggested_name, const std::vector<std::string>& filters) override {
        std::lock_guard lock(mutex_);
        ++save_count_;
        last_suggested_name_ = suggested_name;
        last_filters_ = filters;
        return save_answer_;
    }

    void open_path(const std::string& path, bool show_folder) override {
        std::lock_guard lock(mutex_);
        opened_.push_back((show_folder ? "folder of " : "") + path);
    }
    // What open_path was asked, in order: the path, or "folder of {path}".
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }

    int open_count() const { return open_count_.load(); }
    int save_count() const { return save_count_.load(); }
    std::vector<std::string> last_filters() {
        std::lock_guard lock(mutex_);
        return last_filters_;
    }
    std::string last_suggested_name() {
        std::lock_guard lock(mutex_);
        return last_suggested_name_;
    }

private:
    std::mutex mutex_;  // guards the answers and what was asked
    Json open_answer_ = nullptr;
    Json save_answer_ = nullptr;
    std::vector<std::string> last_filters_;
    std::string last_suggested_name_;
    std::vector<std::string> opened_;
    std::atomic<int> open_count_{0};
    std::atomic<int> save_count_{0};
};

}  // namespace vextora::testing
