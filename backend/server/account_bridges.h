// The team server's bridges: one per account that has called an operation, signed in as that
// account, all of them writing to the activity log of the database and sharing the process's
// services. A bridge lives as long as the server. The map is guarded by a mutex that lives here:
// safe from the server's request threads and its job workers at once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/activity_log.h"
#include "app/api.h"
#include "core/analysis.h"

namespace vextora {

class AccountBridges {
  public:
    // `environment`: what analyses run with (tests hand in a sleeper that does not wait).
    explicit AccountBridges(RunEnvironment environment = {});
    AccountBridges(const AccountBridges&) = delete;
    AccountBridges& operator=(const AccountBridges&) = delete;

    // The bridge of the account, made at its first use.
    Api& for_account(const std::string& username);

    // The log every bridge writes to, for what happens before anyone is signed in.
    ActivityLog& activity_log() { return *activity_log_; }

  private:
    const RunEnvironment environment_;
    const std::shared_ptr<ActivityLog> activity_log_;
    std::mutex mutex_;  // guards bridges_
    std::map<std::string, std::unique_ptr<Api>, std::less<>> bridges_;
};

}  // namespace vextora
