/*
 * Keeps one Api per account name, created on demand under the lock.
 */
#include "server/account_bridges.h"

namespace vextora {

AccountBridges::AccountBridges(RunEnvironment environment)
    : environment_(environment), activity_log_(std::make_shared<ActivityLog>(ActivityLog::InDatabase{})) {}

Api& AccountBridges::for_account(const std::string& username) {
    std::lock_guard lock(mutex_);
    auto found = bridges_.find(username);
    if (found == bridges_.end()) {
        auto bridge = std::make_unique<Api>(activity_log_, username);
        bridge->set_run_environment(environment_);
        found = bridges_.emplace(username, std::move(bridge)).first;
    }
    // Stays valid after the lock is released: no entry is erased, and inserting others moves no
    // Api.
    return *found->second;
}

}  // namespace vextora
