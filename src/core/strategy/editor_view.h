#pragma once
// What the strategy editor shows, and the one pass that fills it from a strategy document.
//
// EditorView holds the state of every control of the editor by the control's name (texts,
// ticks, list entries and selections, the four filter lists), the derived captions,
// visibility and enabled states, and the 46 panels with their Tags, heights and Tops. The
// state persists between passes as controls do: a pass reads the document and changes what
// its rules change, and leaves the rest (a list whose stored value matches no entry keeps
// its selection; the controls of a group switched off keep their values). The window keeps
// one EditorView, copies its controls into it before a pass and shows it after.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/strategy/editor_tables.h"
#include "core/strategy/validation.h"

namespace tarvolen::core::strategy::editor {

struct ListState {
    std::vector<std::string> entries;
    std::vector<int64_t> itemData;  // the strategy list only: each entry's strategy id
    int index = -1;                 // -1: nothing selected
    // The selected entry's text, "" when none.
    std::string selectedText() const;
};

// A query of a filter list: its text and the values bound to its named parameters (the
// list binds ":selection" itself).
struct ListQuery {
    std::string sql;
    std::vector<std::pair<std::string, std::string>> parameters;
    friend bool operator==(const ListQuery&, const ListQuery&) = default;
};

struct FilterListState {
    std::string selection;
    bool open = false;  // the list's Tag: "1" while the user has it open
    int height = kListBoxClosedHeight;
    ListQuery query;
    bool refresh = false;  // the pass asks the window to read the list's rows again
};

struct PanelState {
    int left = kColumnLeft;
    int top = 0;
    int height = 0;
    bool tag = true;  // "1": the next placement shows it
    bool visible = true;
};

struct EditorView {
    EditorView();  // the window as designed

    std::map<std::string, std::string, std::less<>> texts;
    std::map<std::string, bool, std::less<>> ticks;
    std::map<std::string, ListState, std::less<>> lists;
    std::map<std::string, FilterListState, std::less<>> filters;
    // Controls whose visibility, enabled state, caption or width a pass decides.
    std::map<std::string, bool, std::less<>> visible;
    std::map<std::string, bool, std::less<>> enabled;
    std::map<std::string, std::string, std::less<>> captions;
    std::map<std::string, int, std::less<>> widths;
    std::map<std::string, Rgb, std::less<>> headerColours;
    std::array<PanelState, kPanelCount> panels;
    // The expandable fields' state: the window's, never the strategy's.
    std::array<bool, kExpandableCount> expanded{};
    std::string caption;  // the window's
    int numBet = 1;
    int panelTop = 0;

    PanelState& panel(Panel p) { return panels[static_cast<size_t>(p)]; }
    const PanelState& panel(Panel p) const { return panels[static_cast<size_t>(p)]; }
    bool isExpanded(ExpandField f) const { return expanded[static_cast<size_t>(f)]; }
    // The column's height: the end marker's Top and the room under it.
    int columnHeight() const { return panel(Panel::EndFrame).top + kColumnBottomRoom; }
};

struct ViewContext {
    int64_t idStrategy = 0;  // 0 not stored yet, 1 the resident strategy
    bool hideInfo01 = false;
    // The codes of the market types offered for the sports given (types whose parent sports
    // hold one of them or "All"). Asked only while the market-type list is open.
    std::function<std::vector<std::string>(const std::vector<std::string>& eventTypes)> offeredMarketTypes;
};

// The pass: fills `view` from `document` for the bet view.numBet and stacks the panels.
// Throws std::runtime_error when the document cannot be shown (total_bets or
// link_strategy_id not a number, a total beyond the list); what was filled until then
// stays, as a pass that stops half way leaves it.
void LoadStrategyView(std::string_view document, const ViewContext& context, EditorView& view);

// The "Manual Input" entry of the order type, persistence and bet price lists, offered only
// for "Show Betting Frames", "Show All Frames" and "Single Click Price Selection"; and the
// "Manual Check" entry of the runner selection list, offered while the runner check box is
// ticked. Appends or removes the entry; removing the selected entry leaves none selected.
void OfferEntry(ListState& list, std::string_view entry, bool offered);

// The editor's fields as the validation reads them.
EditorFields FieldsFromView(const EditorView& view);

// ---- the filter lists' queries ----

// Every query returns Selected (1 for a chosen row or when the choice is "All"), code and
// Name, chosen rows first; the choice is bound as ":selection" by the list itself.
ListQuery SportsQuery();
ListQuery CountriesQuery();
// The market types of the chosen sports (each sport bound on its own); an empty sql when
// no sport is chosen.
ListQuery MarketTypesQuery(std::string_view eventTypesSelection);
// The racecourses of the chosen countries: all for "All", none for an empty choice.
ListQuery RacecoursesQuery(std::string_view countriesSelection);
// The sports of a choice: its items cut at ",", single quotes removed, empty items left out.
std::vector<std::string> SelectionItems(std::string_view selection);
// The choice reduced to "All" and the items still offered (compared without regard to case
// or surrounding blanks), blanks trimmed, joined by ",".
std::string PruneSelection(std::string_view selection, const std::vector<std::string>& offered);

}  // namespace tarvolen::core::strategy::editor
