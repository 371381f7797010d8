/*
 * Implements GridFieldSource over tbl_SysGridFields through a connection held by reference, which
 * must outlive the source.
 */
#pragma once
// tbl_SysGridFields on a database connection.

#include "core/gui/grid_fields.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::gui {

class SqlGridFieldSource final : public GridFieldSource {
  public:
    explicit SqlGridFieldSource(db::Connection& conn) : conn_(conn) {}
    std::vector<GridFieldRow> rows(const std::string& formName) override;
    void saveColumn(const std::string& formName, int gridIndex, const std::string& name, int width,
                    int position, std::optional<bool> visible) override;

  private:
    // Not owned; every call goes through it.
    db::Connection& conn_;
};

}  // namespace tarvolen::core::gui
