#include "core/gui/db_gui_value_store.h"

#include "core/gui/layout_store.h"

namespace tarvolen::core::gui {

namespace {
// A default no stored value can hold (values are short numbers), marking "no row".
constexpr std::string_view kNoRow = "\x01no row\x01";
}  // namespace

StoredGuiValue DbGuiValueStore::read(std::string_view path, std::string_view name) {
    std::optional<std::string> v = GetGuiValue(conn_, path, name, kNoRow);
    if (v && *v == kNoRow) return {};
    return {true, std::move(v)};
}

void DbGuiValueStore::write(std::string_view path, std::string_view name, std::string_view value) {
    SetGuiValue(conn_, path, name, value);
}

}  // namespace tarvolen::core::gui
