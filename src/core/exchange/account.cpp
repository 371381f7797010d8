/*
 * Runs the two start-up calls to the account endpoint and writes what they return into the
 * configuration table. getVendorClientID reads an id from the reply and compares it with the
 * stored `client_vendor_id`. When they differ it asks the hooks whether to reset the data, and
 * resets it before storing the new id. ReadAccountDetails reads the currency code and, in one
 * transaction, stores the code, its symbol and its minimum stake, and rewrites the grid format
 * strings. Both hand the retries to RunDirectRequest, and neither handler ever returns TryAgain,
 * so only transport failures lead to a second attempt.
 */
#include <stdexcept>
#include <utility>

#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/exchange/cipher.h"
#include "core/exchange/enciphered_texts.h"
#include "core/exchange/session.h"

// The start-up account calls that write to the database.

namespace tarvolen::core::exchange {

namespace {

namespace enc = enciphered;

// The opening of a JSON-RPC error object: a reply holding it anywhere counts as failed, even if it
// also carries a result.
constexpr std::string_view kRpcErrorOpening = R"("error":{"code":)";

bool contains(std::string_view text, std::string_view what) {
    return text.find(what) != std::string_view::npos;
}

// A reply may echo the session token: it is masked before the reply is logged.
std::string masked(std::string text, const std::string& token) {
    // A token shorter than 8 characters is not masked, so an empty token cannot match at every
    // position. The search resumes 3 characters past each hit, just after the inserted "***", so
    // the mask is never searched again; "x abcdefgh12 y" with that token becomes "x *** y".
    if (token.size() >= 8)
        for (size_t p = text.find(token); p != std::string::npos; p = text.find(token, p + 3))
            text.replace(p, token.size(), "***");
    return text;
}

void writeLog(const LogFn& log, const std::string& line) {
    // An empty LogFn drops the line instead of throwing std::bad_function_call.
    if (log) log(line);
}

}  // namespace

// Returns RunDirectRequest's 1 or 0. The headers go out in the order listed: application key
// first, then session token.
int getVendorClientID(const SessionContext& ctx, db::Connection& conn, const AccountChangeHooks& hooks) {
    DirectRequest req;
    req.method = DecipherText(enc::kMethodPost);
    req.url = ctx.accountUrl;
    req.headers = {
        {DecipherText(enc::kFixedHeader1), ctx.applicationKey},
        {DecipherText(enc::kTokenHeader), ctx.sessionToken},
    };
    req.body = DecipherText(enc::kBodyVendorClientId);
    req.label = DecipherText(enc::kLabelVendorClientId);
    // RunDirectRequest puts this before the description of each transport failure.
    req.errorPrefix = "ERROR: [getVendorClientID] ";
    // Deciphered once, before the loop, and reused by every attempt's handler.
    const std::string marker = DecipherText(enc::kErrorMarker);

    return RunDirectRequest(ctx, req, [&](const std::string& reply) {
        // A failed reply is logged with the session token masked, since the reply may echo it.
        if (reply.empty() || contains(reply, kRpcErrorOpening) || contains(reply, marker)) {
            writeLog(ctx.log, "ERROR: " + masked(reply, ctx.sessionToken));
            return ReplyVerdict::Failure;
        }
        try {
            std::optional<std::string> id = ClipAfter(reply, R"("result":")");
            // No row or a null value both give "", so a first login with nothing stored never asks
            // for a reset.
            std::string stored =
                conn.queryText("select value from tbl_SysCfg where Codice='client_vendor_id'").value_or("");
            // An empty id counts as missing: it never asks for the data reset.
            bool haveId = id && !id->empty();
            // The reset is asked for only when both ids are present and differ; for example,
            // stored "A1" and received "B2" ask, while stored "" and received "B2" just store.
            if (haveId && !stored.empty() && *id != stored) {
                // A missing askDataReset hook counts as a refusal.
                bool yes = hooks.askDataReset && hooks.askDataReset();
                if (!yes) {
                    writeLog(ctx.log,
                             "ERROR: attempt to login with different account. User exited the program.");
                    return ReplyVerdict::Failure;
                }
                writeLog(ctx.log, "Reset in progress...please wait");
                // Gives the window a chance to show the "Reset in progress" line before the reset
                // runs.
                if (ctx.processEvents) ctx.processEvents();
                // Thrown into the catch below, which logs it and ends the call as a Failure.
                if (!hooks.resetData) throw std::runtime_error("no data reset is available");
                hooks.resetData(conn);
                writeLog(ctx.log, "Reset completed");
            }
            // Reached with a reset never run, since the reset branch needs haveId.
            if (!haveId) {
                writeLog(ctx.log, DecipherText(enc::kLineVendorIdMissing));
                return ReplyVerdict::Failure;
            }
            // The new id is written only after any reset has finished.
            db::SetCfgStr(conn, "client_vendor_id", *id);
            writeLog(ctx.log, DecipherText(enc::kLineVendorIdOk));
            return ReplyVerdict::Success;
        } catch (const std::exception& e) {
            writeLog(ctx.log, std::string("ERROR: [getVendorClientID] ") + e.what());
            return ReplyVerdict::Failure;
        }
    });
}

// out.result is RunDirectRequest's 1 or 0. currencySymbol is filled only on 1.
AccountDetails ReadAccountDetails(const SessionContext& ctx, db::Connection& conn) {
    AccountDetails out;
    DirectRequest req;
    req.method = DecipherText(enc::kMethodPost);
    req.url = ctx.accountUrl;
    req.headers = {
        {DecipherText(enc::kFixedHeader1), ctx.applicationKey},
        {DecipherText(enc::kFixedHeader2), DecipherText(enc::kFixedHeader2Account)},
        {DecipherText(enc::kTokenHeader), ctx.sessionToken},
    };
    req.body = DecipherText(enc::kBodyAccountDetails);
    req.label = DecipherText(enc::kLabelAccountDetails);
    const std::string marker = DecipherText(enc::kErrorMarker);

    out.result = RunDirectRequest(ctx, req, [&](const std::string& reply) {
        // The reply must at least name the currencyCode key before it is parsed.
        if (!contains(reply, "currencyCode") || contains(reply, kRpcErrorOpening) ||
            contains(reply, marker)) {
            writeLog(ctx.log, "ERROR: " + masked(reply, ctx.sessionToken));
            return ReplyVerdict::Failure;
        }
        std::optional<std::string> code = ClipAfter(reply, R"("currencyCode":")");
        if (!code || code->empty()) {
            writeLog(ctx.log,
                     "ERROR: the account details carry no currency code: " + masked(reply, ctx.sessionToken));
            return ReplyVerdict::Failure;
        }
        try {
            // The transaction is committed only after every write below has succeeded.
            db::Transaction tx(conn);
            db::SetCfgStr(conn, "user_currency", *code);
            // A cached statement: the reset after the step lets the next call bind and step it
            // again.
            auto& st = conn.cached("select symbol, minimumStake from tbl_Currencies where Code=?");
            st.bindAll(*code);
            std::optional<std::string> symbol;
            std::optional<double> minimumStake;
            // With no row, both values stay empty and the unknown-currency branch below is taken.
            if (st.step()) {
                symbol = st.getOptText(0);
                minimumStake = st.getOptDouble(1);
            }
            st.reset();
            if (!symbol || symbol->empty()) {
                // An unknown currency: its code stands for its symbol, the minimum stake stays.
                writeLog(ctx.log, "WARNING: the account currency " + *code +
                                      " is not in tbl_Currencies: its code is used as its symbol and the "
                                      "minimum stake is kept");
                symbol = *code;
            } else if (minimumStake) {
                db::SetCfgNum(conn, "min_currency_stake", *minimumStake);
            }
            db::SetCfgStr(conn, "user_currency_symbol", *symbol);
            // Each format string is rebuilt from its default, so repeated runs do not pile up
            // replacements; a default "€ 0.00" with symbol "£" becomes "£ 0.00".
            conn.execute("update tbl_SysGridFields set sFmtString=replace(sFmtString_default,'€',?)",
                         *symbol);
            tx.commit();
            out.currencySymbol = *symbol;
        } catch (const std::exception& e) {
            writeLog(ctx.log, std::string("ERROR: ") + e.what());
            return ReplyVerdict::Failure;
        }
        writeLog(ctx.log, DecipherText(enc::kLineAccountDetailsOk));
        return ReplyVerdict::Success;
    });
    // On failure the caller gets an empty symbol, whatever an attempt set.
    if (out.result != 1) out.currencySymbol.clear();
    return out;
}

}  // namespace tarvolen::core::exchange
