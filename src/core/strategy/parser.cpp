/*
 * Turns a strategy document into the database rows read when trading. ParseStrategyDocument
 * touches no database: a Reader pulls attributes, strategyRow copies the settings, and
 * overroundGuard and strategyGuard build SQL condition texts from the filters. stepRow then turns
 * each bet element into a step row with its place, update and delete conditions. sp_parse_Strategy
 * runs this on the stored Xml under the compile lock and in one transaction. It rewrites the
 * strategy row, replaces its step rows, builds the rules and publishes them after the commit;
 * CompileStrategy stores the new text first and returns any failure as a message.
 */
#include "core/strategy/parser.h"

#include <cctype>
#include <charconv>
#include <stdexcept>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/strategy/compiler/rules.h"
#include "core/strategy/document.h"

namespace tarvolen::core::strategy {
namespace {

// Text comparison as the database makes it: case ignored, trailing blanks ignored.
bool sameText(const OptText& value, std::string_view literal) {
    // An absent value equals nothing. Otherwise case and trailing blanks are ignored on both
    // sides, so "Lay  " equals "LAY", but leading blanks still count.
    return value && equalsNoCase(trimRight(*value, " "), trimRight(literal, " "));
}

// True only for a present value made of blanks or of nothing. An absent value is not empty here,
// which lets emptyTo and nullIfEmpty keep NULL for a missing attribute.
bool isEmpty(const OptText& v) {
    return v && sameText(v, "");
}
// Inside composed conditions an absent value counts as empty.
bool blank(const OptText& v) {
    return !v || sameText(v, "");
}
std::string text(const OptText& v) {
    return v.value_or(std::string());
}
// The fallback replaces an absent or blank value; otherwise the value goes into the SQL text as
// written, untrimmed.
std::string orIfBlank(const OptText& v, std::string_view fallback) {
    return blank(v) ? std::string(fallback) : *v;
}
// The stored column: an empty value takes the default, an absent one stays NULL.
OptText emptyTo(const OptText& v, std::string_view fallback) {
    return isEmpty(v) ? OptText(std::string(fallback)) : v;
}
// Doubles each apostrophe for use inside a SQL string literal, so O'Brien becomes O''Brien. The
// caller adds the surrounding quotes.
std::string sqlQuoted(std::string_view s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

// The message follows the database's own conversion error and names the attribute and bet in
// brackets. Throwing ends the whole parse.
[[noreturn]] void notANumber(std::string_view kind, const std::string& value, std::string_view where) {
    throw std::runtime_error("Error converting data type varchar to " + std::string(kind) + ": '" + value +
                             "' (" + std::string(where) + ")");
}

// A number stored from text; empty or absent gives no value.
std::optional<double> toNumber(const OptText& v, std::string_view where) {
    // The value is trimmed and one leading plus is removed, since from_chars rejects a plus sign.
    // The whole text must be used: " 2.5 " gives 2.5, while "2.5x" and "1,5" throw.
    if (blank(v)) return std::nullopt;
    std::string_view s = trim(*v);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double d = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc() || p != s.data() + s.size()) notANumber("numeric", *v, where);
    return d;
}
// A whole number stored from text; the empty text gives 0 as the database's
// conversion does, an absent value gives no value.
std::optional<int64_t> toInt(const OptText& v, std::string_view where) {
    // Unlike toNumber, only an absent value gives no value, and "" or blanks give 0. "12.0"
    // throws, because integer from_chars stops at the dot and leaves text unread.
    if (!v) return std::nullopt;
    std::string_view s = trim(*v);
    if (s.empty()) return 0;
    if (s.front() == '+') s.remove_prefix(1);
    int64_t n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || p != s.data() + s.size()) notANumber("int", *v, where);
    return n;
}

struct Reader {
    std::string_view text;
    // Reads through FindStrategyAttr over exactly the text this Reader covers: the whole document
    // for strategy settings, and one bet's piece for a step.
    OptText operator()(std::string_view name) const { return FindStrategyAttr(text, name, 0); }
};

std::string overroundGuard(const Reader& s) {
    // "(1=1)" means no filter, and strategyGuard compares against this exact text to leave it out.
    std::string g = "(1=1)";
    const OptText bmin = s("overround_back_min"), bmax = s("overround_back_max");
    // A side is tested only when either of its bounds is set, and a missing bound takes a wide
    // default. Example: overround_back_min 1.02 alone gives " and (@overround_back between
    // 1.02*@number_of_winners  and 9999999*@number_of_winners)".
    if (!blank(bmin) || !blank(bmax))
        g += " and (@overround_back between " + orIfBlank(bmin, "1") + "*@number_of_winners  and " +
             orIfBlank(bmax, "9999999") + "*@number_of_winners)";
    const OptText lmin = s("overround_lay_min"), lmax = s("overround_lay_max");
    if (!blank(lmin) || !blank(lmax))
        g += " and (@overround_lay between " + orIfBlank(lmin, "1") + "*@number_of_winners and " +
             orIfBlank(lmax, "999999999") + "*@number_of_winners)";
    return g;
}

std::string linkClause(const Reader& s) {
    // The linked strategy id and the amount are pasted into the SQL unquoted.
    const std::string L = text(s("link_strategy_id")), A = text(s("link_amount"));
    const OptText c = s("link_criteria");
    const auto prop = [&](std::string_view p, std::string_view op) {
        return " and (dbo.fn_StrategyProperty(" + L + ",'" + std::string(p) + "') " + std::string(op) + " " +
               A + ")";
    };
    // Example: "Day PL Less Than" with link_strategy_id 7 and link_amount -50 gives " and
    // (dbo.fn_StrategyProperty(7,'today_profit') < -50)". An unknown criterion gives no clause.
    if (sameText(c, "Day PL Greater Than")) return prop("today_profit", ">");
    if (sameText(c, "Day PL Less Than")) return prop("today_profit", "<");
    if (sameText(c, "Market PL Greater Than")) return " and (@market_profit > " + A + ")";
    if (sameText(c, "Market PL Less Than")) return " and (@market_profit < " + A + ")";
    if (sameText(c, "Market Total Trades ="))
        return " and (dbo.fn_TradeCount(@id_race, 0, " + L + ", 'OCFS',0) = " + A + ")";
    struct Row {
        const char* criteria;
        const char* prop;
        const char* op;
    } rows[] = {{"Consecutive Winning Trades =", "winning_trades_row", "="},
                {"Consecutive Winning Trades >", "winning_trades_row", ">"},
                {"Consecutive Losing Trades =", "losing_trades_row", "="},
                {"Consecutive Losing Trades >", "losing_trades_row", ">"},
                {"Consecutive Winning Reset =", "winning_reset_row", "="},
                {"Consecutive Winning Reset >", "winning_reset_row", ">"},
                {"Consecutive Losing Reset =", "losing_reset_row", "="},
                {"Consecutive Losing Reset >", "losing_reset_row", ">"}};
    // The consecutive-run criteria differ only in property and operator, so this one table covers
    // all eight of them.
    for (const auto& r : rows)
        if (sameText(c, r.criteria)) return prop(r.prop, r.op);
    return {};
}

std::string selectionClause(const Reader& s) {
    const OptText c = s("selection_criteria");
    const std::string S = text(s("selection_criteria_string"));
    const std::string Q = sqlQuoted(S);
    // The lists are split into values inside a string literal: quoted so that a name
    // with an apostrophe ("O'Brien") is one value and cannot end the literal.
    const auto in = [&](std::string_view var) {
        return " and  (" + std::string(var) + " in (select [value] from dbo.fun_split('" + Q + "',',')))";
    };
    const auto score = [&](std::string_view test) {
        return " and  (" + std::string(test) + " AND @score in (select [value] from dbo.fun_split('" + Q +
               "',',')))";
    };
    // Criterion names must match in full, apart from case and trailing blanks, including the
    // doubled blank in "Jockey Name  (IN)". A name outside this list adds nothing.
    if (sameText(c, "Manual Check")) return " and (@is_horse_selected = 1)";
    // The assertion is the user's own SQL and goes in unquoted; an empty one filters nothing.
    if (sameText(c, "SQL Assertion")) return S.empty() || sameText(S, "") ? " and (1=1)" : " and (" + S + ")";
    if (sameText(c, "Red Flag")) return " and (@flag=1)";
    if (sameText(c, "Black Flag")) return " and (@flag=2)";
    // The LIKE pattern is the text as given, so any % or _ comes from the user; only apostrophes
    // are doubled.
    if (sameText(c, "Runner Note (LIKE)")) return " and  (@horse_note like '" + Q + "')";
    if (sameText(c, "Recent Form (LIKE)")) return " and  (@form like '" + Q + "')";
    if (sameText(c, "Runner Name (IN)")) return in("@horse_name");
    if (sameText(c, "Jockey Name  (IN)")) return in("@jockey_name");
    if (sameText(c, "Trainer Name (IN)")) return in("@trainer_name");
    if (sameText(c, "Owner Name (IN)")) return in("@owner_name");
    if (sameText(c, "HomeTeam If Score (IN)")) return score("@bf_order_index=1");
    if (sameText(c, "AwayTeam If Score (IN)")) return score("@bf_order_index=2");
    if (sameText(c, "Draw If Score (IN)")) return score("@horse_name = 'The Draw'");
    return {};
}

std::string strategyGuard(const Reader& s, const std::string& overround) {
    // Each later clause is joined with " and (", so the guard holds only when every filter set in
    // the document passes, and an unset filter adds nothing.
    std::string g = "(@count_of_nbet = 0)";
    if (overround != "(1=1)") g += " and (" + overround + ")";
    const OptText dl = s("daily_stop_profit_lower"), du = s("daily_stop_profit_upper");
    // Today's profit must lie between minus the lower stop and the upper stop. Each unset side
    // defaults to 999999999, and each bound is wrapped in (select ...).
    if (!blank(dl) || !blank(du))
        g += " and (dbo.fn_StrategyProperty(@id_strategy, 'today_profit') between -(select " +
             orIfBlank(dl, "999999999") + ") and (select " + orIfBlank(du, "999999999") + "))";
    // This clause is added whatever max_active_markets holds.
    g += " and (@active_markets <= " + text(s("max_active_markets")) + ")";
    const OptText bpm = s("bets_per_market_criteria");
    const std::string mmt = text(s("max_market_trades"));
    // Picks one of four trading modes, and any other value adds no limit. Three of the four modes
    // cap a count at max_market_trades.
    if (sameText(bpm, "Single trade per market"))
        g += " and (@count_of_market_trades = 0)";
    else if (sameText(bpm, "Single trade per runner"))
        g += " and (@count_of_selection_trades=0 and @count_of_market_trades < " + mmt + ")";
    else if (sameText(bpm, "Multiple trades one runner"))
        g += " and (@count_of_selections=1 and @count_of_market_trades < " + mmt + ")";
    else if (sameText(bpm, "Multiple trades and runners"))
        g += " and (@count_of_selection_open_trades=0 and @count_of_selections < " + mmt + ")";
    // The link clause needs use_other "y" and a non-zero linked id. A non-numeric id throws here
    // through toInt.
    if (sameText(s("use_other"), "y")) {
        const auto link = toInt(s("link_strategy_id"), "link_strategy_id");
        if (link && *link != 0) g += linkClause(s);
    }
    const struct {
        const char* attr;
        const char* var;
    } lists[] = {{"playable_event_types", "@event_type"},
                 {"playable_market_types", "@market_type"},
                 {"playable_countries", "@country_code"},
                 {"playable_racecourses", "@racecourse"}};
    for (const auto& l : lists) {
        const OptText v = s(l.attr);
        if (blank(v) || sameText(v, "ALL")) continue;
        // The list and the value are both wrapped in commas, so only whole entries match. With
        // list "GB,IE" and @country_code GB the test is ',GB,IE,' like '%,GB,%', which is true;
        // GBR would not match. A blank list or ALL skips the test.
        g += " and ('," + sqlQuoted(*v) + ",' like CONCAT('%,'," + l.var + ",',%'))";
    }
    const OptText tl = s("event_time_range_lower"), tu = s("event_time_range_upper");
    // Either bound turns the time window on. The other bound defaults to the start or end of the
    // day, and the timezone offset defaults to 0.
    if (!blank(tl) || !blank(tu))
        g += " and (dbo.fn_RaceTimeBetween(@id_race,'" + sqlQuoted(orIfBlank(tl, "00:00:00")) + "', '" +
             sqlQuoted(orIfBlank(tu, "23:59:59")) + "'," + orIfBlank(s("event_time_timezone"), "0") + ") =1)";
    const OptText ms = s("market_status");
    // Any market_status other than Pre or InPlay leaves the in-play state unrestricted.
    if (sameText(ms, "Pre"))
        g += " and (@is_in_play=0)";
    else if (sameText(ms, "InPlay"))
        g += " and (@is_in_play=1)";
    if (sameText(s("only_manually_selected_option"), "y")) g += " and (@is_market_selected=1)";
    if (sameText(s("only_markets_with_inplay_option"), "y")) g += " and (@turned_in_play_enabled=1)";
    // The runner-level selection clause is always the last part of the guard.
    g += selectionClause(s);
    return g;
}

// Most settings are copied as read, and absent ones stay absent, so the update writes NULL. Only
// max_reset is converted, and it can throw.
ParsedStrategyRow strategyRow(const Reader& s) {
    ParsedStrategyRow r;
    r.descr = s("name");
    r.groupNm = s("groupnm");
    r.capital = s("capital");
    r.maxLiability = s("max_liability");
    const OptText maxReset = s("max_reset");
    r.maxReset = toInt(maxReset, "max_reset");
    r.resetCondition = s("reset_condition");
    r.repeatLayedBet = s("repeat_layed_bet");
    r.manualTrigger = s("manual_trigger");
    r.showInputChecks = s("show_input_checks");
    r.selectAll = s("select_all");
    r.marketCheckPresence = s("market_check_presence");
    const OptText mbc = s("manual_betting_controls");
    // One option sets several flags. "Show All Frames" turns on both betting frames plus the third
    // input and frame, and "Single Click Price Selection" turns on both direct-save flags. An
    // unknown or absent value leaves each of them "n".
    const bool frames = sameText(mbc, "Show Betting Frames") || sameText(mbc, "Show All Frames");
    const bool third = sameText(mbc, "Show Price Input Frame") || sameText(mbc, "Show All Frames");
    const bool direct = sameText(mbc, "Single Click Price Selection");
    r.showBettingFrameBack = r.showBettingFrameLay = frames ? "y" : "n";
    r.showInput3 = r.showBettingFrame3 = third ? "y" : "n";
    r.priceDirectSave = r.priceDirectSaveRightClick = direct ? "y" : "n";
    return r;
}

ParsedStep stepRow(const Reader& s, const Reader& b, const std::string& guard, const std::string& overround) {
    ParsedStep p;
    const OptText index = b("index");
    // Labels conversion errors with the bet's index, as in "price_ticks of bet 3". A missing index
    // makes nBet 0.
    const std::string where = "bet " + text(index);
    p.nBet = toInt(index, "index of " + where).value_or(0);
    const OptText ot = b("order_type");
    // Display names become stored codes, and any other order type, absent included, is stored as
    // "Manual Input".
    p.orderType = sameText(ot, "Limit")                ? "LIMIT"
                  : sameText(ot, "SP Market On Close") ? "MARKET_ON_CLOSE"
                  : sameText(ot, "SP Limit On Close")  ? "LIMIT_ON_CLOSE"
                                                       : "Manual Input";
    const OptText bt = b("bid_type");
    // BACK becomes "b", LAY "l" and Size Sign "*"; any other value, absent included, falls to "h".
    p.bidType = sameText(bt, "BACK")        ? "b"
                : sameText(bt, "LAY")       ? "l"
                : sameText(bt, "Size Sign") ? "*"
                                            : "h";
    p.epurePrices = b("epure_prices");
    p.placePrice = b("price_formula");
    // An SP market-on-close bet ignores the document's price settings: its criterion becomes Fixed
    // Price and its adjustment becomes 2.
    const bool spMoc = sameText(ot, "SP Market On Close");
    p.priceCriteria = spMoc ? OptText("Fixed Price") : b("price_criteria");
    p.priceAdjust = spMoc ? std::optional<double>(2) : toNumber(b("price_ticks"), "price_ticks of " + where);
    p.priceBetRef = toInt(b("price_betref"), "price_betref of " + where);
    // emptyTo gives an empty bound its default but leaves an absent bound NULL.
    p.placeMinPrice = emptyTo(b("offset_min_price"), "1.01");
    p.placeMaxPrice = emptyTo(b("offset_max_price"), "1000");
    p.runnerOrderCriteria = s("runner_order_criteria");
    // The odds ranges come from the strategy rather than the bet, so every step gets the same
    // ones. An empty attribute takes the default, and an absent one stays NULL.
    const auto price = [&](const char* attr, double fallback) -> std::optional<double> {
        const OptText v = s(attr);
        if (isEmpty(v)) return fallback;
        return toNumber(v, attr);
    };
    p.placeMinBackPrice = price("back_odd_range_lower", 1.01);
    p.placeMaxBackPrice = price("back_odd_range_upper", 1000);
    p.placeMinLayPrice = price("lay_odd_range_lower", 1.01);
    p.placeMaxLayPrice = price("lay_odd_range_upper", 1000);
    p.placeSize = b("bet_size");
    // Empty betting-time bounds become NULL rather than empty text.
    const auto nullIfEmpty = [](OptText v) { return isEmpty(v) ? std::nullopt : v; };
    p.bettingTimeRangeLower = nullIfEmpty(s("betting_time_range_lower"));
    p.bettingTimeRangeUpper = nullIfEmpty(s("betting_time_range_upper"));
    p.placeMinSize = emptyTo(b("offset_min_size"), "0.00");
    p.placeMaxSize = emptyTo(b("offset_max_size"), "999999999");
    p.betSizeIsTargetAmount = b("bet_size_is_target_amount");
    const OptText pers = b("persistence");
    p.placePersistence = sameText(pers, "Lapse")             ? "lapse"
                         : sameText(pers, "Persist")         ? "persist"
                         : sameText(pers, "Market On Close") ? "market_on_close"
                                                             : "Manual Input";
    p.placeClosetradeOncreate = b("close_trade_oncreate");
    p.placeClosetrade = b("close_trade_onmatch");
    p.placeRemoveCheck = b("remove_check_onmatch");
    p.placeRemoveCheckOncreate = b("remove_check_oncreate");
    p.updateOption = b("update_option");
    p.updateInterval = b("update_interval");
    p.deleteClosetrade = b("close_trade_ondelete");
    p.deleteRemoveCheck = b("remove_check_ondelete");
    p.useLackingCapital = b("use_lacking_capital");
    p.onlyFirstBetTrigsTrade = s("only_first_bet_trigs_trade");
    p.clearInputOncreate = b("clear_input_oncreate");
    p.clearInputOnmatch = b("clear_input_onmatch");
    p.clearInputOndelete = b("clear_input_ondelete");
    p.marketStatus = s("market_status");

    // Read once, because both the place condition and the update condition use it.
    const bool overroundAll = sameText(s("overround_all_bets"), "y");
    // Place: the first step passes every strategy filter; with only the first bet
    // triggering the trade, a later step needs the trade's first bet instead.
    if (sameText(index, "1") || sameText(p.onlyFirstBetTrigsTrade, "n")) {
        p.placeCondition = "(" + guard + ")";
    } else {
        // A later step requires @count_of_nbet = 0 and a non-zero status for the trade's first bet
        // in place of the strategy filters. An absent only_first_bet_trigs_trade also leads here,
        // because sameText is false for it. The overround filter comes back only with
        // overround_all_bets "y".
        p.placeCondition = "(@count_of_nbet = 0) AND (dbo.fn_BetProperty (@id_trade, 1, 'status') <> 0)";
        if (overroundAll) p.placeCondition += " and (" + overround + ")";
    }
    const OptText pc = b("place_condition");
    // The bet's own place condition is appended unchanged to either form.
    if (!blank(pc)) p.placeCondition += " and (" + *pc + ")";

    // update_option "n" disables updates with a condition that is never true; otherwise the
    // overround filter applies, or no filter at all.
    if (sameText(p.updateOption, "n"))
        p.updateCondition = "(1=0)";
    else
        p.updateCondition = overroundAll ? "(" + overround + ")" : "(1=1)";

    const OptText dc = b("delete_condition"), ticks = b("fill_kill_ticks"), secs = b("fill_kill_seconds");
    // With no delete condition, tick limit or time limit, the delete condition is never true.
    if (blank(dc) && blank(ticks) && blank(secs)) {
        p.deleteCondition = "(1=0)";
    } else {
        // The distance runs from the first bet's required price to the opposite best price: the
        // best back price for a lay bet, the best lay price otherwise.
        const std::string R = sameText(bt, "LAY") ? "@best_back_price" : "@best_lay_price";
        // A missing part takes a default: "1=0" for the condition and 99999999 for the tick and
        // second limits. Example: fill_kill_ticks 3 alone gives "(1=0) OR (abs(...) >= 3 or
        // datediff(...) >= 99999999)".
        p.deleteCondition =
            "(" + orIfBlank(dc, "1=0") + ") OR (abs(dbo.fn_tickdiff(" + R +
            ", dbo.fn_BetProperty(@id_trade,1,'required_price'))) >= " + orIfBlank(ticks, "99999999") +
            " or datediff(second,dbo.fn_BetDateTime(@id_trade, 1, 'place'),getdate()) >= " +
            orIfBlank(secs, "99999999") + ")";
    }
    return p;
}

// The pieces of the text between occurrences of "<bet", numbered from 0.
std::vector<std::string_view> splitOnBet(std::string_view xml) {
    // Example: "<strategy a><bet index=1/><bet index=2/>" gives "<strategy a>", " index=1/>" and "
    // index=2/>". Piece 0 is the text before the first bet, and a text with no "<bet" gives one
    // piece.
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = xml.find("<bet", start);
        if (at == std::string_view::npos) {
            pieces.push_back(xml.substr(start));
            return pieces;
        }
        pieces.push_back(xml.substr(start, at - start));
        // Skips the four characters of "<bet" so that the next search starts after this match.
        start = at + 4;
    }
}

}  // namespace

ParsedStrategy ParseStrategyDocument(std::string_view xml) {
    const Reader s{xml};
    ParsedStrategy out;
    out.row = strategyRow(s);
    out.overroundGuard = overroundGuard(s);
    out.strategyGuard = strategyGuard(s, out.overroundGuard);
    // total_bets limits the steps read: when it is absent no steps are read, and bet elements
    // beyond it are ignored.
    const int64_t total = toInt(s("total_bets"), "total_bets").value_or(0);
    const auto pieces = splitOnBet(xml);
    // Starts at 1 to skip the strategy header piece. With total_bets 2 and three bet elements,
    // only the first two become steps; with fewer elements than total_bets, the loop stops at the
    // last one.
    for (int64_t i = 1; i <= total && i < static_cast<int64_t>(pieces.size()); ++i) {
        // The piece starts right behind "<bet"; a blank in front lets its first
        // attribute (index) be found as a whole name.
        const std::string piece = " " + std::string(pieces[i]);
        out.steps.push_back(stepRow(s, Reader{piece}, out.strategyGuard, out.overroundGuard));
    }
    return out;
}

void sp_parse_Strategy(db::Connection& db, int64_t strategyId) {
    // The guard lives until the end of the call, so it also covers publishing after the commit.
    auto serial = compiler::LockCompiles();
    db::Transaction tx(db);
    // The existence check comes after the read, so a strategy whose Xml is NULL still parses, as
    // the empty text, while a missing strategy throws.
    auto xml = db.queryText("SELECT Xml FROM tbl_Strategies WHERE ID = ?", strategyId);
    if (!db.queryInt("SELECT count(*) FROM tbl_Strategies WHERE ID = ?", strategyId).value_or(0))
        throw std::runtime_error("Strategy " + std::to_string(strategyId) + " does not exist.");
    const ParsedStrategy parsed = ParseStrategyDocument(xml.value_or(std::string()));
    const auto& r = parsed.row;
    db.execute(
        "UPDATE tbl_Strategies SET Descr=?, GroupNm=?, Capital=?, MaxLiability=?, MaxReset=?, "
        "ResetCondition=?, "
        "repeat_layed_bet=?, manual_trigger=?, show_input_checks=?, select_all=?, market_check_presence=?, "
        "show_input_back=?, show_input_lay=?, show_betting_frame_back=?, show_betting_frame_lay=?, "
        "show_input_3=?, show_betting_frame_3=?, price_direct_save=?, price_direct_save_right_click=? WHERE "
        "ID=?",
        r.descr, r.groupNm, r.capital, r.maxLiability, r.maxReset, r.resetCondition, r.repeatLayedBet,
        r.manualTrigger, r.showInputChecks, r.selectAll, r.marketCheckPresence, r.showInputBack,
        r.showInputLay, r.showBettingFrameBack, r.showBettingFrameLay, r.showInput3, r.showBettingFrame3,
        r.priceDirectSave, r.priceDirectSaveRightClick, strategyId);
    // Old step rows are deleted before the new ones are inserted, within the same transaction.
    db.execute("DELETE FROM tbl_Strategies_defs WHERE ID_Strategy = ?", strategyId);
    // Each step row copies the strategy's Active flag, with NULL read as 0.
    const int64_t active =
        db.queryInt("SELECT ifnull(Active,0) FROM tbl_Strategies WHERE ID = ?", strategyId).value_or(0);
    for (const auto& p : parsed.steps) {
        db.execute(
            "INSERT INTO tbl_Strategies_defs (ID_Strategy, nBet, OrderType, bidtype, epure_prices, "
            "place_condition, "
            "place_price, price_criteria, price_adjust, price_bet_ref, place_minprice, place_maxprice, "
            "runner_order_criteria, place_min_back_price, place_max_back_price, place_min_lay_price, "
            "place_max_lay_price, place_size, betting_time_range_lower, betting_time_range_upper, "
            "place_minsize, "
            "place_maxsize, bet_size_is_target_amount, place_persistence, place_closetrade_oncreate, "
            "place_closetrade, place_remove_check, place_remove_check_oncreate, update_condition, "
            "update_option, "
            "update_interval, delete_condition, delete_closetrade, delete_remove_check, use_lacking_capital, "
            "only_first_bet_trigs_trade, clear_input_oncreate, clear_input_onmatch, clear_input_ondelete, "
            "market_status, Active) VALUES "
            "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
            strategyId, p.nBet, p.orderType, p.bidType, p.epurePrices, p.placeCondition, p.placePrice,
            p.priceCriteria, p.priceAdjust, p.priceBetRef, p.placeMinPrice, p.placeMaxPrice,
            p.runnerOrderCriteria, p.placeMinBackPrice, p.placeMaxBackPrice, p.placeMinLayPrice,
            p.placeMaxLayPrice, p.placeSize, p.bettingTimeRangeLower, p.bettingTimeRangeUpper, p.placeMinSize,
            p.placeMaxSize, p.betSizeIsTargetAmount, p.placePersistence, p.placeClosetradeOncreate,
            p.placeClosetrade, p.placeRemoveCheck, p.placeRemoveCheckOncreate, p.updateCondition,
            p.updateOption, p.updateInterval, p.deleteCondition, p.deleteClosetrade, p.deleteRemoveCheck,
            p.useLackingCapital, p.onlyFirstBetTrigsTrade, p.clearInputOncreate, p.clearInputOnmatch,
            p.clearInputOndelete, p.marketStatus, active);
    }
    // Rules are built inside the transaction from the rows just written, and they are published
    // only after the commit.
    auto rules = compiler::BuildStrategyRules(db, strategyId);
    tx.commit();
    compiler::PublishStrategyRules(db, strategyId, std::move(rules));
}

std::string CompileStrategy(db::Connection& db, std::string_view strategyText, int64_t strategyId) {
    try {
        // The new text is stored and both error columns are cleared before parsing, so
        // sp_parse_Strategy reads this text.
        db.execute("UPDATE tbl_Strategies SET Xml = ?, PlaceError = '', UpdateError = '' WHERE ID = ?",
                   strategyText, strategyId);
        sp_parse_Strategy(db, strategyId);
        return "ok";
    } catch (const std::exception& e) {
        core::WriteLog(std::string("ERR=") + e.what());
        return e.what();
    } catch (...) {
        core::WriteLog("ERR=unknown error");
        return "unknown error";
    }
}

}  // namespace tarvolen::core::strategy
