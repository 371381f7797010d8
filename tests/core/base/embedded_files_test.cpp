/*
 * Checks that each of the kInstallScriptFilesCount install scripts compiled into the program has a
 * name and a text, neither of them empty.
 */
#include <gtest/gtest.h>

#include "core/base/embedded_file.h"

namespace tarvolen::core::db {
extern const tarvolen::core::EmbeddedFile kInstallScriptFiles[];
extern const int kInstallScriptFilesCount;
}  // namespace tarvolen::core::db

TEST(EmbeddedFiles, InstallScriptsAreCompiledIn) {
    using namespace tarvolen::core::db;
    for (int i = 0; i < kInstallScriptFilesCount; ++i) {
        EXPECT_FALSE(kInstallScriptFiles[i].name.empty());
        EXPECT_FALSE(kInstallScriptFiles[i].text.empty());
    }
}
