#pragma once
// A disk that fills on demand, for the tests of writes that fail: the writes it spoils fail as on a
// full disk (SQLITE_FULL), through triggers that ask it. Attached to a connection, it answers that
// connection's statements; a connection it is not attached to cannot write through its triggers
// (drop them first: mended).

#include <sqlite3.h>

#include <atomic>
#include <string>

#include "core/db/connection.h"

namespace tarvolen::test {

struct SpoiledDisk {
    // How many of the next such writes fail; -1, every one until it is set back to 0.
    std::atomic<int> notes{0};     // a trade's note (every answer of an order writes one)
    std::atomic<int> closings{0};  // a job row's closing

    void attach(core::db::Connection& c) {
        sqlite3_create_function(c.handle(), "zz_spoil", 1, SQLITE_UTF8, this, &spoil, nullptr, nullptr);
    }
    // The triggers that ask it, in the database of `c`.
    void spoilable(core::db::Connection& c) {
        c.exec(R"sql(
            CREATE TRIGGER zz_full_notes BEFORE UPDATE OF note ON tbl_Trades WHEN zz_spoil('note')
            BEGIN SELECT 1; END;
            CREATE TRIGGER zz_full_closings BEFORE UPDATE OF completed ON tbl_SysRetrieve2
            WHEN NEW.completed = 1 AND zz_spoil('closing') BEGIN SELECT 1; END;
        )sql");
    }
    // The disk as it was: no write fails, and the triggers are gone.
    void mended(core::db::Connection& c) {
        notes = 0;
        closings = 0;
        c.exec("DROP TRIGGER zz_full_notes; DROP TRIGGER zz_full_closings;");
    }

  private:
    static bool take(std::atomic<int>& n) {
        int left = n.load();
        while (left > 0 && !n.compare_exchange_weak(left, left - 1)) {
        }
        return left != 0;
    }
    static void spoil(sqlite3_context* ctx, int, sqlite3_value** argv) {
        auto* disk = static_cast<SpoiledDisk*>(sqlite3_user_data(ctx));
        const std::string what = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        if (take(what == "note" ? disk->notes : disk->closings)) {
            sqlite3_result_error(ctx, "database or disk is full", -1);
            sqlite3_result_error_code(ctx, SQLITE_FULL);
            return;
        }
        sqlite3_result_int(ctx, 0);
    }
};

}  // namespace tarvolen::test
