/*
 * Moves the horse notes between tbl_Horses and the file's marked-up text. Export builds the whole
 * text first, encodes it and writes it in one binary write, so the CR LF line ends go out as
 * built. Import reads the bytes and drops a UTF-8 byte order mark, or converts text that is not
 * valid UTF-8 from Windows-1252. It then parses every entry with readEntries before touching the
 * database, and applies all entries in one transaction. Because one bad entry makes readEntries
 * return only an error, no entry is applied in that case.
 */
#include "core/mainwindow/horse_notes_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/db/connection.h"
#include "core/mainwindow/flags.h"
#include "core/strategy/encoding.h"

namespace tarvolen::core::mainwindow {

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Turns &lt;, &gt; and &amp; back into their characters in one left-to-right pass, so "&amp;lt;"
// gives "&lt;" and not "<"; any other "&" is kept as written. The index skips the rest of the
// entity: 3 more characters for "&lt;" and "&gt;", 4 for "&amp;".
std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            const std::string_view rest = text.substr(i);
            if (rest.starts_with("&lt;")) {
                out += '<';
                i += 3;
                continue;
            }
            if (rest.starts_with("&gt;")) {
                out += '>';
                i += 3;
                continue;
            }
            if (rest.starts_with("&amp;")) {
                out += '&';
                i += 4;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The text between the first `<tag>` of the entry and the next `</tag>` (the rest of the entry
// without it); nullopt without the opening tag.
std::optional<std::string_view> clip(std::string_view entry, std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const size_t from = entry.find(open);
    if (from == std::string_view::npos) return std::nullopt;
    const std::string_view rest = entry.substr(from + open.size());
    // Without a closing tag, rest.find gives npos and the whole rest of the entry is returned.
    return rest.substr(0, rest.find(close));
}

// At most 18 digits, so std::stoll on a year cannot overflow: every 18-digit number is below 2^63.
// An empty string is refused, and so is a selection id longer than 18 digits.
bool allDigits(std::string_view s) {
    if (s.empty() || s.size() > 18) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// One parsed runner. Year stays empty when its tag is absent or blank; notes stay empty only when
// the tag is absent; flag is 0 when absent or blank.
struct Entry {
    std::string selectionId;
    std::string name;
    std::optional<int64_t> year;
    std::optional<std::string> notes;
    int flag = 0;
};

// Every entry of the text, or the reason the text is refused.
std::vector<Entry> readEntries(std::string_view text, std::string& error) {
    std::vector<Entry> entries;
    size_t from = 0;
    int number = 0;
    // The text is cut at each "</horse>". A piece without "<horse>", such as the trailing
    // "</horses>", is skipped. Each entry starts at its first "<horse>", so any text before it,
    // including the "<horses>" head, is ignored.
    while (from < text.size()) {
        const size_t end = text.find("</horse>", from);
        const std::string_view piece = text.substr(from, end == std::string_view::npos ? end : end - from);
        // end + 8 steps past the eight characters of "</horse>"; with no closing tag left, the
        // last piece runs to the end of the text and is still read.
        from = end == std::string_view::npos ? text.size() : end + 8;
        if (piece.find("<horse>") == std::string_view::npos) continue;
        const std::string_view entry = piece.substr(piece.find("<horse>"));
        // Only pieces that hold an entry are counted, so an error names the entry's place among
        // the entries, counted from 1.
        ++number;
        // Sets the error and returns an empty list, so entries already read are dropped as well
        // and the caller applies none.
        auto bad = [&](const std::string& what) {
            error = std::string(kHorseNotesInvalid) + " Runner " + std::to_string(number) + ": " + what + ".";
            return std::vector<Entry>{};
        };
        Entry e;
        const auto id = clip(entry, "selectionid");
        // The id must be all digits once trimmed; it is kept as text.
        if (!id || !allDigits(trim(*id))) return bad("no selection id");
        e.selectionId = std::string(trim(*id));
        const auto name = clip(entry, "name");
        // A name tag that is present but empty is accepted.
        if (!name) return bad("no name");
        e.name = unescape(*name);
        if (const auto year = clip(entry, "year"); year && !trim(*year).empty()) {
            if (!allDigits(trim(*year))) return bad("the year is not a number");
            e.year = std::stoll(std::string(trim(*year)));
        }
        if (const auto notes = clip(entry, "notes")) e.notes = unescape(*notes);
        // A blank flag leaves 0; any other value than 0, 1 or 2 refuses the whole text.
        if (const auto flag = clip(entry, "flag"); flag && !trim(*flag).empty()) {
            const std::string_view f = trim(*flag);
            if (f != "0" && f != "1" && f != "2") return bad("the flag is not 0, 1 or 2");
            e.flag = f[0] - '0';
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// Walks the text one decoded character at a time; the first invalid sequence fails the whole text,
// and an empty text passes.
bool validUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const Utf8Char c = DecodeUtf8(text, i);
        if (!c.valid) return false;
        i += c.length;
    }
    return true;
}

}  // namespace

// Lists only runners with notes or a non-zero flag, in ID order. A missing birth year is written
// as 2000 and a missing flag as 0, so every entry carries all five tags. Names and notes are
// escaped; the id and numbers are written as they are.
std::string HorseNotesText(db::Connection& db) {
    std::string out = "<horses>";
    out += kCrLf;
    auto st = db.prepare(
        "SELECT SelectionID, ifnull(Nome, ''), ifnull(BirthYear, 2000), ifnull(HorseNotes, ''), "
        "ifnull(RedFlag, 0) FROM tbl_Horses WHERE ifnull(HorseNotes, '') <> '' OR ifnull(RedFlag, 0) <> 0 "
        "ORDER BY ID");
    while (st.step()) {
        out += "<horse>";
        out += kCrLf;
        out += "<selectionid>" + st.getText(0) + "</selectionid>";
        out += kCrLf;
        out += "<name>" + escapeMarkup(st.getText(1)) + "</name>";
        out += kCrLf;
        out += "<year>" + std::to_string(st.getInt64(2)) + "</year>";
        out += kCrLf;
        out += "<notes>" + escapeMarkup(st.getText(3)) + "</notes>";
        out += kCrLf;
        out += "<flag>" + std::to_string(st.getInt64(4)) + "</flag>";
        out += kCrLf;
        out += "</horse>";
        out += kCrLf;
    }
    out += "</horses>";
    out += kCrLf;
    return out;
}

// For example "notes" becomes "notes.xml" and "a.XML" is kept. ".xml", only four characters long,
// becomes ".xml.xml".
std::string HorseNotesFileName(std::string_view path) {
    std::string p(trim(path));
    if (p.size() < 5 || toLower(std::string_view(p).substr(p.size() - 4)) != ".xml") p += ".xml";
    return p;
}

// Takes the date's first ten characters; a shorter string is taken whole.
std::string DefaultHorseNotesFileName(std::string_view localDate) {
    return "Horses_" + std::string(localDate.substr(0, 10)) + ".xml";
}

// The text is read and encoded before the old file is removed, so a database error leaves the old
// file in place. A failed removal is ignored, since the truncating open replaces the content
// anyway.
void ExportHorseNotes(db::Connection& db, const std::filesystem::path& file) {
    const std::string bytes = strategy::EncodeStrategyFile(HorseNotesText(db));
    std::error_code ec;
    std::filesystem::remove(file, ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + file.string() + ": " + std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // close() flushes the stream and sets failbit when that fails, which is caught here.
    if (!out) throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
}

HorseNotesImport ImportHorseNotesText(db::Connection& db, std::string_view text) {
    HorseNotesImport r;
    // The "<horses>" head is required; without it the text is refused before any parsing.
    if (text.find("<horses>") == std::string_view::npos) {
        r.message = kHorseNotesInvalid;
        return r;
    }
    std::string error;
    const std::vector<Entry> entries = readEntries(text, error);
    if (!error.empty()) {
        r.message = error;
        return r;
    }
    // Every insert, update and the flag recomputation run inside this one transaction, committed
    // only after all entries.
    db::Transaction tx(db);
    for (const Entry& e : entries) {
        // A known selection id is updated in place. An unknown one is first inserted with its
        // name, and its new row id is used for the updates below.
        auto id = db.queryInt("SELECT ID FROM tbl_Horses WHERE SelectionID = ?", e.selectionId);
        if (!id) {
            db.execute("INSERT INTO tbl_Horses (SelectionID, Nome) VALUES (?, ?)", e.selectionId, e.name);
            id = db.lastInsertRowId();
            ++r.added;
        }
        // Every field is written for new and known runners alike. An entry without a year or notes
        // passes an empty optional for them.
        db.execute("UPDATE tbl_Horses SET Nome = ?, BirthYear = ?, HorseNotes = ?, RedFlag = ? WHERE ID = ?",
                   e.name, e.year, e.notes, e.flag, *id);
        // The flag and notes are copied onto every tbl_Races_Horses row of this runner.
        db.execute("UPDATE tbl_Races_Horses SET redflag = ?, RunnerNotes = ? WHERE ID_Horse = ?", e.flag,
                   e.notes, *id);
        ++r.updated;
    }
    // Runs once, after all entries are written, so it sees every imported flag.
    sp_Flags(db, 0);
    tx.commit();
    r.ok = true;
    r.message = kHorseNotesImported;
    return r;
}

HorseNotesImport ImportHorseNotes(db::Connection& db, const std::filesystem::path& file) {
    std::error_code ec;
    // A missing path, or one that is not a regular file such as a folder, gets the message rather
    // than an exception.
    if (!std::filesystem::is_regular_file(file, ec)) {
        HorseNotesImport r;
        r.message = "File not found :\r\n" + file.string();
        return r;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A read error throws with the system's reason; reaching the end of the file alone is not an
    // error.
    if (!in && !in.eof())
        throw std::runtime_error("cannot read " + file.string() + ": " + std::strerror(errno));
    std::string text = bytes.str();
    // Text with a UTF-8 byte order mark is taken as UTF-8 and is not checked; other text that does
    // not decode as UTF-8 is converted.
    if (std::string_view(text).starts_with(kBom))
        text.erase(0, kBom.size());
    else if (!validUtf8(text))
        text = strategy::Cp1252ToUtf8(text);
    return ImportHorseNotesText(db, text);
}

}  // namespace tarvolen::core::mainwindow
