// The failure of a database statement, whichever store ran it: what() is the store's own
// message ("UNIQUE constraint failed: users.username", "duplicate key value violates unique
// constraint", "database is locked").
#pragma once

#include <stdexcept>

namespace vextora::sql {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace vextora::sql
