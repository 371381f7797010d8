#pragma once
// The windows' view of the layout store: values addressed by a path ("\frm_Trades\boxes") and a
// name ("box1_height"), matched without regard to case. The database-backed implementation sits
// over GetGuiValue/SetGuiValue; tests use MemoryGuiValueStore.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolen::core::gui {

// What the store holds under a path and name: no row, a row with no value (NULL), or a text.
struct StoredGuiValue {
    bool exists = false;
    std::optional<std::string> value;
};

class GuiValueStore {
  public:
    virtual ~GuiValueStore() = default;
    virtual StoredGuiValue read(std::string_view path, std::string_view name) = 0;
    // Stores a number as text; the store keeps negative numbers as "0".
    virtual void write(std::string_view path, std::string_view name, std::string_view value) = 0;

    // The stored text, or `fallback` when there is no row; nullopt for a stored NULL.
    std::optional<std::string> text(std::string_view path, std::string_view name,
                                    std::string_view fallback = "");
    // The stored value as a number: `fallback` when there is no row; nullopt for a NULL or a
    // text that is no number (the caller then keeps what it had).
    std::optional<double> number(std::string_view path, std::string_view name, double fallback);
    void writeNumber(std::string_view path, std::string_view name, double value);
};

// An in-memory store with the database's rules (case-insensitive keys, negatives kept as "0").
class MemoryGuiValueStore final : public GuiValueStore {
  public:
    StoredGuiValue read(std::string_view path, std::string_view name) override;
    void write(std::string_view path, std::string_view name, std::string_view value) override;
    // Puts a row as the installation would, NULL included, without the write rules.
    void put(std::string_view path, std::string_view name, std::optional<std::string> value);
    size_t size() const { return values_.size(); }

  private:
    static std::string key(std::string_view path, std::string_view name);
    std::map<std::string, std::optional<std::string>> values_;
};

}  // namespace tarvolen::core::gui
