// Entry of every window test: the program's composition (every SQL function on every
// connection), a QApplication on the offscreen platform, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>

#include "core/startup/sql_function_groups.h"

int main(int argc, char** argv) {
    tarvolen::core::startup::RegisterProgramSqlFunctions();
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
