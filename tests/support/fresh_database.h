#pragma once
// A new application database in a temporary folder, made by the real
// installation script (the same creation step the program runs at its first
// start), with a factory of connections on it.

#include <functional>
#include <memory>
#include <string>

#include "core/db/connection.h"
#include "support/temp_dir.h"

namespace tarvolen::test {

class FreshDatabase final {
  public:
    // `startConfiguration`: the installation setting that chooses the initial download scope.
    explicit FreshDatabase(const std::string& name = "TarvolenDB",
                           const std::string& startConfiguration = "0");

    const std::string& path() const noexcept { return path_; }
    const TempDir& dir() const noexcept { return dir_; }
    // A new connection with the program's per-connection set-up.
    std::unique_ptr<core::db::Connection> open() const;
    // Connections for the broker (each used by one thread only).
    std::function<std::unique_ptr<core::db::Connection>()> factory() const;

  private:
    TempDir dir_;
    std::string path_;
};

}  // namespace tarvolen::test
