#pragma once
// The chart-and-notes panel's side of the runner chart: the request row of
// tbl_SysChart (one row, ID 1), the answer the panel shows and acknowledges, the
// runner's name and pedigree as the panel prints them, and saving the runner's
// notes. The clock procedure queues the download for a pending request and the
// download job stores the image as Base64 text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

// The market id as the request keeps it: the exchange id without its "1." prefix.
std::string ChartMarketId(std::string_view exchangeMarketId);

// Writes the request for a runner (pending and due at once: to_print 0, last_update 2001-01-01).
// Returns the runner's chart key (selection id followed by the request's market id), by which the
// panel tells a new runner from the same one.
std::string RequestChart(db::Connection& db, std::string_view exchangeMarketId, std::string_view selectionId);
// Withdraws the request: no chart is fetched until the next request.
void StopChart(db::Connection& db);

// What the panel does with the stored answer at a refresh.
struct ChartAnswer {
    enum class Kind {
        None,         // nothing stored since the last request or acknowledgement
        OtherRunner,  // an answer, but not for the runner shown: left for its own runner
        Image,        // the image bytes, acknowledged
        Undecodable,  // an answer for the runner that is no Base64 text, acknowledged: show a placeholder
    };
    Kind kind = Kind::None;
    std::vector<uint8_t> bytes;
};

// Reads the answer for the runner shown (its selection id) and acknowledges it when it is for that
// runner. An undecodable answer is logged once per stored answer.
class ChartAnswerReader {
  public:
    ChartAnswer take(db::Connection& db, std::string_view currentSelectionId);

  private:
    std::optional<int64_t> loggedAnswer_;  // last_com of the last undecodable answer logged
};

// The runner's name as the panel prints it: the grid's Runner value up to its first "|".
std::string ChartRunnerName(std::string_view runnerCell);
// The pedigree as the panel prints it: " )" and " (" closed up, empty parts "() - () [()]" removed.
std::string ChartPedigree(std::string_view pedigree);

// Saves the runner's notes on its tbl_Horses row and on its row of every market, in one transaction.
// False when the runner has no tbl_Horses row (nothing written).
bool SaveRunnerNote(db::Connection& db, int64_t horseId, std::string_view note);

}  // namespace tarvolen::core::mainwindow
