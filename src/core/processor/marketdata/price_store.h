#pragma once
// The price store's memory: each market's runner values and price ladder as
// the book parser last wrote them, so that an answer is compared with memory
// instead of read back, and only what changed is written (internal to the
// market-data parsers).
//
// Memory is trusted only while the database says nothing else wrote the
// market since: every market carries a stamp row (tbl_PriceStoreStamps) with
// this store's random owner and a sequence number raised at every answer. Any
// other write of the rows kept here (another job, a reset, the record
// cleaning, the user's SQL, another process) deletes the stamp through the
// schema's triggers, and a market whose stamp is not the one this store left
// is read again. The ladder's rows live in tbl_BFPricesLadder, which only this
// store writes (without a trigger per row); everyone else reads and writes
// them through the view tbl_BFPrices, whose writes remove the stamp. A compaction may renumber the ladder's
// row ids: a changed schema version empties the memory.

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::processor {

namespace marketdata_detail {

// Ladder prices compared in hundredths (exchange prices have at most two decimals).
inline int64_t priceKey(double price) {
    return std::llround(price * 100);
}

struct LadderValues {
    std::optional<double> back, lay, total;
};

// One stored row of the ladder (tbl_BFPricesLadder): the price in hundredths, its amounts, row id
// and the price exactly as stored.
struct StoredPrice {
    int64_t key = 0;
    LadderValues row;
    int64_t rowid = 0;
    double price = 0;
};

// One tbl_Races_Horses row with the columns the book parser writes.
struct StoredRunner {
    int64_t rowId = 0;  // tbl_Races_Horses.ID
    int64_t horseId = 0;
    std::optional<std::string> selectionId;  // nullopt: the runner has no tbl_Horses row
    std::optional<std::string> status, raceDateTime;
    std::optional<double> levels[20];  // B1 price, B1 amount, ... B5 amount, L1 price, ... L5 amount
    std::optional<double> quotaBF, reductionFactor, minPre, maxPre, minInPlay, maxInPlay;
    std::optional<int64_t> totalMatched, totalMatchedInPlay;
    bool inPlayDatestamp = false;
    int64_t snapshotsAbsent = 0;      // bit n: the n-th snapshot column (QuotaBF180 first) is NULL
    std::vector<StoredPrice> ladder;  // by key; rows of one key in stored price order
};

struct StoredMarket {
    int64_t raceId = 0;
    int64_t seq = 0;  // the stamp this store left on the market
    uint64_t lastUse = 0;
    bool dirty = false;                 // written in the answer being stored
    std::vector<StoredRunner> runners;  // in ID order
};

}  // namespace marketdata_detail

class PriceStore final {
  public:
    PriceStore();
    PriceStore(const PriceStore&) = delete;
    PriceStore& operator=(const PriceStore&) = delete;

    // The store of the database `db` is open on (one per database file in the process).
    static PriceStore& of(db::Connection& db);

    int64_t owner() const noexcept { return owner_; }
    // Markets held in memory (for tests and the benchmark).
    size_t marketsHeld() const;

    // One answer's use of the store, inside the answer's writing transaction:
    // holds the store until the answer is committed or dropped. Markets touched
    // by an answer that does not commit are forgotten.
    class Session final {
      public:
        Session(PriceStore& store, db::Connection& db);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        // The market's state. `owner` and `seq` are the market's stamp as read
        // in this transaction (nullopt when it has none); unless they are the
        // ones this store left, the market is read from the database.
        marketdata_detail::StoredMarket& market(int64_t raceId, std::optional<int64_t> owner,
                                                std::optional<int64_t> seq);

        // While an Exempt lives, the store's writes leave the stamps alone.
        class Exempt final {
          public:
            explicit Exempt(Session& s);
            ~Exempt();
            Exempt(const Exempt&) = delete;
            Exempt& operator=(const Exempt&) = delete;

          private:
            Session& s_;
        };

        // Before the commit: raises the stamp of every market written (so that a
        // caller's rollback of this transaction shows); a market whose stamp went
        // meanwhile (written by someone else inside this very transaction) is
        // forgotten after the commit. A market only read keeps its stamp: what
        // anyone else wrote to it has removed the stamp already.
        void seal();
        // After the commit: what was written stays in memory.
        void committed() noexcept { committed_ = true; }

      private:
        PriceStore& store_;
        db::Connection& db_;
        std::unique_lock<std::mutex> lock_;
        std::vector<int64_t> touched_;
        std::vector<int64_t> lost_;
        bool committed_ = false;
    };

  private:
    void clear();

    int64_t owner_;
    mutable std::mutex mutex_;
    std::unordered_map<int64_t, std::unique_ptr<marketdata_detail::StoredMarket>> markets_;
    std::optional<int64_t> schemaVersion_;
    int64_t nextSeq_ = 1;
    uint64_t uses_ = 0;
};

}  // namespace tarvolen::core::processor
