// The profile editor's rules, its live figures and the stored text; applying a
// profile checks the same rules.

#include "core/options/api_profile.h"

#include <gtest/gtest.h>

namespace tarvolen::test {
namespace {

namespace opt = core::options;
using Fails = std::vector<int>;

constexpr const char* kStandard =
    "120,1,30,5,30,5,0,1,0,1,0,1,12,99999,60,60,8,100,240,120,900,100,500,500,30,1,60,2,1,6,1000,250,250,"
    "1000,"
    "2000,1000,2000,30,5,0,1,1000,0";

// Builds the editor's boxes from the factory profile, then overwrites the listed boxes. Changes
// are applied in order, so a later pair for the same box wins.
opt::ApiProfileBoxes standard(std::initializer_list<std::pair<int, const char*>> changes = {}) {
    const auto texts = opt::SplitApiProfile(kStandard);
    opt::ApiProfileBoxes boxes;
    for (int i = 0; i < opt::kApiProfileBoxes; ++i) boxes[i] = texts[i];
    for (const auto& [field, text] : changes) boxes[field] = text;
    return boxes;
}

// Each case checks the message and the boxes marked red. Non-numeric input outranks range
// failures: with box 12 empty and box 23 out of range, only box 12 is marked. The load rule takes
// the message but leaves any range failures marked.
TEST(ApiProfileRules, FirstFailingRuleDecidesEveryFailingBoxIsMarkedAndTheLoadRuleWins) {
    const struct {
        const char* why;
        opt::ApiProfileBoxes boxes;
        std::string message;
        Fails failing;
    } cases[] = {
        {"factory profile", standard(), "OK", {}},
        {"T = 120 reached", standard({{0, "120"}}), "OK", {}},
        {"T = 120 passed",
         standard({{0, "121"}}),
         "\"Best 5 prices - Focus requests\" must be a value between 0 and 120.",
         {0}},
        // 700 ms: T = 85.714..., the other rates brought under it.
        {"T = 85.7 reached", standard({{23, "700"}, {19, "60"}, {0, "85"}}), "OK", {}},
        {"T = 85.7 passed",
         standard({{23, "700"}, {19, "60"}, {0, "86"}}),
         "\"Best 5 prices - Focus requests\" must be a value between 0 and 85.7142857142857.",
         {0}},
        {"clock too fast",
         standard({{23, "199"}}),
         "\"Main clock\" must be a value between 200 and 5000.",
         {23}},
        {"load above 600",
         standard({{0, "120"}, {37, "120"}, {2, "120"}, {4, "120"}, {6, "120"}, {39, "1"}}),
         "The maximum number of price requests per minute is 600",
         {}},
        {"load above 600 with a range failure",
         standard({{0, "120"}, {37, "120"}, {2, "120"}, {4, "120"}, {6, "120"}, {39, "1"}, {3, "0"}}),
         "The maximum number of price requests per minute is 600",
         {3}},
        {"two range failures",
         standard({{3, "0"}, {5, "25"}}),
         "\"Best 5 prices - Next loop mkts_x_req\" must be a value between 1 and 20.",
         {3, 5}},
        {"empty box beside a range failure",
         standard({{12, ""}, {23, "1"}}),
         "All values must be numeric.",
         {12}},
        {"field 7 is 1", standard({{7, "2"}}), "\"Full prices > Focus mkts_x_req\" must be 1.", {7}},
        {"markets a run",
         standard({{17, "101"}}),
         "\"Check markets x run\" must be a value between 1 and 100.",
         {17}},
        {"refresh at 0",
         standard({{30, "0"}}),
         "\"Markets refresh\" must be a value between 1 and 999999999.",
         {30}},
        {"refresh huge",
         standard({{41, "1000000000"}}),
         "\"Expr.Watch. refresh\" must be a value between 1 and 999999999.",
         {41}},
    };
    // Every case runs with the default number format. Its message uses "." in the bound, as the
    // 85.7142857142857 case shows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto check = opt::ValidateApiProfile(c.boxes);
        EXPECT_EQ(check.message, c.message);
        EXPECT_EQ(check.failingBoxes, c.failing);
    }
    // T in the user's number format.
    EXPECT_EQ(opt::ValidateApiProfile(standard({{23, "700"}, {19, "60"}, {0, "86"}}), ",").message,
              "\"Best 5 prices - Focus requests\" must be a value between 0 and 85,7142857142857.");
}

// The bound is rounded half to even. For example, 60000 / 199 = 301.5 becomes 302, and 60000 /
// 24000 = 2.5 becomes 2. A missing or zero clock gives no bound.
TEST(ApiProfileRules, LabelBoundTotalAndStoredText) {
    // 60000 / clock, halves to even; no bound without a whole clock above 0.
    EXPECT_EQ(opt::ApiLabelBound("500"), 120);
    EXPECT_EQ(opt::ApiLabelBound("700"), 86);
    EXPECT_EQ(opt::ApiLabelBound("199"), 302);  // above 300: the labels keep their captions
    EXPECT_EQ(opt::ApiLabelBound("200"), 300);
    EXPECT_EQ(opt::ApiLabelBound("48000"), 1);  // 1.25
    EXPECT_EQ(opt::ApiLabelBound("24000"), 2);  // 2.5 goes to the even neighbour
    EXPECT_FALSE(opt::ApiLabelBound(""));
    EXPECT_FALSE(opt::ApiLabelBound("0"));

    // The factory profile totals 210. An empty box 39 leaves no total at all rather than a partial
    // one.
    EXPECT_EQ(opt::PriceRequestTotal(standard()), 210);
    EXPECT_FALSE(opt::PriceRequestTotal(standard({{39, ""}})));

    // With the flag false, the stored text is the factory string unchanged. With it true, the last
    // field becomes 1.
    EXPECT_EQ(opt::ApiProfileText(standard(), false), kStandard);
    std::string expected = kStandard;
    // The box text "007" is stored as the number 7, so leading zeros are lost. The 10 characters
    // replaced are exactly ",12,99999,".
    expected.replace(expected.find(",12,99999,"), 10, ",7,99999,");
    expected.back() = '1';
    EXPECT_EQ(opt::ApiProfileText(standard({{12, "007"}}), true), expected);
}

// Each factory profile must pass both the editor's check and PlanApiProfile, the check used when a
// profile is applied.
TEST(ApiProfileRules, ApplyingChecksTheEditorsRules) {
    // Every factory profile passes.
    for (const char* p : {kStandard,
                          "240,1,50,8,50,8,0,1,0,1,0,1,20,99999,60,60,4,100,200,120,900,100,250,250,120,3,1,"
                          "1,6,6,1000,200,200,1000,"
                          "1000,1000,1000,100,8,0,1,1000,1",
                          "100,1,60,5,60,5,10,1,20,2,10,2,20,99999,60,60,4,100,120,60,900,100,500,500,30,2,"
                          "60,2,3,3,1000,500,250,"
                          "1000,1000,1000,1000,50,5,10,2,1000,0",
                          "60,1,60,2,20,5,0,1,0,1,0,1,20,99999,60,60,8,100,240,60,900,100,1000,1000,15,1,60,"
                          "2,1,1,2000,1000,1000,"
                          "1000,2000,1000,2000,30,2,0,1,1000,0",
                          "60,1,60,2,20,5,0,1,0,1,0,1,4,99999,60,60,8,100,240,60,900,100,1000,1000,15,1,60,2,"
                          "1,1,2000,1000,1000,"
                          "1000,2000,1000,2000,30,2,0,1,1000,0"}) {
        const auto texts = opt::SplitApiProfile(p);
        opt::ApiProfileBoxes boxes;
        for (int i = 0; i < opt::kApiProfileBoxes; ++i) boxes[i] = texts[i];
        EXPECT_TRUE(opt::ValidateApiProfile(boxes).ok()) << p;
        EXPECT_TRUE(opt::PlanApiProfile(p)) << p;
    }
    // A profile the editor refuses is refused for the same reason.
    std::string why;
    // PlanApiProfile writes the reason through the pointer, and it is the same message the editor
    // shows.
    EXPECT_FALSE(opt::PlanApiProfile(opt::ApiProfileText(standard({{30, "0"}}), false), &why));
    EXPECT_EQ(why, "\"Markets refresh\" must be a value between 1 and 999999999.");
    EXPECT_FALSE(opt::PlanApiProfile(opt::ApiProfileText(standard({{0, "130"}}), false), &why));
    EXPECT_EQ(why, "\"Best 5 prices - Focus requests\" must be a value between 0 and 120.");
    // Box 6 at 121, with box 39 left at the factory 0, still trips the 600 load rule.
    EXPECT_FALSE(opt::PlanApiProfile(
        opt::ApiProfileText(standard({{0, "120"}, {37, "120"}, {2, "120"}, {4, "120"}, {6, "121"}}), false),
        &why));
    EXPECT_EQ(why, "The maximum number of price requests per minute is 600");
}

}  // namespace
}  // namespace tarvolen::test
