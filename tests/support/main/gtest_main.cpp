// Entry of every test executable without windows: the program's composition first
// (every SQL function on every connection, as the program has them), then GoogleTest.
#include <gtest/gtest.h>

#include "core/startup/sql_function_groups.h"

int main(int argc, char** argv) {
    tarvolen::core::startup::RegisterProgramSqlFunctions();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
