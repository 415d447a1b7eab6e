/*
 * Lets a second thread play the user while the window keeps the test's own thread. run_window()
 * starts that thread and then stays in app.run() until the steps end and the host is closed.
 * User's methods send script through the host, and wait_until() is how steps keep pace with page
 * loads.
 */
#include "support/window_user.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/json_text.h"

namespace fs = std::filesystem;

namespace vextora::testing {

void install_pages(const fs::path& root) {
    const fs::path source = VEXTORA_SOURCE_TREE;
    fs::create_directories(root / "frontend");
    for (const auto& entry : fs::directory_iterator(source / "frontend")) {
        const std::string name = entry.path().filename().string();
        if (name == "node_modules" || name == "dev") continue;
        fs::copy(entry.path(), root / "frontend" / name, fs::copy_options::recursive);
    }
    fs::copy_file(source / "logo.png", root / "logo.png");
}

bool User::wait_until(const std::string& expression, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            // Boolean() reduces what the page yields to true or false: a found element gives
            // "true", null gives "false".
            if (run("return Boolean(" + expression + ");") == "true") return true;
        } catch (const std::exception&) {
            // The page is between two loads; ask again.
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // ADD_FAILURE records the failure without stopping the steps, so callers need the returned
    // false to stop.
    ADD_FAILURE() << "The page never showed: " << expression << "\nat " << host_.current_address();
    return false;
}

void User::screenshot(const std::string& name) {
    const fs::path folder = VEXTORA_SCREENSHOT_DIR;
    fs::create_directories(folder);
    host_.save_snapshot(folder / (name + ".png"));
}

void User::sign_in(const std::string& username, const std::string& password) {
    if (!wait_until("document.getElementById('signin-form').dataset.mode === 'signin'")) return;
    // to_json_text quotes the values, so a quote in a password cannot end the script's string.
    run("document.getElementById('username').value = " + to_json_text(username) +
        ";"
        "document.getElementById('password').value = " +
        to_json_text(password) +
        ";"
        "document.getElementById('login-button').click();");
}

void run_window(DesktopApp& app, const std::function<void(User&)>& steps) {
    std::thread driver([&] {
        User user(app.host());
        try {
            steps(user);
        } catch (const std::exception& e) {
            // An exception leaving a thread's function would end the whole test program.
            ADD_FAILURE() << "The user's steps failed: " << e.what();
        }
        app.host().close();
    });
    app.run();
    driver.join();
}

}  // namespace vextora::testing
