#include "core/service/messages.h"

#include "core/db/connection.h"

namespace tarvolen::core::service {

void InsertEngineMessage(db::Connection& db, std::string_view text) {
    db.execute("INSERT INTO tbl_SysMessages (Text, Priority) VALUES (?, 1)", text);
}

std::vector<EngineMessage> LatestEngineMessages(db::Connection& db, int limit) {
    std::vector<EngineMessage> out;
    auto& st = db.cached("SELECT ID, Datestamp, Text FROM tbl_SysMessages ORDER BY ID DESC LIMIT ?");
    st.bind(1, limit);
    while (st.step()) out.push_back({st.getInt64(0), st.getText(1), st.getText(2)});
    st.reset();
    return out;
}

void ClearEngineMessages(db::Connection& db) {
    db.exec("delete from tbl_sysmessages");
}

}  // namespace tarvolen::core::service
