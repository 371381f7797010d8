#pragma once
// What each strategy variable means, for the help reference: a sentence for the reader and the
// unit of its value. The variables themselves (names and types) are the catalogue
// tbl_SysVariables; a variable without a note here shows in the reference without a meaning,
// which the help reference's test refuses.

#include <span>
#include <string_view>

namespace tarvolen::core::strategy {

struct VariableNote {
    std::string_view name;  // without the at sign, lower case
    std::string_view group;
    std::string_view unit;
    std::string_view meaning;
};

// The groups in the order the reference shows them.
std::span<const std::string_view> VariableNoteGroups();
std::span<const VariableNote> VariableNotes();
// The note of `name` (case ignored), or nullptr.
const VariableNote* FindVariableNote(std::string_view name);

}  // namespace tarvolen::core::strategy
