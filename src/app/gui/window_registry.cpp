/*
 * Keeps one entry per window name, with its factory, its instance mode and the windows made so
 * far, each held by a QPointer that turns null once Qt deletes the window. obtain() is where
 * windows get made: it drops dead instances, returns a live match from find(), or calls the
 * factory, names the window and sets delete-on-close. get(), both open() overloads and reload()
 * build on it. The hook forwarders only read the list and reach a window through a dynamic_cast to
 * RegisteredWindow, so a widget not derived from it is skipped.
 */
#include "app/gui/window_registry.h"

#include <algorithm>
#include <string>

#include "core/base/log.h"

namespace tarvolen::app::gui {

WindowRegistry::Entry* WindowRegistry::entry(const QString& name) {
    for (Entry& e : entries_)
        if (e.name == name) return &e;
    return nullptr;
}

const WindowRegistry::Entry* WindowRegistry::entry(const QString& name) const {
    for (const Entry& e : entries_)
        if (e.name == name) return &e;
    return nullptr;
}

void WindowRegistry::registerWindow(const QString& name, Factory factory, Instances instances) {
    Entry* e = entry(name);
    if (!e) {
        entries_.push_back(Entry{name, {}, instances, {}});
        e = &entries_.back();
    }
    e->factory = std::move(factory);
    // Replacing an entry keeps its open list, so windows made by the old factory stay findable.
    e->instances = instances;
}

void WindowRegistry::unregisterWindow(const QString& name) {
    if (Entry* e = entry(name)) e->factory = nullptr;
}

bool WindowRegistry::isRegistered(const QString& name) const {
    const Entry* e = entry(name);
    return e && e->factory;
}

QWidget* WindowRegistry::find(const QString& name, const QString& key) const {
    const Entry* e = entry(name);
    if (!e) return nullptr;
    for (const Instance& i : e->open) {
        if (!i.window) continue;
        // A Single window matches whatever key is asked; a PerKey window needs an equal, non-empty
        // key, so with instances keyed "12" and "" a lookup for "12" finds the first and a lookup
        // for "" finds neither.
        if (e->instances == Instances::Single) return i.window;
        if (!key.isEmpty() && i.key == key) return i.window;
    }
    return nullptr;
}

QList<QWidget*> WindowRegistry::openInstances(const QString& name) const {
    QList<QWidget*> out;
    if (const Entry* e = entry(name))
        for (const Instance& i : e->open)
            if (i.window) out << i.window;
    return out;
}

void WindowRegistry::setKey(QWidget* window, const QString& key) {
    for (Entry& e : entries_)
        for (Instance& i : e.open)
            if (i.window == window) i.key = key;
}

QWidget* WindowRegistry::obtain(const QString& name, const OpenArgs& args, bool& made) {
    made = false;
    Entry* e = entry(name);
    if (!e || !e->factory) {
        // Once per name: an opener asked on every click would otherwise fill the log.
        if (!reportedMissing_.contains(name)) {
            reportedMissing_.insert(name);
            core::WriteLog("The window " + name.toStdString() + " is not available in this program.");
        }
        return nullptr;
    }
    // Windows closed since the last call were deleted on close and their QPointers are null;
    // pruning them keeps the open list from growing with each open and close.
    e->open.erase(std::remove_if(e->open.begin(), e->open.end(), [](const Instance& i) { return !i.window; }),
                  e->open.end());
    if (QWidget* w = find(name, args.key)) return w;
    // The factory may open other windows and register or open in turn: copy what is needed.
    const Factory factory = e->factory;
    QWidget* w = factory(args);
    if (!w) return nullptr;
    w->setObjectName(name);
    w->setAttribute(Qt::WA_DeleteOnClose);
    // Looked up again rather than reusing e: the factory may have registered another name, and a
    // push_back into entries_ can move every Entry.
    entry(name)->open.push_back(Instance{w, args.key});
    made = true;
    return w;
}

QWidget* WindowRegistry::get(const QString& name) {
    bool made = false;
    // Empty arguments carry an empty key, so for a PerKey name each get() makes a new instance.
    return obtain(name, OpenArgs{}, made);
}

namespace {
void bringToFront(QWidget* w, bool restoreMinimized) {
    w->show();
    if (restoreMinimized && w->isMinimized()) w->showNormal();
    w->raise();
    w->activateWindow();
}
}  // namespace

QWidget* WindowRegistry::open(const QString& name) {
    QWidget* w = get(name);
    if (w) bringToFront(w, true);
    return w;
}

QWidget* WindowRegistry::open(const QString& name, const OpenArgs& args) {
    bool made = false;
    // A QPointer, so a window destroyed during retarget() shows as null instead of dangling.
    QPointer<QWidget> w = obtain(name, args, made);
    if (!w) return nullptr;
    if (!made) {
        if (auto* r = dynamic_cast<RegisteredWindow*>(w.data())) r->retarget(args);
        if (!w) return nullptr;  // the window closed itself
    }
    bringToFront(w, args.restoreMinimized);
    return w;
}

QWidget* WindowRegistry::reload(const QString& name) {
    // The default empty key means a PerKey name finds nothing here, so reload() acts only on
    // Single windows.
    QPointer<QWidget> old = find(name);
    if (!old) return nullptr;
    if (!old->close()) return nullptr;
    // The closed window goes with the next deferred deletion; it no longer counts as open.
    if (Entry* e = entry(name))
        e->open.erase(std::remove_if(e->open.begin(), e->open.end(),
                                     [&](const Instance& i) { return !i.window || i.window == old; }),
                      e->open.end());
    if (old) {
        old->hide();
        old->setObjectName(QString());  // nothing finds it by name any more
    }
    // With the old window out of the open list, open() finds nothing and calls the factory afresh.
    return open(name);
}

void WindowRegistry::prepare(QWidget* window) {
    if (auto* r = dynamic_cast<RegisteredWindow*>(window)) r->prepareToShow();
}

RegisteredWindow* WindowRegistry::hooksOf(const QString& name) const {
    return dynamic_cast<RegisteredWindow*>(find(name));
}

void WindowRegistry::reloadMainWindow(bool afterReset) const {
    if (auto* r = hooksOf("frm_Main")) r->reloadMainWindow(afterReset);
}

void WindowRegistry::reloadMainStrategies() const {
    if (auto* r = hooksOf("frm_Main")) r->reloadMainStrategies();
}

void WindowRegistry::refreshMainWindow() const {
    if (auto* r = hooksOf("frm_Main")) r->refreshMainWindow();
}

void WindowRegistry::reloadMainHotButtons(int pressedButton) const {
    if (auto* r = hooksOf("frm_Main")) r->reloadMainHotButtons(pressedButton);
}

QString WindowRegistry::mainWindowDay() const {
    const RegisteredWindow* r = hooksOf("frm_Main");
    return r ? r->shownDay() : QString();
}

void WindowRegistry::showMainWindowDay(const QString& day) const {
    if (auto* r = hooksOf("frm_Main")) r->showDay(day);
}

void WindowRegistry::showMonitorServiceState(bool running) const {
    if (auto* r = hooksOf("frm_Monitor")) r->showMonitorServiceState(running);
}

void WindowRegistry::applyRefreshTimers() const {
    // Guarded pointers are gathered first, so a hook that opens or closes windows cannot disturb
    // the lists being walked, and a window an earlier hook destroyed is skipped by its null
    // pointer.
    QList<QPointer<QWidget>> windows;
    for (const Entry& e : entries_)
        for (const Instance& i : e.open)
            if (i.window) windows << i.window;
    for (const QPointer<QWidget>& w : windows)
        if (auto* r = dynamic_cast<RegisteredWindow*>(w.data())) r->applyRefreshTimers();
}

}  // namespace tarvolen::app::gui
