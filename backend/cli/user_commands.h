// `vextora users ...`: the accounts of the team server and their roles, managed on the server's
// own machine (whoever may run this may read the database anyway). Main thread only.
#pragma once

#include <string>

namespace vextora {

// add: the password from standard input when it is not a terminal (one line), else asked twice
// without echo. Each prints one line and returns 0, or says why on standard error and returns 1.
int add_user_command(const std::string& username, const std::string& role);
int list_users_command();
int set_user_role_command(const std::string& username, const std::string& role);
int remove_user_command(const std::string& username);

}  // namespace vextora
