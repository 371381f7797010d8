#include "core/gui/csv_writer.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "core/base/text.h"
#include "core/strategy/encoding.h"

namespace tarvolen::core::gui {

CsvDialect CsvDialectFor(std::string_view decimalSeparator) {
    if (decimalSeparator == ".") return {',', '.'};
    return {';', ','};
}

namespace {

// "12", "-5.00", "-5,00": a number written as text, which a spreadsheet reads as a number.
bool plainNumber(std::string_view v) {
    size_t i = v.starts_with('-') ? 1 : 0;
    const size_t digits = i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
    if (i == digits) return false;
    if (i < v.size() && (v[i] == '.' || v[i] == ',')) {
        const size_t decimals = ++i;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
        if (i == decimals) return false;
    }
    return i == v.size();
}

// Blanks and double quotes a spreadsheet drops from the start of a field before it looks at
// what the field holds (a line break is written as a blank).
bool dropped(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"';
}

// A text a spreadsheet would take for a formula (or for the start of one): one that begins
// with =, +, - or @ once leading blanks and quotes are gone ("\"=3+3\"", " =1"), or that
// begins with a tab or a carriage return. A number written as text ("-5.00", " -5,00") is none.
bool runnable(std::string_view v) {
    if (v.empty()) return false;
    std::string_view rest = v;
    while (!rest.empty() && dropped(rest.front())) rest.remove_prefix(1);
    std::string_view number = rest;
    while (!number.empty() && dropped(number.back())) number.remove_suffix(1);
    if (plainNumber(number)) return false;
    if (v.front() == '\t' || v.front() == '\r') return true;
    if (rest.empty()) return false;
    switch (rest.front()) {
        case '=':
        case '+':
        case '-':
        case '@':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string CsvField(std::string_view value, const CsvDialect& dialect, bool number) {
    std::string out;
    out.reserve(value.size() + 1);
    if (!number && runnable(value)) out += '\'';
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
            out += ' ';
        } else {
            out += c == dialect.separator ? dialect.replacement : c;
        }
    }
    return out;
}

std::string CsvText(const std::vector<std::string>& header, const std::vector<std::vector<CsvCell>>& rows,
                    const CsvDialect& dialect) {
    std::string out;
    for (size_t i = 0; i < header.size(); ++i) {
        if (i > 0) out += dialect.separator;
        out += CsvField(header[i], dialect);
    }
    out += "\r\n";
    for (const auto& fields : rows) {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) out += dialect.separator;
            out += CsvField(fields[i].text, dialect, fields[i].number);
        }
        out += "\r\n";
    }
    return out;
}

std::string CsvBytes(std::string_view utf8Text) {
    return strategy::EncodeStrategyFile(utf8Text);
}

std::string CsvFileName(std::string_view path) {
    std::string whole;
    for (char c : path)
        if (c != '\0') whole += c;
    const std::string p(trim(whole, " "));
    if (p.size() < 5) return p + ".csv";
    return equalsNoCase(p.substr(p.size() - 4), ".csv") ? p : p + ".csv";
}

void EnsureFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder))
        throw std::runtime_error("cannot create the folder " + folder + ": " + ec.message());
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove(path, ec);
        if (ec) throw std::runtime_error("cannot replace " + path + ": " + ec.message());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

std::string FolderOf(std::string_view path) {
    const size_t at = path.find_last_of("/\\");
    return at == std::string_view::npos ? std::string() : std::string(path.substr(0, at + 1));
}

}  // namespace tarvolen::core::gui
