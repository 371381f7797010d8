/*
 * Builds the help page's variable reference from the catalogue rows and the written notes, and
 * splices it into the guide. variablesSection writes an alphabetical index of links, then one
 * table per note group in the notes' order, then a last table of catalogue variables without a
 * note. row writes each entry and names the declared type through typeInWords. VariableAnchor
 * gives the index links and the row anchors the same target.
 */
#include "core/strategy/help_reference.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/strategy/variable_notes.h"

namespace tarvolen::core::strategy {

namespace {

// The declared type in words: "declare @x numeric(18,2)" gives "number, 2 decimals".
std::string typeInWords(std::string_view declaration) {
    // The type is whatever follows the first blank after the at sign, trimmed and lowercased. With
    // no at sign or no blank it is empty, and so is the result. Unknown types come back lowercased
    // as written, so "DATETIME" reads "datetime".
    const size_t at = declaration.find('@');
    size_t blank = at == std::string_view::npos ? std::string_view::npos : declaration.find(' ', at);
    const std::string type =
        toLower(blank == std::string_view::npos ? std::string_view{} : trim(declaration.substr(blank + 1)));
    if (type == "int") return "whole number";
    if (type == "bit") return "0 or 1";
    if (type.rfind("varchar", 0) == 0) return "text";
    if (type.rfind("numeric(", 0) == 0) {
        const size_t comma = type.find(',');
        const size_t close = type.find(')');
        // Decimals are named only when a comma comes before the closing parenthesis, so
        // "numeric(18)" reads just "number".
        if (comma != std::string::npos && close != std::string::npos && close > comma)
            return "number, " +
                   std::string(trim(std::string_view(type).substr(comma + 1, close - comma - 1))) +
                   " decimals";
        return "number";
    }
    return type;
}

void row(std::string& out, const CatalogueVariable& v, const VariableNote* note) {
    // Every text from the catalogue or the notes is escaped. A variable without a note gets an
    // empty unit and "(no description)".
    out += "<tr><td><a name=\"" + VariableAnchor(v.name) + "\"></a><b>@" + escapeMarkup(v.name) +
           "</b><br><small>" + escapeMarkup(typeInWords(v.declaration)) + "</small></td><td>" +
           escapeMarkup(note ? note->unit : std::string_view{}) + "</td><td>" +
           escapeMarkup(note ? note->meaning : std::string_view{"(no description)"}) + "</td></tr>\n";
}

std::string variablesSection(const std::vector<CatalogueVariable>& variables) {
    std::string out;
    // An index of every name, alphabetical, for the reader who knows what to look for.
    std::vector<const CatalogueVariable*> sorted;
    for (const auto& v : variables) sorted.push_back(&v);
    // Sorted on lowercased names with a stable sort, so names that differ only in case keep their
    // catalogue order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto* a, const auto* b) { return toLower(a->name) < toLower(b->name); });
    out += "<p>";
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (i) out += " &middot; ";
        out +=
            "<a href=\"#" + VariableAnchor(sorted[i]->name) + "\">@" + escapeMarkup(sorted[i]->name) + "</a>";
    }
    out += "</p>\n";

    auto table = [&](std::string_view title, const std::vector<const CatalogueVariable*>& rows) {
        // A group with no variables in the catalogue gets neither a heading nor a table.
        if (rows.empty()) return;
        out += "<h3>" + escapeMarkup(title) + "</h3>\n";
        out +=
            "<table border=\"1\" cellspacing=\"0\" width=\"100%\">\n"
            "<tr><th width=\"27%\">variable</th><th width=\"20%\">unit</th><th>meaning</th></tr>\n";
        for (const CatalogueVariable* v : rows) row(out, *v, FindVariableNote(v->name));
        out += "</table>\n";
    };
    // A note's name matches a catalogue name whatever the case of either.
    auto inCatalogue = [&](std::string_view name) -> const CatalogueVariable* {
        for (const auto& v : variables)
            if (equalsNoCase(v.name, name)) return &v;
        return nullptr;
    };
    // Each group in the notes' order, which puts related variables together; then whatever the
    // catalogue holds that the notes do not know.
    for (std::string_view group : VariableNoteGroups()) {
        std::vector<const CatalogueVariable*> rows;
        for (const VariableNote& n : VariableNotes())
            if (n.group == group)
                if (const CatalogueVariable* v = inCatalogue(n.name)) rows.push_back(v);
        table(group, rows);
    }
    // Catalogue variables that have no note at all are collected here.
    std::vector<const CatalogueVariable*> other;
    for (const auto& v : variables)
        if (!FindVariableNote(v.name)) other.push_back(&v);
    table("Other variables", other);
    return out;
}

}  // namespace

std::vector<CatalogueVariable> ReadVariableCatalogue(db::Connection& db) {
    std::vector<CatalogueVariable> out;
    // Ordered by rowid, which is the order of insertion; a NULL declaration reads as the empty
    // text.
    auto st = db.prepare("SELECT Name, ifnull(Declaration, '') FROM tbl_SysVariables ORDER BY rowid");
    while (st.step()) out.push_back({st.getText(0), st.getText(1)});
    return out;
}

std::string VariableAnchor(std::string_view name) {
    // Lowercased so that the index link and the row anchor match whatever case the catalogue uses.
    return "var-" + toLower(name);
}

std::string HelpReferenceHtml(std::string_view guide, const std::vector<CatalogueVariable>& variables) {
    const std::string section = variablesSection(variables);
    std::string out(guide);
    // Only the first marker is replaced. Without a marker the section goes before the last
    // "</body>", or at the very end when there is none.
    size_t at = out.find(kVariablesMarker);
    if (at != std::string::npos) return out.replace(at, kVariablesMarker.size(), section);
    at = out.rfind("</body>");
    return at == std::string::npos ? out + section : out.insert(at, section);
}

}  // namespace tarvolen::core::strategy
