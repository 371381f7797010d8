/*
 * Builds the instance-picking window and its automatic connect, and runs it for the connect loops.
 * The constructor lays out the combo of candidate instances, the read-only database name, the
 * Autoconnect box and three buttons, then starts a one-second timer. Each tick feeds the checkbox
 * state to countdown_, which supplies the checkbox caption and decides when to connect. Every
 * outcome passes through finish() or done(), so answer() holds either an instance name or the
 * cancel marker once exec() returns. SqlConnectionDialog::show gathers the settings and the data
 * subfolders, then runs the window modally.
 */
#include "app/startup/frm_sql_connection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "core/gui/twips.h"
#include "core/startup/ini.h"

namespace tarvolen::app::startup {
namespace {

using core::gui::TwipsToPixels;

QRect twipsRect(int left, int top, int width, int height) {
    return {TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width), TwipsToPixels(height)};
}

}  // namespace

frm_SqlConnection::frm_SqlConnection(const std::string& iniDataSource, const std::string& dbname,
                                     const std::string& defaultInstance,
                                     const std::vector<std::string>& registered, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName("frm_SqlConnection");
    setWindowTitle(" Tarvolen - SQL Server connection");
    setModal(true);
    setFixedSize(TwipsToPixels(4875), TwipsToPixels(2640));

    QFont tahoma("Tahoma");
    tahoma.setPointSize(9);
    QFont sans("Microsoft Sans Serif");
    sans.setPointSize(9);

    auto* label1 = new QLabel("SQL Server istance name:", this);
    label1->setObjectName("Label1");
    label1->setGeometry(twipsRect(135, 105, 3990, 210));
    label1->setFont(tahoma);
    combo1_ = new QComboBox(this);
    combo1_->setObjectName("Combo1");
    combo1_->setEditable(true);
    combo1_->setGeometry(twipsRect(135, 390, 4590, 330));
    combo1_->setFont(tahoma);
    auto* label2 = new QLabel("Database name:", this);
    label2->setObjectName("Label2");
    label2->setGeometry(twipsRect(135, 855, 3990, 210));
    label2->setFont(tahoma);
    text1_ = new QLineEdit(this);
    text1_->setObjectName("Text1");
    text1_->setGeometry(twipsRect(135, 1125, 4590, 330));
    // The database name is shown for information only; the box is disabled and the answer never
    // comes from it.
    text1_->setEnabled(false);
    text1_->setFont(tahoma);
    check1_ = new QCheckBox("Autoconnect", this);
    check1_->setObjectName("Check1");
    check1_->setGeometry(twipsRect(150, 1680, 2400, 225));
    check1_->setChecked(true);
    check1_->setFont(tahoma);

    struct ButtonDef {
        const char* text;
        QRect rect;
    };
    const ButtonDef defs[] = {{"Connect", twipsRect(2340, 2130, 1100, 330)},
                              {"Cancel", twipsRect(3615, 2130, 1100, 330)},
                              {"Exit Program", twipsRect(135, 2130, 1320, 330)}};
    // The index i captured by each lambda selects its action, so the order of defs (Connect,
    // Cancel, Exit Program) fixes what each button does.
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(defs[i].text, this);
        b->setObjectName(QString("Command1_%1").arg(i));
        b->setGeometry(defs[i].rect);
        b->setFont(sans);
        // With autoDefault off on all three, Enter triggers only Connect, made default below,
        // whichever button has focus.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, i] {
            // Connect answers with the combo's edit text as typed. An empty text leaves answer_
            // empty, and done() then turns it into the cancel marker.
            if (i == 0)
                finish(combo1_->currentText().toStdString());
            else if (i == 1)
                finish(std::string(core::startup::kDataSourceCancel));
            else
                reject();
        });
        if (i == 0) b->setDefault(true);
    }

    // The candidate list comes from the data_source setting, the default instance and the
    // registered folders. A negative selection means none is chosen, and the edit text is cleared
    // so no leftover text is offered.
    const auto list = core::startup::ConnectionCandidates(iniDataSource, defaultInstance, registered);
    for (const auto& item : list.items) combo1_->addItem(QString::fromStdString(item));
    combo1_->setCurrentIndex(list.selected);
    if (list.selected < 0) combo1_->setEditText(QString());
    text1_->setText(QString::fromStdString(dbname));

    // The countdown begins as soon as the window is built, before exec() is called.
    timer1_ = new QTimer(this);
    timer1_->setObjectName("Timer1");
    timer1_->setInterval(1000);
    connect(timer1_, &QTimer::timeout, this, &frm_SqlConnection::tick);
    timer1_->start();
    check1_->show();
}

void frm_SqlConnection::tick() {
    // The checkbox state reaches the countdown on every tick, and the caption it returns replaces
    // the checkbox text.
    const auto t = countdown_.tick(check1_->isChecked());
    check1_->setText(QString::fromStdString(t.caption));
    if (t.connect) {
        // The timer is stopped before finish so no later tick can answer a second time while the
        // window closes.
        timer1_->stop();
        finish(combo1_->currentText().toStdString());
    }
}

void frm_SqlConnection::finish(const std::string& answer) {
    answer_ = answer;
    accept();
}

void frm_SqlConnection::done(int result) {
    // The timer stops on every close path, including reject and the close box, so no tick runs
    // after exec() returns.
    timer1_->stop();
    // Closed without an answer (Exit Program, the close box, Connect on an empty field).
    if (answer_.empty()) answer_ = std::string(core::startup::kDataSourceCancel);
    QDialog::done(result);
}

// Registered instances are the subfolders of "data" under the program folder, sorted by name. A
// filesystem error ends the listing early with whatever was found, so a missing folder gives an
// empty list.
std::string SqlConnectionDialog::show() {
    namespace fs = std::filesystem;
    const std::string defaultInstance = "data";
    std::vector<std::string> registered;
    std::error_code ec;
    const fs::path base = core::startup::ProgramFolder() / defaultInstance;
    for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->is_directory(ec)) registered.push_back(it->path().filename().string());
    std::sort(registered.begin(), registered.end());
    frm_SqlConnection dialog(core::startup::ReadIni("data_source").value_or(""),
                             core::startup::ReadIni("dbname").value_or(""), defaultInstance, registered);
    // The result code of exec() is ignored; answer() alone carries the outcome, and done() has
    // made it non-empty by this point.
    dialog.exec();
    return dialog.answer();
}

}  // namespace tarvolen::app::startup
