#pragma once
// What a change of one of the strategy editor's controls does to the strategy document:
// the write of the control's own attribute (in the strategy element, or in the bet shown)
// and, for the controls with a coupled rule, the attributes that follow it. Every function
// takes the document and returns the new one; none touches a window.

#include <optional>
#include <string>
#include <string_view>

#include "core/strategy/document.h"

namespace tarvolen::core::strategy::editor {

// A text box's change. `boxText` is what the box holds (line breaks as the widget gives
// them). The text the box must show afterwards is `boxText` reduced to the field's
// characters; a multi-line field stores its line breaks as CR LF whatever the widget uses.
struct TextEdit {
    std::string boxText;   // the box's text after the reduction
    std::string document;  // the document with the attribute written
};
TextEdit EditText(std::string_view document, std::string_view control, std::string_view boxText, int numBet);

// Whether a typed character reaches a box with a key filter (always true without one).
bool KeyAccepted(std::string_view control, std::string_view character);

// The outcome of a check box's or a list's change.
struct Edit {
    std::string document;
    bool relayout = false;       // the view is loaded and stacked again
    std::optional<int> showBet;  // the number of bets changed: show this bet
};

// A check box's change (ticked or not).
Edit EditCheck(std::string_view document, std::string_view control, bool ticked, int numBet, int betsInUse);
// A drop-down list's change: the chosen entry's text (for the strategy list, the chosen
// strategy's id in decimal). `betsInUse` is the number of bets the "Total Bets:" list shows.
Edit EditChoice(std::string_view document, std::string_view control, std::string_view entry, int numBet,
                int betsInUse);
// A filter list saved: its choice into its strategy attribute (not inserted when missing).
ListWrite EditFilterList(std::string_view document, std::string_view control, std::string_view selection);

// The bets in use lose a "Manual Input" persistence and a "Manual Input" bet price (an
// order type "Manual Input" stays).
std::string DropManualInput(std::string_view document, int betsInUse);

// Line breaks as the document keeps them: every CR, LF or CR LF becomes CR LF.
std::string ToCrLf(std::string_view text);
// Line breaks as a text widget takes them: LF.
std::string ToLf(std::string_view text);

}  // namespace tarvolen::core::strategy::editor
