// Helpers for the storage tests: a temporary app root with its database initialised, the
// console lines an operation prints, and a look at the database file with plain SQL.
// One fixture object per test; not shared between threads.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_app_root.h"

namespace vextora::testing {

// Runs the body and returns what it printed on standard output.
std::string console_output(const std::function<void()>& body);

// Every row of a query on DB_FILE, with the parameters bound as text in order; each column
// as text ("NULL" for a null value).
std::vector<std::vector<std::string>> query_rows(const std::string& sql,
                                                 const std::vector<std::string>& parameters = {});

// The single value of a query that returns one row of one column.
std::string query_value(const std::string& sql, const std::vector<std::string>& parameters = {});

// Changes DB_FILE as someone editing it outside the program would: fixed SQL, possibly several
// statements, or one statement with its parameters bound as text.
void execute_sql(const std::string& sql);
void execute_sql(const std::string& sql, const std::vector<std::string>& parameters);

// A test with its own app root whose database has been initialised, without admin account.
class StorageTest : public ::testing::Test {
  protected:
    StorageTest();

    TempAppRoot root_;
};

}  // namespace vextora::testing
