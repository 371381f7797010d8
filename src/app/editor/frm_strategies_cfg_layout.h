#pragma once
// Where the strategy editor's controls stand inside their panels (twips) and what they show.
// The panels themselves, their heights and order are core's (core/strategy/editor_tables.h).

#include <span>
#include <string_view>

#include "core/strategy/editor_tables.h"

namespace tarvolen::app::editor {

enum class Widget {
    Label,       // a caption
    White,       // a caption on a coloured header, bold
    Notice,      // a line of the resident strategy's notice
    Line,        // a one-line text box
    Multi,       // a multi-line text box (vertical scroll bar)
    Check,       // a check box with its caption
    WhiteCheck,  // a group switch on its header
    Combo,       // a drop-down list (pick only)
    ListBox,     // a crListBox
    Button,
    Toggle,     // the expand icon of a multi-line field
    Picture,    // the notice's picture
    Separator,  // a line across the panel
};

struct Placement {
    core::strategy::editor::Panel panel;
    Widget widget;
    std::string_view name;     // the control's object name ("" for plain captions)
    std::string_view caption;  // "" for none
    int x, y, w, h;
};
std::span<const Placement> Placements();

// The multi-line boxes of the expandable fields: collapsed one line under their caption,
// expanded to the panel's height.
inline constexpr int kBoxCollapsedTop = 315, kBoxCollapsedHeight = 225;
inline constexpr int kBoxExpandedTop = 225, kBoxExpandedHeight = 2195;
inline constexpr int kBoxCollapsedWidth = 5760, kBoxExpandedWidth = 5505;
inline constexpr int kResetBoxLeft = 975, kResetCollapsedWidth = 4785, kResetExpandedWidth = 4530;
inline constexpr int kToggleLeft = 5535, kToggleWidth = 225, kToggleHeight = 315;
inline constexpr int kPanelWidth = 5745, kColumnWidth = 6300, kWindowWidth = 6540;
inline constexpr int kCommandStripHeight = 750;

}  // namespace tarvolen::app::editor
