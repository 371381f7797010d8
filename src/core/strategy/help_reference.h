#pragma once
// The help reference shipped with the program: the strategy guide (an HTML page written by
// hand) with the list of every strategy variable put in at its marker. The list is made from
// the variable catalogue tbl_SysVariables, so a variable added there shows in the help at the
// next build; its meaning and unit come from the variable notes.

#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::strategy {

// The line of the guide that the variables' section replaces.
inline constexpr std::string_view kVariablesMarker = "<!-- strategy variables -->";
// The shipped reference's file, relative to the program's installation folder.
inline constexpr std::string_view kHelpReferenceFile = "help/tarvolen-help.html";

struct CatalogueVariable {
    std::string name;         // without the at sign
    std::string declaration;  // "declare @name type"
};

// The catalogue's variables in installation order.
std::vector<CatalogueVariable> ReadVariableCatalogue(db::Connection& db);

// The anchor of a variable's row in the reference ("var-" and the name).
std::string VariableAnchor(std::string_view name);

// The guide with the variables' section in place of its marker (appended at the end of the
// body when the guide has none).
std::string HelpReferenceHtml(std::string_view guide, const std::vector<CatalogueVariable>& variables);

}  // namespace tarvolen::core::strategy
