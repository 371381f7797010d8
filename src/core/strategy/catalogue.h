#pragma once
// The strategy attribute catalogue: every attribute a strategy document may carry,
// its level, the characters the editor admits for it and its default in the
// template of a new strategy. The template text is generated from these tables.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvolen::core::strategy {

// Characters the editor's text boxes admit (the empty set admits everything).
namespace charset {
inline constexpr std::string_view kNames =
    "QWERTYUIOPLKJHGFDSAZXCVBNMqwertyuioplkjhgfdsazxcvbnm_+-0123456789^*#@.,\u00b0[]()!|/?: $\u20ac\u00a3%_";
inline constexpr std::string_view kDigits = "0123456789";
inline constexpr std::string_view kPrice = "0123456789.";
inline constexpr std::string_view kSigned = "-+0123456789.";
inline constexpr std::string_view kTime = ":0123456789";
inline constexpr std::string_view kSignedTime = "-:0123456789";
inline constexpr std::string_view kAny = "";
}  // namespace charset

enum class AttributeLevel { Strategy, Bet };

struct AttributeInfo {
    std::string_view name;
    // The template's value; nullopt for attributes the template does not carry.
    std::optional<std::string_view> templateDefault;
    // The editor's character set for a text box writing this attribute ("" = any).
    std::string_view characterSet;
};

// Strategy-level attributes in template order (the last one, groupnm, is not in the template).
std::span<const AttributeInfo> StrategyAttributes();
// Bet-level attributes in template order, `index` first; the last four are not in the template.
std::span<const AttributeInfo> BetAttributes();

// The catalogue entry of `name` at `level`, or nullptr.
const AttributeInfo* FindAttribute(AttributeLevel level, std::string_view name);

// The texts of the choice attributes, in the order the editor's lists show them.
namespace choices {
std::span<const std::string_view> MarketStatus();           // market_status
std::span<const std::string_view> SelectionCriteria();      // selection_criteria
std::span<const std::string_view> RunnerOrderCriteria();    // runner_order_criteria
std::span<const std::string_view> BetsPerMarketCriteria();  // bets_per_market_criteria
std::span<const std::string_view> LinkCriteria();           // link_criteria (first item empty)
std::span<const std::string_view> ManualBettingControls();  // manual_betting_controls
std::span<const std::string_view> BidType();                // bid_type
std::span<const std::string_view> Persistence();            // persistence
std::span<const std::string_view> PriceCriteria();          // price_criteria
std::span<const std::string_view> OrderType();              // order_type
}  // namespace choices

inline constexpr int kBetSteps = 20;
inline constexpr std::string_view kTemplateVersion = "3.0";

// The document of a new strategy (UTF-8 in memory, CR LF line ends).
const std::string& StrategyTemplate();

}  // namespace tarvolen::core::strategy
