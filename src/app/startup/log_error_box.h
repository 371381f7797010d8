#pragma once
// With error trapping on, a log line that cannot be written (disk full, file
// gone) is lost but never silently: the user sees the error's description in a
// message box and the program goes on. Lines written on worker threads bring
// their box up on the GUI thread. One box at a time: failures while it is open
// are not stacked behind it.

#include <QString>
#include <functional>
#include <memory>

namespace tarvolen::app::startup {

class LogErrorBox final {
  public:
    // How the description is shown; by default a critical message box.
    using ShowFn = std::function<void(const QString& description)>;
    explicit LogErrorBox(ShowFn show = {});
    ~LogErrorBox();
    LogErrorBox(const LogErrorBox&) = delete;
    LogErrorBox& operator=(const LogErrorBox&) = delete;

  private:
    struct State;
    std::shared_ptr<State> state_;
    int sinkId_ = -1;
};

}  // namespace tarvolen::app::startup
