#include "core/processor/session_jobs.h"

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/url_encoding.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/exchange/http_bridge.h"
#include "core/exchange/telemetry_sound.h"
#include "core/processor/bridge_call.h"

namespace tarvolen::core::processor {

namespace {

constexpr const char* kAccountHeaders = "Accept-Encoding:gzip, deflate";
constexpr const char* kIdentityHeaders = "Accept:application/json";

double roundTo(double v, int decimals) {
    double f = std::pow(10.0, decimals);
    return std::round(v * f) / f;  // half away from zero
}

std::string localText(Clock::TimePoint tp, const char* format) {
    std::time_t t = Clock::TimePoint::clock::to_time_t(tp);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

std::string nowLocal(const Clock& clock) {
    auto tp = clock.now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count() % 1000;
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(ms));
    return localText(tp, "%Y-%m-%d %H:%M:%S") + buf;
}

// The answer and the log kept on the job when responses are logged.
void keepOnSuccess(JobContext& job, const std::string& response, const std::string& log) {
    if (!job.settings.responseLog) return;
    job.response = response;
    job.httpLog = log;
}

std::optional<std::string> errorCode(const std::string& response) {
    static constexpr std::string_view kMarker = R"("errorCode":")";
    size_t p = response.find(kMarker);
    if (p == std::string::npos) return std::nullopt;
    p += kMarker.size();
    size_t e = response.find('"', p);
    return response.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

double numberOr0(simdjson::dom::element parent, const char* key) {
    auto v = parent[key];
    if (v.error()) return 0;
    double d = 0;
    if (v.get_double().get(d) == simdjson::SUCCESS) return d;
    int64_t i = 0;
    if (v.get_int64().get(i) == simdjson::SUCCESS) return static_cast<double>(i);
    return 0;
}

simdjson::dom::element parseJson(simdjson::dom::parser& parser, const std::string& text) {
    simdjson::dom::element doc;
    if (parser.parse(text).get(doc) != simdjson::SUCCESS)
        throw std::runtime_error("the exchange's answer is no JSON text");
    return doc;
}

double feeDiscount(double discountRate) {
    return roundTo((100.0 - discountRate) / 100.0 / 100.0, 6);
}

}  // namespace

std::string SilkFileName(const std::string& silkPath) {
    std::string name;
    for (char c : silkPath)
        if (c != '*' && c != '/') name += c;
    for (const char* ext : {".png", ".jpg"})
        for (size_t p = name.find(ext); p != std::string::npos; p = name.find(ext, p + 4))
            name.replace(p, 4, ".bmp");
    std::string safe;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') safe += c;
    if (safe.find_first_not_of('.') == std::string::npos) return "";
    return safe;
}

namespace {

// What the account can bet now: its available to bet, and no more than the exposure limit leaves
// (the exchange gives both as negative figures; a limit of none, or 0, is taken as none given).
// At the limit the exchange refuses a bet for want of funds however much money the account holds.
double FundsToBet(double available, double exposure, double exposureLimit) {
    if (exposureLimit >= 0) return available;
    return std::min(available, std::max(0.0, exposure - exposureLimit));
}

}  // namespace

JobOutcome Job_getAccountFunds(JobContext& job) {
    auto r = CallBridge(job, "POST", job.settings.accountEndPoint(), kAccountHeaders,
                        R"({"jsonrpc": "2.0","method": "AccountAPING/v1.0/getAccountFunds"})");
    if (!r.ok) return BridgeFailure(job, r);
    if (auto code = errorCode(r.response)) {
        job.response = r.response;
        job.httpLog = r.log;
        return JobOutcome::failure(*code);
    }
    keepOnSuccess(job, r.response, r.log);
    simdjson::dom::parser parser;
    simdjson::dom::element doc = parseJson(parser, r.response);
    simdjson::dom::element result;
    double available = 0, exposure = 0, limit = 0, discount = 0;
    if (doc["result"].get(result) == simdjson::SUCCESS) {
        available = numberOr0(result, "availableToBetBalance");
        exposure = numberOr0(result, "exposure");
        limit = numberOr0(result, "exposureLimit");
        discount = numberOr0(result, "discountRate");
    }
    db::Connection& conn = job.db();
    bool net = db::fun_GetCfgInt(conn, "balance_includes_liability").value_or(1) == 1;
    const std::string today = localText(job.clock().now(), "%Y-%m-%d");
    db::Transaction tx(conn);
    const double shown = roundTo(net ? available - exposure : available, 2);
    // Betting slowed for want of funds waits for a placement the exchange takes; one may never be
    // tried (no strategy wants a bet, or the hour's transactions are spent) while the engine's other
    // work (deletes, updates, hedges) crawls along at the slowed pace. The funds to bet lift it too,
    // once they have grown since the refusals began (above the lowest of the last read before them
    // and every read since) to at least the least a refused placement asked, and never to less than
    // the minimum stake, whatever brought them back: money paid in, orders cancelled or lapsed, a
    // settlement. The balance shown plays no part: it is the cash when it leaves the exposure out,
    // which a cent's win raises and a cancel leaves as it was. Refusals again slow it again.
    const double funds = roundTo(FundsToBet(available, exposure, limit), 2);
    const int64_t nofunds = db::fun_GetCfgInt(conn, "nofunds").value_or(0);
    if (nofunds == 0) {
        db::SetCfgNum(conn, "nofunds_low", funds);
    } else {
        const std::optional<double> low = db::fun_GetCfgDbl(conn, "nofunds_low");
        const double stake =
            std::max(db::fun_GetCfgDbl(conn, "nofunds_stake").value_or(0), job.settings.minCurrencyStake);
        if (nofunds > 5 && low && funds > *low + 0.005 && funds >= stake - 0.005) {
            db::SetCfgNum(conn, "nofunds", 0);
            db::SetCfgNum(conn, "nofunds_stake", std::nullopt);
            db::SetCfgNum(conn, "nofunds_low", funds);
            char grown[160];
            std::snprintf(grown, sizeof grown, "%.2f (from %.2f), a stake of %.2f or more", funds, *low,
                          stake);
            WriteLog(std::string("The account's funds to bet grew to ") + grown +
                     ": betting slowed for want of funds goes on at its own pace at the clock's next check");
        } else {
            db::LowerCfgNum(conn, "nofunds_low", funds);
        }
    }
    db::SetCfgNum(conn, "bf_balance_available", shown);
    db::SetCfgNum(conn, "bf_liability", roundTo(exposure, 2));
    db::SetCfgNum(conn, "exposure_limit", roundTo(limit, 2));
    db::SetCfgNum(conn, "bf_fee_discount", feeDiscount(discount));
    // Any offset from UTC moves a stamp's date by less than a day: only the rows stamped within
    // a day of today are converted, not every row of the year.
    auto& st = conn.cached(
        "select coalesce(sum(profitAndLoss),0), coalesce(sum(BFTaxes),0) from tbl_Races_Strategies "
        "where ID_Strategy=0 and Datestamp >= date(?1, '-1 day') and Datestamp < date(?1, '+2 days') "
        "and date(Datestamp,'localtime')=?1");
    st.bindAll(today);
    double pl = 0, fees = 0;
    if (st.step()) {
        pl = st.getDouble(0);
        fees = st.getDouble(1);
    }
    st.reset();
    db::SetCfgNum(conn, "daily_pl", roundTo(pl, 2));
    db::SetCfgNum(conn, "daily_fees", roundTo(fees, 2));
    db::SetCfgNum(conn, "daily_net_pl", roundTo(pl + fees, 2));
    tx.commit();
    return JobOutcome::success();
}

JobOutcome Job_getAccountDetails(JobContext& job) {
    auto r = CallBridge(job, "POST", job.settings.accountEndPoint(), kAccountHeaders,
                        R"({"jsonrpc": "2.0","method": "AccountAPING/v1.0/getAccountDetails"})");
    if (!r.ok) return BridgeFailure(job, r);
    keepOnSuccess(job, r.response, r.log);
    simdjson::dom::parser parser;
    simdjson::dom::element doc = parseJson(parser, r.response);
    simdjson::dom::element result;
    double discount = 0;
    if (doc["result"].get(result) == simdjson::SUCCESS) discount = numberOr0(result, "discountRate");
    db::SetCfgNum(job.db(), "bf_fee_discount", feeDiscount(discount));
    return JobOutcome::success();
}

JobOutcome Job_listCurrencyRates(JobContext& job) {
    auto r = CallBridge(job, "POST", job.settings.accountEndPoint(), kAccountHeaders,
                        R"({"jsonrpc": "2.0","method": "AccountAPING/v1.0/listCurrencyRates"})");
    if (!r.ok) return BridgeFailure(job, r);
    keepOnSuccess(job, r.response, r.log);
    simdjson::dom::parser parser;
    simdjson::dom::element doc = parseJson(parser, r.response);
    simdjson::dom::array rates;
    db::Connection& conn = job.db();
    db::Transaction tx(conn);
    if (doc["result"].get(rates) == simdjson::SUCCESS) {
        for (simdjson::dom::element item : rates) {
            std::string_view code;
            if (item["currencyCode"].get(code) != simdjson::SUCCESS) continue;
            simdjson::dom::element rate;
            if (item["rate"].get(rate) != simdjson::SUCCESS) continue;
            double value = 0;
            if (rate.get_double().get(value) != simdjson::SUCCESS) continue;
            conn.execute("update tbl_Currencies set RateGBP=? where Code=?", roundTo(value, 6),
                         std::string(code));
        }
    }
    // Without a rate for the account currency the offset keeps its last valid value.
    std::optional<double> rate = conn.queryDouble(
        "select RateGBP from tbl_Currencies where Code=(select trim(value) from tbl_SysCfg where "
        "Codice='user_currency')");
    if (rate && *rate > 0) db::SetCfgNum(conn, "available_stakes_offset", roundTo(2 * *rate, 6));
    tx.commit();
    return JobOutcome::success();
}

JobOutcome Job_KeepAlive(JobContext& job) {
    auto r = CallBridge(job, "POST", exchange::BridgeConfiguration().keepAliveUrl, kIdentityHeaders, "");
    if (!r.ok) return BridgeFailure(job, r);
    keepOnSuccess(job, "OK", r.log);
    return JobOutcome::success();
}

JobOutcome Job_LogOut(JobContext& job) {
    auto r = CallBridge(job, "POST", exchange::BridgeConfiguration().logoutUrl, kIdentityHeaders, "");
    if (!r.ok) return BridgeFailure(job, r);
    keepOnSuccess(job, r.response, r.log);
    return JobOutcome::success();
}

JobOutcome Job_getTimeFormSilk(JobContext& job) {
    std::string remote;
    for (char c : job.parameters)
        if (c != '*') remote += c;
    const std::string file = SilkFileName(job.parameters);
    const exchange::BridgeSettings bridge = exchange::BridgeConfiguration();
    if (file.empty() || bridge.silksFolder.empty())
        return JobOutcome::failure("ERROR no usable silk file name");
    if (bridge.silksBase.empty()) return JobOutcome::failure("ERROR no silk image address is set");
    const std::string url = bridge.silksBase + "/feeds_images/Horses/SilkColours/" + core::UrlEncode(remote);
    // The bridge puts the file in its silks folder itself.
    auto r = CallBridge(job, "IMG", url, "", file);
    if (!r.ok) return BridgeFailure(job, r, false);
    keepOnSuccess(job, url, r.log);
    job.db().execute(
        "update tbl_Horses set SilkPath='*' || SilkPath where SilkPath=? and substr(SilkPath,1,1)<>'*'",
        job.parameters);
    return JobOutcome::success();
}

JobOutcome Job_getChart(JobContext& job) {
    const std::string base = exchange::BridgeConfiguration().chartBase;
    if (base.empty()) return JobOutcome::failure("ERROR no chart address is set");
    const std::string url = base + "/LoadRunnerInfoChartAction/?marketId=" + core::UrlEncode(job.parameters) +
                            "&selectionId=" + core::UrlEncode(job.parameters2);
    auto r = CallBridge(job, "IMGB64", url, "", "");
    if (!r.ok) return BridgeFailure(job, r, false);
    keepOnSuccess(job, r.response, r.log);
    // An older chart job never overwrites a newer image, and an answer to a request that was
    // withdrawn or moved to another runner meanwhile is not stored as the current runner's.
    job.db().execute(
        "update tbl_SysChart set b64=?, last_update=?, last_com=?, to_print=1 "
        "where ID=1 and coalesce(last_com,0) < ? and marketId=? and selectionId=?",
        r.response, nowLocal(job.clock()), job.id, job.id, job.parameters, job.parameters2);
    return JobOutcome::success();
}

JobOutcome Job_kill_proc(JobContext&) {
    // There are no server sessions to end in this program.
    return JobOutcome::failure("ERROR kill_proc: there are no server sessions to end");
}

JobOutcome Job_TrackMetric(JobContext& job) {
    if (job.parameters.empty() || job.parameters2.empty())
        return JobOutcome::failure("ERROR MISSING PARAMETERS");
    double value = 0;
    try {
        size_t used = 0;
        value = std::stod(job.parameters2, &used);
        if (used != job.parameters2.size()) throw std::invalid_argument("trailing text");
    } catch (const std::exception&) {
        return JobOutcome::failure("ERR the metric value is not a number: " + job.parameters2);
    }
    std::string answer = exchange::TrackMetric(job.settings.instrumentationKey, job.parameters, value);
    return answer == "RESULT=OK" ? JobOutcome::success() : JobOutcome::failure(answer);
}

JobOutcome Job_TrackEvent(JobContext& job) {
    if (job.parameters.empty()) return JobOutcome::failure("ERROR MISSING PARAMETERS");
    std::string answer = exchange::TrackEvent(job.settings.instrumentationKey, job.parameters);
    return answer == "RESULT=OK" ? JobOutcome::success() : JobOutcome::failure(answer);
}

JobOutcome Job_PlayWav(JobContext& job) {
    const char* key = job.parameters == "bet"      ? "wav_bet"
                      : job.parameters == "win"    ? "wav_win"
                      : job.parameters == "inplay" ? "wav_inplay"
                                                   : nullptr;
    if (key) {
        std::string file = db::fun_GetCfgStr(job.db(), key).value_or("");
        if (!file.empty()) exchange::PlayWav(file);
    }
    return JobOutcome::success();
}

JobOutcome Job_record_cleaning_1(JobContext& job) {
    db::Connection& conn = job.db();
    const std::string now = nowLocal(job.clock());
    const int64_t hours = db::fun_GetCfgInt(conn, "races_hours_of_storage").value_or(60);
    {
        db::Transaction tx(conn);
        conn.execute(
            "update tbl_Races set MarketStatus='CLOSED' where datediff('hour', datetime(Data,'localtime'), "
            "?) > ? "
            "and coalesce(GetMarket,0)=0",
            now, hours);
        conn.execute(
            "delete from tbl_Races where datediff('hour', datetime(Data,'localtime'), ?) > ? and "
            "MarketStatus='CLOSED' "
            "and not exists (select 1 from tbl_Trades t where t.ID_Race=tbl_Races.ID and "
            "coalesce(t.Deleted,0)=0 "
            "and coalesce(t.Status,'')<>'S')",
            now, hours);
        // The runner rows of markets that are gone, found market by market along the tables' keys
        // (one look-up per stored market, not a read of every runner row of every strategy).
        for (const char* table : {"tbl_Races_Horses", "tbl_Races_Horses_Strategies"}) {
            std::vector<int64_t> gone;
            auto& next = conn.cached(std::string("select ID_Race from ") + table +
                                     " where ID_Race > ? order by ID_Race limit 1");
            for (int64_t at = INT64_MIN;;) {
                next.bind(1, at);
                if (!next.step()) break;
                at = next.getInt64(0);
                next.reset();
                if (!conn.queryInt("select 1 from tbl_Races where ID = ?", at)) gone.push_back(at);
            }
            next.reset();
            for (const int64_t race : gone)
                conn.execute(std::string("delete from ") + table + " where ID_Race = ?", race);
        }
        conn.exec(
            "delete from tbl_Races_Strategies where ID_Race not in (select ID from tbl_Races) and "
            "coalesce(TotTrades,0)=0;"
            "delete from tbl_Horses where coalesce(RedFlag,0)=0 and coalesce(HorseNotes,'')='' "
            "and ID not in (select ID_Horse from tbl_Races_Horses) "
            "and not exists (select 1 from tbl_Trades_old t where t.ID_Horse = tbl_Horses.ID);");
        tx.commit();
    }
    // The size of the database file, in MB.
    double mb =
        static_cast<double>(
            conn.queryInt("select page_count * page_size from pragma_page_count(), pragma_page_size()")
                .value_or(0)) /
        (1024.0 * 1024.0);
    double alert = db::fun_GetCfgDbl(conn, "alert_db_size").value_or(9000);
    db::Transaction tx(conn);
    if (mb > alert) {
        db::SetCfgNum(conn, "sy_db", 1);
        conn.execute(
            "insert into tbl_SysMessages (Text, Priority) values (?, 1)",
            std::string(
                "The database has reached a critical size.<br>Use the shrink function to compact it."));
    } else {
        db::SetCfgNum(conn, "sy_db", 0);
    }
    tx.commit();
    return JobOutcome::success();
}

JobOutcome Job_record_cleaning_2(JobContext& job) {
    db::Connection& conn = job.db();
    const std::string now = nowLocal(job.clock());
    db::Transaction tx(conn);
    // The ladder's own table (tbl_BFPrices is a view of it, without row ids, from schema 8 on).
    const std::string ladder =
        conn.queryInt("select 1 from sqlite_master where type='table' and name='tbl_BFPricesLadder'")
            ? "tbl_BFPricesLadder"
            : "tbl_BFPrices";
    conn.exec("delete from " + ladder + " where rowid in (select p.rowid from " + ladder +
              " p join tbl_Races r on r.ID=p.ID_Race where r.MarketStatus='CLOSED' limit 12500);"
              "delete from " +
              ladder + " where rowid in (select rowid from " + ladder +
              " where ID_Race not in (select ID from tbl_Races) limit 12500);");
    conn.execute(
        "update tbl_Trades_old set note=null where note is not null and datediff('hour', Datestamp, ?) > 24",
        now);
    conn.execute(
        "update tbl_Bets_old set note=null where note is not null and datediff('hour', Data, ?) > 24", now);
    tx.commit();
    return JobOutcome::success();
}

JobOutcome Job_record_cleaning_3(JobContext& job) {
    db::Connection& conn = job.db();
    const auto tp = job.clock().now();
    const std::string now = nowLocal(job.clock());
    const std::string hourStart = localText(tp, "%Y-%m-%d %H:00:00.000");
    const std::string previousHourStart = localText(tp - std::chrono::hours(1), "%Y-%m-%d %H:00:00.000");
    db::Transaction tx(conn);
    if (!conn.queryInt("select 1 from tbl_SysTranCt where Datestamp >= ?", hourStart)) {
        int64_t ct =
            conn.queryInt(
                    "select count(*) from tbl_SysRetrieve2 where process in ('placeOrders','replaceOrders') "
                    "and completed=1 and coalesce(result_txt,'')<>'SKIP' and Datestamp >= ? and Datestamp < "
                    "?",
                    previousHourStart, hourStart)
                .value_or(0);
        conn.execute("insert into tbl_SysTranCt (Datestamp, Ct) values (?, ?)", now, ct);
    }
    // The running job's own row is never pruned: the frame closes it afterwards.
    conn.execute(
        "delete from tbl_SysRetrieve2 where ID<>? and ((datediff('hour', Datestamp, ?) > 3 and result=1) or "
        "datediff('hour', Datestamp, ?) > 24)",
        job.id, now, now);
    conn.execute("delete from tbl_SysTranCt where datediff('hour', Datestamp, ?) > 23", now);
    int64_t transactions =
        conn.queryInt(
                "select count(*) from tbl_SysRetrieve2 where process in ('placeOrders','replaceOrders') "
                "and coalesce(result_txt,'')<>'SKIP' and Datestamp >= ?",
                hourStart)
            .value_or(0);
    // What the count covered, in the same write: every job row after the newest one here was
    // queued after the count (ids only grow, and no other write runs meanwhile), and is added to
    // it where the cap is tested.
    const int64_t newest = conn.queryInt("select ifnull(max(ID), 0) from tbl_SysRetrieve2").value_or(0);
    db::SetCfgNum(conn, "transactions", static_cast<double>(transactions));
    db::SetCfgStr(conn, "transactions_hour", hourStart);
    db::SetCfgNum(conn, "transactions_job", static_cast<double>(newest));
    tx.commit();
    return JobOutcome::success();
}

JobOutcome Job_record_cleaning_4(JobContext& job) {
    db::Connection& conn = job.db();
    const std::string now = nowLocal(job.clock());
    conn.execute(
        "delete from tbl_SysRetrieve2 where ID in (select ID from tbl_SysRetrieve2 where result=1 "
        "and datediff('minute', Datestamp, ?) > 5 and process not in "
        "('placeOrders','replaceOrders','cancelOrders') limit 5000)",
        now);
    return JobOutcome::success();
}

const std::vector<std::pair<std::string, JobHandler>>& SessionJobHandlers() {
    static const std::vector<std::pair<std::string, JobHandler>> handlers = {
        {"getAccountFunds", Job_getAccountFunds},
        {"getAccountDetails", Job_getAccountDetails},
        {"listCurrencyRates", Job_listCurrencyRates},
        {"KeepAlive", Job_KeepAlive},
        {"LogOut", Job_LogOut},
        {"getTimeFormSilk", Job_getTimeFormSilk},
        {"getChart", Job_getChart},
        {"kill_proc", Job_kill_proc},
        {"TrackMetric", Job_TrackMetric},
        {"TrackEvent", Job_TrackEvent},
        {"PlayWav", Job_PlayWav},
        {"record_cleaning_1", Job_record_cleaning_1},
        {"record_cleaning_2", Job_record_cleaning_2},
        {"record_cleaning_3", Job_record_cleaning_3},
        {"record_cleaning_4", Job_record_cleaning_4},
    };
    return handlers;
}

void RegisterSessionJobHandlers() {
    for (const auto& [process, handler] : SessionJobHandlers()) RegisterJobHandler(process, handler);
}

}  // namespace tarvolen::core::processor
