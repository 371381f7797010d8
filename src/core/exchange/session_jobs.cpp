/*
 * Runs the queued tbl_SysRetrieve2 jobs that concern account figures, session upkeep, images,
 * telemetry, sounds and database cleanup, with each handler found by process name through
 * SessionJobHandlers. The network handlers go through callBridge, which records the request and
 * the network time. On failure, callBridge closes the job with a short error text, so a handler
 * returns at once when the call is not ok. On success, a handler keeps the response when response
 * logging is on, reads the reply with simdjson, writes results into tbl_SysCfg or other tables,
 * and closes the job in the same transaction, so the values and the completion commit together.
 * ReadJobSettings gathers the configuration that all handlers share.
 */
#include "core/exchange/session_jobs.h"

#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/exchange/http_bridge.h"
#include "core/exchange/telemetry_sound.h"
#include "core/exchange/url_encoding.h"

#include <simdjson.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>

namespace tarvolen::core::exchange {

namespace {

constexpr const char* kAccountHeaders = "Accept-Encoding:gzip, deflate";
constexpr const char* kIdentityHeaders = "Accept:application/json";

// Rounds half away from zero through std::round; for example, roundTo(0.125, 2) gives 12.5 rounded
// to 13, that is 0.13.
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

// Local time with milliseconds, as YYYY-MM-DD HH:MM:SS.mmm. The milliseconds are the epoch count
// modulo 1000, so a time point 5007 ms past the epoch ends in ".007".
std::string nowLocal(const JobSettings& s) {
    auto tp = s.clock->now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count() % 1000;
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(ms));
    return localText(tp, "%Y-%m-%d %H:%M:%S") + buf;
}

// Closing always sets completed=1, whatever the outcome. The result is 1 or 0, and the text is cut
// to its first 200 bytes.
void closeJob(db::Connection& conn, int64_t id, bool success, std::string text) {
    if (text.size() > 200) text.resize(200);
    conn.execute("update tbl_SysRetrieve2 set completed=1, result=?, result_txt=? where ID=?", success ? 1 : 0, text, id);
}

void setCfgNum(db::Connection& conn, const char* key, double value) {
    conn.execute("update tbl_SysCfg set ValueNum=? where Codice=?", value, key);
}

// Turns the betting endpoint into the account endpoint by replacing every "betting" with
// "account", so x/betting/y becomes x/account/y. Both words have seven characters, so searching on
// from p + 7 skips past the replacement.
std::string accountEndpoint(const JobSettings& s) {
    std::string url = s.defaultEndPoint;
    for (size_t p = url.find("betting"); p != std::string::npos; p = url.find("betting", p + 7)) url.replace(p, 7, "account");
    return url;
}

struct CallResult {
    bool ok = false;
    std::string response;
    std::string log;
};

// One bridge call with the frame's bookkeeping: Request, ms_net, and on failure the
// job closed with the transport's result text.
CallResult callBridge(db::Connection& conn, const JobRow& job, const JobSettings& s, const std::string& method,
                      const std::string& url, const std::string& headers, const std::string& body, bool storeResponseOnFailure) {
    // The request body is kept only with response logging on, and only for POST. Image calls carry
    // a file path or nothing as their body.
    if (s.responseLog && method == "POST") conn.execute("update tbl_SysRetrieve2 set Request=? where ID=?", body, job.id);
    HttpGetCall call;
    call.method = method;
    call.url = url;
    call.headers = headers;
    call.proxyUrl = s.proxyServer;
    call.proxyUid = s.proxyServerUsername;
    call.proxyPwd = s.proxyServerPassword;
    call.request = body;
    call.logEnabled = s.responseLog;
    call.timeout1 = s.requestTimeout;
    call.timeout2 = s.responseTimeout;
    call.groups = s.groups;
    // ms_net is the wall time of the bridge call, measured on a steady clock and written for
    // failed calls too.
    auto t1 = std::chrono::steady_clock::now();
    HttpGetResult r = HttpGet(call);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t1).count();
    conn.execute("update tbl_SysRetrieve2 set ms_net=? where ID=?", static_cast<int64_t>(ms), job.id);
    CallResult out;
    out.response = r.response.value_or("");
    // An empty bridge log becomes "empty log", which HttpGetErr turns into "ERROR empty log". Only
    // a log that begins with RESULT=OK counts as success.
    out.log = r.log.empty() ? "empty log" : r.log;
    out.ok = out.log.compare(0, 9, "RESULT=OK") == 0;
    if (!out.ok) {
        if (storeResponseOnFailure)
            conn.execute("update tbl_SysRetrieve2 set HttpLog=?, Response=? where ID=?", out.log, out.response, job.id);
        else
            conn.execute("update tbl_SysRetrieve2 set HttpLog=? where ID=?", out.log, job.id);
        // On failure the job is already closed here, so callers return without closing it again.
        closeJob(conn, job.id, false, HttpGetErr(out.log));
    }
    return out;
}

// Keeps the response and log only with response logging on. Callers pass whatever they want kept
// as the response.
void storeSuccess(db::Connection& conn, const JobRow& job, const JobSettings& s, const std::string& response, const std::string& log) {
    if (s.responseLog) conn.execute("update tbl_SysRetrieve2 set Response=?, HttpLog=? where ID=?", response, log, job.id);
}

// Returns the text after "errorCode":" up to the next quote, or to the end of the reply when no
// quote follows. Returns nullopt when the reply has no errorCode.
std::optional<std::string> errorCode(const std::string& response) {
    static constexpr std::string_view kMarker = R"("errorCode":")";
    size_t p = response.find(kMarker);
    if (p == std::string::npos) return std::nullopt;
    p += kMarker.size();
    size_t e = response.find('"', p);
    return response.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

// A missing key, or a value that reads as neither double nor int64, gives 0. Absent fields
// therefore write zeros rather than failing the job.
double numberOr0(simdjson::dom::element parent, const char* key) {
    auto v = parent[key];
    if (v.error()) return 0;
    double d = 0;
    if (v.get_double().get(d) == simdjson::SUCCESS) return d;
    int64_t i = 0;
    if (v.get_int64().get(i) == simdjson::SUCCESS) return static_cast<double>(i);
    return 0;
}

// Throws when the reply is not JSON. The handlers do not catch it, so they leave such a job
// unclosed, after its response has already been stored.
simdjson::dom::element parseJson(simdjson::dom::parser& parser, const std::string& text) {
    simdjson::dom::element doc;
    if (parser.parse(text).get(doc) != simdjson::SUCCESS) throw std::runtime_error("the exchange's answer is no JSON text");
    return doc;
}

// Turns the discount percentage into a fee factor: rate 0 gives 100/100/100 = 0.01, and rate 20
// gives 80/100/100 = 0.008, rounded to six places.
double feeDiscount(double discountRate) { return roundTo((100.0 - discountRate) / 100.0 / 100.0, 6); }

}  // namespace

// Later tests overwrite earlier ones, so the last matching phrase in this order wins. A log with
// both "Request Timeout" and "404 Not Found" gives "ERROR 404 not found"; a log with none of the
// phrases gives plain "ERROR".
std::string HttpGetErr(const std::string& log) {
    std::string r = "ERROR";
    if (log.find("empty log") != std::string::npos) r = "ERROR empty log";
    if (log.find("Request Timeout") != std::string::npos) r = "ERROR request timeout";
    if (log.find("Response Timeout") != std::string::npos) r = "ERROR response timeout";
    if (log.find("could not be resolved") != std::string::npos) r = "ERROR could not be resolved";
    if (log.find("404 Not Found") != std::string::npos) r = "ERROR 404 not found";
    return r;
}

// Removes '*' and '/', turns .png and .jpg into .bmp, and keeps only letters, digits, '.', '-' and
// '_'; for example, "*abc/123.png" gives "abc123.bmp". A result that is empty or all dots, such as
// "." or "..", is returned as "".
std::string SilkFileName(const std::string& silkPath) {
    std::string name;
    for (char c : silkPath)
        if (c != '*' && c != '/') name += c;
    for (const char* ext : {".png", ".jpg"})
        for (size_t p = name.find(ext); p != std::string::npos; p = name.find(ext, p + 4)) name.replace(p, 4, ".bmp");
    std::string safe;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') safe += c;
    if (safe.find_first_not_of('.') == std::string::npos) return "";
    return safe;
}

// Missing settings fall back to 60000 for both timeouts and 16 for servicepoint_groups. Response
// logging is on only when response_log is exactly 1. The proxy password comes from
// RegisteredProxyPassword, not from tbl_SysCfg.
JobSettings ReadJobSettings(db::Connection& conn) {
    JobSettings s;
    s.requestTimeout = static_cast<int>(db::fun_GetCfgInt(conn, "request_timeout").value_or(60000));
    s.responseTimeout = static_cast<int>(db::fun_GetCfgInt(conn, "response_timeout").value_or(60000));
    s.groups = static_cast<int>(db::fun_GetCfgInt(conn, "servicepoint_groups").value_or(16));
    s.responseLog = db::fun_GetCfgInt(conn, "response_log").value_or(0) == 1;
    s.defaultEndPoint = db::fun_GetCfgStr(conn, "DefaultEndPoint").value_or("");
    s.proxyServer = db::fun_GetCfgStr(conn, "ProxyServer").value_or("");
    s.proxyServerUsername = db::fun_GetCfgStr(conn, "ProxyServerUsername").value_or("");
    s.proxyServerPassword = RegisteredProxyPassword();
    s.instrumentationKey = db::fun_GetCfgStr(conn, "instrumentation_key").value_or("");
    return s;
}

void Job_getAccountFunds(db::Connection& conn, const JobRow& job, const JobSettings& s) {
    CallResult r = callBridge(conn, job, s, "POST", accountEndpoint(s), kAccountHeaders,
                              R"({"jsonrpc": "2.0","method": "AccountAPING/v1.0/getAccountFunds"})", true);
    if (!r.ok) return;
    // An errorCode in the reply fails the job with that code as its text. The reply and log are
    // kept here even with response logging off.
    if (auto code = errorCode(r.response)) {
        conn.execute("update tbl_SysRetrieve2 set Response=?, HttpLog=? where ID=?", r.response, r.log, job.id);
        closeJob(conn, job.id, false, *code);
        return;
    }
    storeSuccess(conn, job, s, r.response, r.log);
    simdjson::dom::parser parser;
    simdjson::dom::element doc = parseJson(parser, r.response);
    simdjson::dom::element result;
    double available = 0, exposure = 0, limit = 0, discount = 0;
    // A reply without a result object leaves every value at 0, and those zeros are still written
    // below.
    if (doc["result"].get(result) == simdjson::SUCCESS) {
        available = numberOr0(result, "availableToBetBalance");
        exposure = numberOr0(result, "exposure");
        limit = numberOr0(result, "exposureLimit");
        discount = numberOr0(result, "discountRate");
    }
    // balance_includes_liability defaults to 1, which reduces the available balance by the
    // exposure: 100.00 available with 20.00 exposure stores 80.00.
    bool net = db::fun_GetCfgInt(conn, "balance_includes_liability").value_or(1) == 1;
    const std::string today = localText(s.clock->now(), "%Y-%m-%d");
    db::Transaction tx(conn);
    // The balance figures, the daily totals and the job's closing commit together or not at all.
    setCfgNum(conn, "bf_balance_available", roundTo(net ? available - exposure : available, 2));
    setCfgNum(conn, "bf_liability", roundTo(exposure, 2));
    setCfgNum(conn, "exposure_limit", roundTo(limit, 2));
    setCfgNum(conn, "bf_fee_discount", feeDiscount(discount));
    // Sums the rows with ID_Strategy=0 whose Datestamp falls on today's local date; coalesce turns
    // a day with no rows into 0 rather than null. daily_net_pl is the plain sum of the two
    // columns.
    auto& st = conn.cached(
        "select coalesce(sum(profitAndLoss),0), coalesce(sum(BFTaxes),0) from tbl_Races_Strategies "
        "where ID_Strategy=0 and date(Datestamp,'localtime')=?");
    st.bindAll(today);
    double pl = 0, fees = 0;
    if (st.step()) {
        pl = st.getDouble(0);
        fees = st.getDouble(1);
    }
    // Resetting the cached statement lets its next use bind a new date.
    st.reset();
    setCfgNum(conn, "daily_pl", roundTo(pl, 2));
    setCfgNum(conn, "daily_fees", roundTo(fees, 2));
    setCfgNum(conn, "daily_net_pl", roundTo(pl + fees, 2));
    closeJob(conn, job.id, true, "OK");
    tx.commit();
}

void Job_getAccountDetails(db::Connection& conn, const JobRow& job, const JobSettings& s) {
    CallResult r = callBridge(conn, job, s, "POST", accountEndpoint(s), kAccountHeaders,
                              R"({"jsonrpc": "2.0","method": "AccountAPING/v1.0/getAccountDetails"})", true);
    if (!r.ok) return;
    storeSuccess(conn, job, s, r.response, r.log);
    simdjson::dom::parser parser;
    simdjson::dom::element doc = parseJson(parser, r.response);
    simdjson::dom::element result;
    double discount = 0;
    // Without a result object the rate reads as 0, which stores 0.01.
    if (doc["result"].get(result) == simdjson::SUCCESS) discount = numberOr0(result, "discountRate");
    db::Transaction tx(conn);
    setCfgNum(conn, "bf_fee_discount", feeDiscount(discount));
    closeJob(conn, job.id, true, "OK");
    tx.commit();
}

void Job_listCurrencyRates(db::Connection& conn, const JobRow& job, const JobSettings& s) {
    CallResult r = callBridge(conn, job, s, "POST", accountEndpoint(s), kAccountHeaders,
                              R"({"jsonrpc": "2.0","method": "AccountAPING/v1.0/listCurrencyRates"})", true);
    if (!r.ok) return;
    storeSuccess(conn, job, s, r.response, r.log);
    simdjson::dom::parser parser;
    simdjson::dom::element doc = parseJson(parser, r.response);
    simdjson::dom::array rates;
    db::Transaction tx(conn);
    // Each item needs a text currencyCode and a rate that reads as a double. An item lacking
    // either is skipped, and its currency keeps its old RateGBP.
    if (doc["result"].get(rates) == simdjson::SUCCESS) {
        for (simdjson::dom::element item : rates) {
            std::string_view code;
            if (item["currencyCode"].get(code) != simdjson::SUCCESS) continue;
            simdjson::dom::element rate;
            if (item["rate"].get(rate) != simdjson::SUCCESS) continue;
            double value = 0;
            if (rate.get_double().get(value) != simdjson::SUCCESS) continue;
            conn.execute("update tbl_Currencies set RateGBP=? where Code=?", roundTo(value, 6), std::string(code));
        }
    }
    // Without a rate for the account currency the offset keeps its last valid value.
    std::optional<double> rate = conn.queryDouble(
        "select RateGBP from tbl_Currencies where Code=(select trim(value) from tbl_SysCfg where Codice='user_currency')");
    // The offset is twice the GBP rate of user_currency, so a rate of 1.15 stores 2.3. A rate of 0
    // or below is treated like a missing one.
    if (rate && *rate > 0) setCfgNum(conn, "available_stakes_offset", roundTo(2 * *rate, 6));
    closeJob(conn, job.id, true, "OK");
    tx.commit();
}

void Job_KeepAlive(db::Connection& conn, const JobRow& job, const JobSettings& s) {
    // Sends an empty body to the bridge's keep-alive URL, and stores "OK" as the response in place
    // of the reply.
    CallResult r = callBridge(conn, job, s, "POST", BridgeConfiguration().keepAliveUrl, kIdentityHeaders, "", true);
    if (!r.ok) return;
    storeSuccess(conn, job, s, "OK", r.log);
    closeJob(conn, job.id, true, "OK");
}

void Job_LogOut(db::Connection& conn, const JobRow& job, const JobSettings& s) {
    CallResult r = callBridge(conn, job, s, "POST", BridgeConfiguration().logoutUrl, kIdentityHeaders, "", true);
    if (!r.ok) return;
    storeSuccess(conn, job, s, r.response, r.log);
    closeJob(conn, job.id, true, "OK");
}

// The remote name drops only '*' and keeps the path, while the local name comes from SilkFileName.
// For example, parameters "*abc/123.png" fetch abc/123.png into abc123.bmp in the silks folder.
void Job_getTimeFormSilk(db::Connection& conn, const JobRow& job, const JobSettings& s) {
    std::string remote;
    for (char c : job.parameters)
        if (c != '*') remote += c;
    std::string file = SilkFileName(job.parameters);
    const std::filesystem::path folder = BridgeConfiguration().silksFolder;
    if (file.empty() || folder.empty()) {
        closeJob(conn, job.id, false, "ERROR no usable silk file name");
        return;
    }
    std::string url = s.silksBase + "/feeds_images/Horses/SilkColours/" + UrlEncode(remote);
    // For IMG calls the body carries the destination file path. A failed call keeps only the log,
    // not the response.
    CallResult r = callBridge(conn, job, s, "IMG", url, "", (folder / file).string(), false);
    if (!r.ok) return;
    storeSuccess(conn, job, s, url, r.log);
    db::Transaction tx(conn);
    // Success prefixes the matching horses' SilkPath with '*'. Because the test on the first
    // character excludes marked paths, a second run of the same job changes nothing.
    conn.execute("update tbl_Horses set SilkPath='*' || SilkPath where SilkPath=? and substr(SilkPath,1,1)<>'*'", job.parameters);
    closeJob(conn, job.id, true, "OK");
    tx.commit();
}

void Job_getChart(db::Connection& conn, const JobRow& job, const JobSettings& s) {
    std::string url = s.chartBase + "/LoadRunnerInfoChartAction/?marketId=" + UrlEncode(job.parameters) +
                      "&selectionId=" + UrlEncode(job.parameters2);
    // IMGB64 returns the image as text, which is then stored in b64.
    CallResult r = callBridge(conn, job, s, "IMGB64", url, "", "", false);
    if (!r.ok) return;
    storeSuccess(conn, job, s, r.response, r.log);
    db::Transaction tx(conn);
    // An older chart job never overwrites a newer image.
    conn.execute(
        "update tbl_SysChart set b64=?, last_update=?, last_com=?, to_print=1 "
        "where ID=1 and (last_com is null or last_com < ?)",
        r.response, nowLocal(s), job.id, job.id);
    closeJob(conn, job.id, true, "OK");
    tx.commit();
}

void Job_ping(db::Connection& conn, const JobRow& job, const JobSettings&) {
    db::Transaction tx(conn);
    // The job's parameters become the text value of the ping setting.
    conn.execute("update tbl_SysCfg set value=? where Codice='ping'", job.parameters);
    closeJob(conn, job.id, true, "OK");
    tx.commit();
}

void Job_kill_proc(db::Connection& conn, const JobRow& job, const JobSettings&) {
    // There are no server sessions to end in this program.
    closeJob(conn, job.id, false, "ERROR kill_proc: there are no server sessions to end");
}

void Job_TrackMetric(db::Connection& conn, const JobRow& job, const JobSettings& s) {
    // Both the metric name and its value are required.
    if (job.parameters.empty() || job.parameters2.empty()) {
        closeJob(conn, job.id, false, "ERROR MISSING PARAMETERS");
        return;
    }
    double value = 0;
    try {
        size_t used = 0;
        // The whole value must be a number: "12.5" passes, "12.5x" fails the used-length test, and
        // text that does not start with a number fails inside stod.
        value = std::stod(job.parameters2, &used);
        if (used != job.parameters2.size()) throw std::invalid_argument("trailing text");
    } catch (const std::exception&) {
        closeJob(conn, job.id, false, "ERR the metric value is not a number: " + job.parameters2);
        return;
    }
    std::string answer = TrackMetric(s.instrumentationKey, job.parameters, value);
    // The job succeeds only on the exact answer RESULT=OK. Any other answer becomes the job's
    // result text, cut to 200 bytes.
    closeJob(conn, job.id, answer == "RESULT=OK", answer == "RESULT=OK" ? "OK" : answer);
}

void Job_TrackEvent(db::Connection& conn, const JobRow& job, const JobSettings& s) {
    if (job.parameters.empty()) {
        closeJob(conn, job.id, false, "ERROR MISSING PARAMETERS");
        return;
    }
    std::string answer = TrackEvent(s.instrumentationKey, job.parameters);
    closeJob(conn, job.id, answer == "RESULT=OK", answer == "RESULT=OK" ? "OK" : answer);
}

void Job_PlayWav(db::Connection& conn, const JobRow& job, const JobSettings&) {
    // Only bet, win and inplay map to a sound setting. Any other name, or an empty setting, plays
    // nothing, but the job still closes as OK.
    const char* key = job.parameters == "bet" ? "wav_bet" : job.parameters == "win" ? "wav_win" : job.parameters == "inplay" ? "wav_inplay" : nullptr;
    if (key) {
        std::string file = db::fun_GetCfgStr(conn, key).value_or("");
        if (!file.empty()) PlayWav(file);
    }
    closeJob(conn, job.id, true, "OK");
}

void Job_record_cleaning_1(db::Connection& conn, const JobRow& job, const JobSettings& s) {
    const std::string now = nowLocal(s);
    // Races older than races_hours_of_storage hours (default 60) are first marked CLOSED when
    // GetMarket is 0. They are then deleted when CLOSED and free of live trades, a trade being
    // live when it is not deleted and not in status 'S'.
    const int64_t hours = db::fun_GetCfgInt(conn, "races_hours_of_storage").value_or(60);
    {
        db::Transaction tx(conn);
        conn.execute(
            "update tbl_Races set MarketStatus='CLOSED' where datediff('hour', datetime(Data,'localtime'), ?) > ? "
            "and coalesce(GetMarket,0)=0",
            now, hours);
        conn.execute(
            "delete from tbl_Races where datediff('hour', datetime(Data,'localtime'), ?) > ? and MarketStatus='CLOSED' "
            "and not exists (select 1 from tbl_Trades t where t.ID_Race=tbl_Races.ID and coalesce(t.Deleted,0)=0 "
            "and coalesce(t.Status,'')<>'S')",
            now, hours);
        // Rows pointing at deleted races go next, though tbl_Races_Strategies rows with trades are
        // kept. Then horses go that have no red flag, no notes and no reference from any race row
        // or old trade.
        conn.exec(
            "delete from tbl_Races_Horses where ID_Race not in (select ID from tbl_Races);"
            "delete from tbl_Races_Horses_Strategies where ID_Race not in (select ID from tbl_Races);"
            "delete from tbl_Races_Strategies where ID_Race not in (select ID from tbl_Races) and coalesce(TotTrades,0)=0;"
            "delete from tbl_Horses where coalesce(RedFlag,0)=0 and coalesce(HorseNotes,'')='' "
            "and ID not in (select ID_Horse from tbl_Races_Horses) "
            "and ID not in (select ID_Horse from tbl_Trades_old where ID_Horse is not null);");
        // The cleanup commits on its own, so the size check below runs in a second transaction and
        // cannot undo it.
        tx.commit();
    }
    // The largest file of the database, in MB.
    double mb = static_cast<double>(conn.queryInt("select page_count * page_size from pragma_page_count(), pragma_page_size()").value_or(0)) /
                (1024.0 * 1024.0);
    double alert = db::fun_GetCfgDbl(conn, "alert_db_size").value_or(9000);
    db::Transaction tx(conn);
    // Above the limit, every run sets sy_db and adds another message. Below it, sy_db is rewritten
    // only when it is not already 0.
    if (mb > alert) {
        setCfgNum(conn, "sy_db", 1);
        conn.execute("insert into tbl_SysMessages (Text, Priority) values (?, 1)",
                     std::string("The database has reached a critical size.<br>Use the shrink function to compact it."));
    } else {
        conn.exec("update tbl_SysCfg set ValueNum=0 where Codice='sy_db' and coalesce(ValueNum,0)<>0");
    }
    closeJob(conn, job.id, true, "OK");
    tx.commit();
}

void Job_record_cleaning_2(db::Connection& conn, const JobRow& job, const JobSettings& s) {
    const std::string now = nowLocal(s);
    db::Transaction tx(conn);
    // Each statement deletes at most 12500 price rows: first those of closed races, then those of
    // races that no longer exist. One run removes up to 25000 rows, so a large backlog takes
    // several runs.
    conn.exec(
        "delete from tbl_BFPrices where rowid in (select p.rowid from tbl_BFPrices p join tbl_Races r on r.ID=p.ID_Race "
        "where r.MarketStatus='CLOSED' limit 12500);"
        "delete from tbl_BFPrices where rowid in (select rowid from tbl_BFPrices where ID_Race not in (select ID from tbl_Races) "
        "limit 12500);");
    // Notes older than 24 hours are cleared, while the rows themselves are kept.
    conn.execute("update tbl_Trades_old set note=null where note is not null and datediff('hour', Datestamp, ?) > 24", now);
    conn.execute("update tbl_Bets_old set note=null where note is not null and datediff('hour', Data, ?) > 24", now);
    closeJob(conn, job.id, true, "OK");
    tx.commit();
}

void Job_record_cleaning_3(db::Connection& conn, const JobRow& job, const JobSettings& s) {
    const auto tp = s.clock->now();
    const std::string now = nowLocal(s);
    // Hour boundaries are written in nowLocal's format; at 14:20 the current hour starts at
    // 14:00:00.000 and the previous one at 13:00:00.000. Datestamp is compared with them as text,
    // so it must use the same format.
    const std::string hourStart = localText(tp, "%Y-%m-%d %H:00:00.000");
    const std::string previousHourStart = localText(tp - std::chrono::hours(1), "%Y-%m-%d %H:00:00.000");
    db::Transaction tx(conn);
    // Only the first run in an hour stores a count. That count covers the completed, non-SKIP
    // placeOrders and replaceOrders jobs of the previous hour.
    if (!conn.queryInt("select 1 from tbl_SysTranCt where Datestamp >= ?", hourStart)) {
        int64_t ct = conn.queryInt(
                             "select count(*) from tbl_SysRetrieve2 where process in ('placeOrders','replaceOrders') "
                             "and completed=1 and coalesce(result_txt,'')<>'SKIP' and Datestamp >= ? and Datestamp < ?",
                             previousHourStart, hourStart)
                         .value_or(0);
        conn.execute("insert into tbl_SysTranCt (Datestamp, Ct) values (?, ?)", now, ct);
    }
    // Successful jobs are deleted after 3 hours and any job after 24, while the hourly counts are
    // kept for 23 hours.
    conn.execute("delete from tbl_SysRetrieve2 where (datediff('hour', Datestamp, ?) > 3 and result=1) or "
                 "datediff('hour', Datestamp, ?) > 24",
                 now, now);
    conn.execute("delete from tbl_SysTranCt where datediff('hour', Datestamp, ?) > 23", now);
    // The current hour's count also includes jobs that are still open.
    int64_t transactions = conn.queryInt(
                                   "select count(*) from tbl_SysRetrieve2 where process in ('placeOrders','replaceOrders') "
                                   "and coalesce(result_txt,'')<>'SKIP' and Datestamp >= ?",
                                   hourStart)
                               .value_or(0);
    setCfgNum(conn, "transactions", static_cast<double>(transactions));
    closeJob(conn, job.id, true, "OK");
    tx.commit();
}

void Job_record_cleaning_4(db::Connection& conn, const JobRow& job, const JobSettings& s) {
    const std::string now = nowLocal(s);
    db::Transaction tx(conn);
    // Deletes at most 5000 successful jobs older than five minutes per run. placeOrders,
    // replaceOrders and cancelOrders are spared; the first two are the jobs that record_cleaning_3
    // counts.
    conn.execute(
        "delete from tbl_SysRetrieve2 where ID in (select ID from tbl_SysRetrieve2 where result=1 "
        "and datediff('minute', Datestamp, ?) > 5 and process not in ('placeOrders','replaceOrders','cancelOrders') limit 5000)",
        now);
    closeJob(conn, job.id, true, "OK");
    tx.commit();
}

const std::vector<std::pair<std::string, JobHandler>>& SessionJobHandlers() {
    // Built once on first use, with each process name mapped to one handler.
    static const std::vector<std::pair<std::string, JobHandler>> handlers = {
        {"getAccountFunds", Job_getAccountFunds},
        {"getAccountDetails", Job_getAccountDetails},
        {"listCurrencyRates", Job_listCurrencyRates},
        {"KeepAlive", Job_KeepAlive},
        {"LogOut", Job_LogOut},
        {"getTimeFormSilk", Job_getTimeFormSilk},
        {"getChart", Job_getChart},
        {"ping", Job_ping},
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

}  // namespace tarvolen::core::exchange
