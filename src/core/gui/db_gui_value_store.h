#pragma once
// The layout store (GetGuiValue/SetGuiValue) behind the GuiValueStore interface the windows use.

#include "core/gui/gui_value_store.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::gui {

class DbGuiValueStore final : public GuiValueStore {
  public:
    explicit DbGuiValueStore(db::Connection& conn) : conn_(conn) {}
    StoredGuiValue read(std::string_view path, std::string_view name) override;
    void write(std::string_view path, std::string_view name, std::string_view value) override;

  private:
    db::Connection& conn_;
};

}  // namespace tarvolen::core::gui
