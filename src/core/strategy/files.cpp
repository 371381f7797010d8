/*
 * Reads strategy texts from files or from built-in resources, names and writes strategy files, and
 * checks texts offered for import. LoadTextSource sends "r::" paths to resourceText, which serves
 * the new-strategy template or a schema that buildSchema builds once. Other paths are read as raw
 * bytes and decoded. The dialogs' start folder is one process-wide path behind a mutex.
 * WriteStrategyFile encodes the trimmed document, writes it to a temporary file beside the target
 * and renames that over the target.
 */
#include "core/strategy/files.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/base/text.h"
#include "core/strategy/catalogue.h"
#include "core/strategy/document.h"
#include "core/strategy/encoding.h"

namespace tarvolen::core::strategy {
namespace fs = std::filesystem;
namespace {

// A path starting with these three characters names a built-in resource rather than a file, and
// the rest of the path is the resource name.
constexpr std::string_view kResourcePrefix = "r::";

// The document's schema: documents the attribute names; nothing reads it.
std::string buildSchema() {
    // The prologue declares windows-1252, the encoding strategy files are written in, and every
    // line of the schema ends in CR LF.
    std::string s =
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n"
        "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:tarvolen\"\r\n"
        "           xmlns=\"urn:tarvolen\" elementFormDefault=\"qualified\">\r\n"
        "  <xs:element name=\"strategy\">\r\n    <xs:complexType>\r\n      <xs:sequence>\r\n"
        "        <xs:element name=\"bet\" minOccurs=\"0\" maxOccurs=\"unbounded\">\r\n"
        "          <xs:complexType>\r\n";
    // Appends one attribute declaration at the given indent. event_time_timezone alone gets an
    // inline integer type bounded from -12 to 14. Every other attribute is xs:string, with
    // use="required" only when asked for.
    auto attribute = [&](std::string_view indent, std::string_view name, bool required) {
        s.append(indent).append("<xs:attribute name=\"").append(name).append("\"");
        if (name == "event_time_timezone") {
            s.append(">\r\n").append(indent).append("  <xs:simpleType><xs:restriction base=\"xs:integer\">");
            s.append("<xs:minInclusive value=\"-12\"/><xs:maxInclusive value=\"14\"/>");
            s.append("</xs:restriction></xs:simpleType>\r\n").append(indent).append("</xs:attribute>\r\n");
            return;
        }
        s.append(" type=\"xs:string\"").append(required ? " use=\"required\"" : "").append("/>\r\n");
    };
    // Bet attributes go inside the bet element. order_type is left out here, and check_mode is
    // declared after the catalogue's list.
    for (const auto& a : BetAttributes()) {
        if (a.name != "order_type") attribute("            ", a.name, false);
    }
    attribute("            ", "check_mode", false);
    s.append("          </xs:complexType>\r\n        </xs:element>\r\n      </xs:sequence>\r\n");
    // Strategy attributes are declared on the strategy element after its sequence. groupnm is left
    // out, and only name and guiversion are required.
    for (const auto& a : StrategyAttributes()) {
        if (a.name != "groupnm") attribute("      ", a.name, a.name == "name" || a.name == "guiversion");
    }
    // These optional string attributes of the strategy element follow the catalogue's, in this
    // fixed order.
    for (std::string_view unused :
         {"write_input_oncreate", "stakes_offset", "max_selection_trades", "max_selection_open_trades",
          "entry_offset_min_price", "entry_offset_max_price", "entry_offset_min_size",
          "entry_offset_max_size", "market_checkbox", "manual_extra01", "bet_size_is_liability",
          "price_direct_save", "price_direct_save_right_click"}) {
        attribute("      ", unused, false);
    }
    s.append("    </xs:complexType>\r\n  </xs:element>\r\n</xs:schema>\r\n");
    return s;
}

std::string resourceText(std::string_view name) {
    if (name == "STRATNEW") return StrategyTemplate();
    if (name == "XSD") {
        // Built on first use and then kept. A function-local static is initialised only once, even
        // with concurrent callers.
        static const std::string schema = buildSchema();
        return schema;
    }
    return {};
}

// Both the mutex and the path are function-local statics, so each exists before its first use.
// Every access to the path goes through this lock.
std::mutex& pathMutex() {
    static std::mutex m;
    return m;
}
fs::path& currentPath() {
    static fs::path p;
    return p;
}

// A version's parts as digit strings without leading zeros; false when it is no version.
bool versionParts(std::string_view v, std::string& major, std::string& minor) {
    // Example: "03.10" gives "3" and "10", and "3" gives minor "0". "3.", ".5", "3.1.2" and "v3"
    // fail because a part is empty or holds a non-digit.
    const size_t dot = v.find('.');
    std::string_view a = v.substr(0, dot);
    std::string_view b = dot == std::string_view::npos ? std::string_view("0") : v.substr(dot + 1);
    auto digitsOnly = [](std::string_view s) {
        if (s.empty()) return false;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
        }
        return true;
    };
    if (!digitsOnly(a) || !digitsOnly(b)) return false;
    // Leading zeros are dropped but one digit always stays, so "000" becomes "0"; compareNumbers
    // depends on this.
    auto strip = [](std::string_view s) {
        while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
        return std::string(s);
    };
    major = strip(a);
    minor = strip(b);
    return true;
}

// Compares digit strings of any length without converting them, so nothing can overflow. A longer
// string is the larger number, and strings of equal length compare character by character: "10"
// against "9" gives 1 by length.
int compareNumbers(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

}  // namespace

std::string LoadTextSource(std::string_view path) {
    try {
        // Resource names are checked before any file test, so a path with this prefix never
        // reaches the file system.
        if (path.starts_with(kResourcePrefix)) return resourceText(path.substr(kResourcePrefix.size()));
        const fs::path file{std::string(path)};
        std::error_code ec;
        // The empty path, a folder or a missing path gives the empty text; passing ec keeps the
        // test from throwing.
        if (path.empty() || !fs::is_regular_file(file, ec)) return {};
        std::ifstream in(file, std::ios::binary);
        if (!in) return {};
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // Read in binary so that no newline translation touches the bytes before
        // DecodeStrategyFile chooses the encoding by the byte-order mark.
        if (in.bad()) return {};
        return DecodeStrategyFile(bytes.str());
    } catch (...) {
        return {};
    }
}

fs::path StrategiesFolder(const fs::path& programFolder) {
    return programFolder / "strategies";
}

fs::path DeliveredStrategiesFolder(const fs::path& programFolder) {
    return StrategiesFolder(programFolder) / "Tarvolen Strategies";
}

// Returns a copy taken under the lock, so the caller never holds a reference that another thread
// may be replacing.
fs::path StrategyFilePath() {
    std::lock_guard lock(pathMutex());
    return currentPath();
}

void SetStrategyFilePath(fs::path path) {
    std::lock_guard lock(pathMutex());
    currentPath() = std::move(path);
}

std::string ExportFileName(std::string_view strategyName) {
    std::string name;
    name.reserve(strategyName.size() + 4);
    // Works byte by byte, so bytes at 0x80 and above, such as the parts of a UTF-8 character, are
    // kept. Example: "Lay/Back: 2*" becomes "Lay-Back- 2-.xml".
    for (char c : strategyName) {
        const bool replaced = std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos ||
                              (static_cast<unsigned char>(c) < 0x20) || c == 0x7F;
        name += replaced ? '-' : c;
    }
    return name + ".xml";
}

std::optional<std::string> CopyName(std::string_view name,
                                    const std::function<bool(const std::string&)>& taken) {
    std::string candidate = std::string(name) + " copy";
    // The first candidate has no number, and numbering starts at 2. Example: with "A copy" and "A
    // copy(2)" taken, the result is "A copy(3)". The limit is tested before each numbered
    // candidate is built.
    for (int n = 2; taken(candidate); ++n) {
        if (n >= 999999) return std::nullopt;
        candidate = std::string(name) + " copy(" + std::to_string(n) + ")";
    }
    return candidate;
}

fs::path WithXmlExtension(const fs::path& chosen) {
    const std::string s = chosen.string();
    // Needs at least five characters, so at least one must come before ".xml"; a bare ".xml" gets
    // the extension again. "Plan.XML" is kept as it is, and "Plan" becomes "Plan.xml".
    bool hasXml = s.size() >= 5;
    if (hasXml) {
        const std::string tail = s.substr(s.size() - 4);
        hasXml = equalsNoCase(tail, ".xml");
    }
    return hasXml ? chosen : fs::path(s + ".xml");
}

void WriteStrategyFile(const fs::path& file, std::string_view document) {
    // Encoding comes after trimming and the added CR LF, so EncodeStrategyFile picks Windows-1252,
    // or UTF-8 with a byte-order mark, for exactly the bytes written.
    const std::string bytes = EncodeStrategyFile(std::string(TrimBlanks(document)) + "\r\n");
    static std::atomic<unsigned> counter{0};
    fs::path temp = file;
    // The process id and a process-wide counter give each temporary name its own value across
    // processes and concurrent calls. The file sits beside the target, so the rename stays in one
    // folder.
    temp += ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw std::runtime_error("Cannot create the file " + file.string() + ": " + std::strerror(errno));
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the stream. Checking it after close catches a failed write, and the
        // partial temporary file is then removed before throwing.
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            throw std::runtime_error("Cannot write the file " + file.string());
        }
    }
    std::error_code ec;
    // The target changes only at this rename, after the data is complete; before that the old file
    // stays as it was. On failure the temporary file is removed and the reason is thrown.
    fs::rename(temp, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw std::runtime_error("Cannot write the file " + file.string() + ": " + ec.message());
    }
}

// The tests run in order and the first that fails decides. The strategy test is a plain substring
// search, not a parse. A guiversion that is no version compares below a valid kTemplateVersion and
// is refused.
ImportCheck CheckImportText(std::string_view text) {
    if (text.empty()) return ImportCheck::Empty;
    if (text.find("<strategy") == std::string_view::npos) return ImportCheck::NotAStrategy;
    if (!IsSupportedVersion(GetStrategyAttr(text, "guiversion", 0))) return ImportCheck::Incompatible;
    return ImportCheck::Accepted;
}

std::string ImportCheckMessage(ImportCheck check) {
    switch (check) {
        case ImportCheck::NotAStrategy:
            return "This file does not contain a strategy.";
        case ImportCheck::Incompatible:
            return "The strategy in the file is not compatible with the current version of the program.";
        default:
            return {};
    }
}

// A side that is no version compares lowest: both invalid gives 0, and only a invalid gives -1.
// Otherwise the majors decide and the minors break ties: "3.10" against "3.9" gives 1 because "10"
// is longer than "9".
int CompareVersions(std::string_view a, std::string_view b) {
    std::string aMajor, aMinor, bMajor, bMinor;
    const bool aOk = versionParts(a, aMajor, aMinor);
    const bool bOk = versionParts(b, bMajor, bMinor);
    if (!aOk || !bOk) return aOk == bOk ? 0 : (aOk ? 1 : -1);
    if (int c = compareNumbers(aMajor, bMajor)) return c;
    return compareNumbers(aMinor, bMinor);
}

// Accepts kTemplateVersion itself as well as any newer version.
bool IsSupportedVersion(std::string_view guiversion) {
    return CompareVersions(guiversion, kTemplateVersion) >= 0;
}

}  // namespace tarvolen::core::strategy
