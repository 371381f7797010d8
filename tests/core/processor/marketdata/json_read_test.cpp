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

// A parser grown by a huge answer lets its buffers go when told (the job is done with the answer), or
// else at its thread's next ordinary answer, and asks for a trim of the heaps either way; one of
// ordinary size lets go of nothing and asks for nothing.
TEST(JsonRead, AParserGrownByAHugeAnswerLetsItGoAndAsksForATrim) {
    core::StartHeapTrimmer();
    core::ManualClock clock;
    core::SetProgramClock(&clock);
    auto made = [] { return core::HeapTrimsMade().made; };
    auto serve = [&] {  // the trim asked for later
        const int m = made();
        clock.advance(core::kTrimLatest);
        return tarvolen::test::WaitUntil([&] { return made() > m; });
    };
    if (core::HeapTrimsMade().later) {  // asked by an earlier call
        ASSERT_TRUE(serve());
    }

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
    ASSERT_TRUE(readsSmall()) << error;
    json::ReleaseGrownParser();
    EXPECT_FALSE(core::HeapTrimsMade().later);

    for (const bool told : {true, false}) {
        ASSERT_TRUE(json::parseAnswer(huge, root, error)) << error;
        EXPECT_FALSE(core::HeapTrimsMade().later);  // the parser holds the answer's document still
        if (told) json::ReleaseGrownParser();
        ASSERT_TRUE(readsSmall()) << error;
        EXPECT_TRUE(core::HeapTrimsMade().later) << told;
        EXPECT_TRUE(serve()) << told;
    }
    core::SetProgramClock(nullptr);
}

}  // namespace
