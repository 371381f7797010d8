// The answers' reader: a parser grown by a huge answer lets its buffers go at its thread's next
// ordinary answer, or when told.

#include "core/processor/marketdata/json_read.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/block_giver.h"
#include "core/base/mapped_blocks.h"

namespace {

namespace core = tarvolen::core;
namespace json = tarvolen::core::processor::marketdata_json;

// A parser grown by a huge answer lets its buffers go when told (the job is done with the answer), or
// else at its thread's next ordinary answer; one of ordinary size lets go of nothing. A huge answer's
// buffers lie outside the C library's heaps (once freed they rest, and are then given back).
TEST(JsonRead, AParserGrownByAHugeAnswerLetsItGo) {
    json::element root;
    std::string error;
    const std::string small = R"({"result":[{"marketId":"1.10"}]})";
    const std::string huge =
        R"({"result":[{"marketId":"1.11"}],"pad":")" + std::string(core::kLargeAnswerBytes, 'x') + "\"}";
    auto readsSmall = [&] {
        simdjson::dom::array result;
        return json::parseAnswer(small, root, error) && json::resultArray(root, result) &&
               json::text(result.at(0).value_unsafe(), "marketId") == "1.10";
    };
    auto held = [] { return core::MappedBlocksNow().inUse; };
    ASSERT_TRUE(readsSmall()) << error;
    json::ReleaseGrownParser();
    const size_t before = held();

    for (const bool told : {true, false}) {
        ASSERT_TRUE(json::parseAnswer(huge, root, error)) << error;
        EXPECT_GE(held(), before + core::kLargeAnswerBytes) << told;  // the parser holds the document still
        if (told) json::ReleaseGrownParser();
        ASSERT_TRUE(readsSmall()) << error;
        EXPECT_EQ(held(), before) << told;
    }
}

}  // namespace
