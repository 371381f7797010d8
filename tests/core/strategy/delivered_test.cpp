/*
 * Checks the delivered strategies in both the source resources and the build output. Each folder
 * must hold the manual strategy file and at least three XML files. Every file must pass the import
 * check, carry the file name ExportFileName makes from its name attribute, and validate field by
 * field. Then two bet-1 attributes of the manual strategy pin its order type and its place
 * condition.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/strategy/document.h"
#include "core/strategy/files.h"
#include "core/strategy/validation.h"
#include "support/test_paths.h"

namespace tarvolen::core::strategy {
namespace {
namespace fs = std::filesystem;

// The strategies delivered with the program import, validate and are named after their files.
TEST(DeliveredStrategies, ImportAndValidate) {
    // Both folders get the same checks, so a build output whose copied files differ from the
    // resources fails here.
    for (const fs::path& program :
         {fs::path(TARVOLEN_SOURCE_DIR) / "resources", fs::path(TARVOLEN_BINARY_DIR)}) {
        const fs::path folder = DeliveredStrategiesFolder(program);
        ASSERT_TRUE(fs::exists(folder / kManualStrategyFile)) << folder;
        int files = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() != ".xml") continue;
            ++files;
            const std::string text = LoadTextSource(entry.path().string());
            SCOPED_TRACE(entry.path().string());
            EXPECT_EQ(CheckImportText(text), ImportCheck::Accepted);
            EXPECT_EQ(ExportFileName(GetStrategyAttr(text, "name", 0)), entry.path().filename().string());
            EXPECT_EQ(ValidateFields(FieldsFromDocument(text), text, 0, nullptr), "ok");
        }
        EXPECT_GE(files, 3);
    }
    const std::string manual = LoadTextSource(
        (DeliveredStrategiesFolder(fs::path(TARVOLEN_SOURCE_DIR) / "resources") / kManualStrategyFile)
            .string());
    EXPECT_EQ(GetStrategyAttr(manual, "order_type", 1), "Manual Input");
    // GetStrategyAttr returns the value as stored, so the expected text keeps the escaped
    // entities.
    EXPECT_EQ(GetStrategyAttr(manual, "place_condition", 1), "@manual_input_size&lt;&gt;0");
}

}  // namespace
}  // namespace tarvolen::core::strategy
