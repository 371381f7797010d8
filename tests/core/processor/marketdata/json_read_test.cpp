// The answers' reader: a parser grown by a huge answer lets its buffers go at its thread's next
// ordinary answer, and the heaps are trimmed after that.

#include "core/processor/marketdata/json_read.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/clock.h"
#include "core/base/heap_trim.h"
#include "support/wait_until.h"

namespace {

namespace core = tarvolen::core;
namespace json = tarvolen::core::processor::marketdata_json;

TEST(JsonRead, AParserGrownByAHugeAnswerLetsItGoAtTheNextOrdinaryOneAndAsksForATrim) {
    core::StartHeapTrimmer();
    core::ManualClock clock;
    core::SetProgramClock(&clock);
    auto made = [] { return core::HeapTrimsMade().made; };
    if (core::HeapTrimsMade().later) {  // asked by an earlier call: served first
        const int m = made();
        clock.advance(core::kTrimLatest);
        ASSERT_TRUE(tarvolen::test::WaitUntil([&] { return made() > m; }));
    }

    json::element root;
    std::string error;
    const std::string small = R"({"result":[{"marketId":"1.10"}]})";
    ASSERT_TRUE(json::parseAnswer(small, root, error)) << error;
    const std::string huge =
        R"({"result":[{"marketId":"1.11"}],"pad":")" + std::string(core::kLargeAnswerBytes, 'x') + "\"}";
    ASSERT_TRUE(json::parseAnswer(huge, root, error)) << error;
    EXPECT_FALSE(core::HeapTrimsMade().later);  // the parser still holds the huge answer's buffers

    ASSERT_TRUE(json::parseAnswer(small, root, error)) << error;
    simdjson::dom::array result;
    ASSERT_TRUE(json::resultArray(root, result));
    EXPECT_EQ(json::text(result.at(0).value_unsafe(), "marketId").value_or(""), "1.10");
    EXPECT_TRUE(core::HeapTrimsMade().later);

    const int before = made();
    clock.advance(core::kTrimSettle);
    EXPECT_TRUE(tarvolen::test::WaitUntil([&] { return made() > before; }));
    core::SetProgramClock(nullptr);
}

}  // namespace
