#pragma once
// crListBox: choose several items of a database list. Collapsed it shows the chosen items as
// small boxes; opened it shows "All", a search box and a check-box list filled by a query.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;

namespace tarvolen::app::gui {

class Grid;

// Rows a query returned: column names and values.
struct QueryRows {
    QStringList columns;
    QVector<QVector<QVariant>> rows;
};
// The values of a query's named parameters (":name" -> value). The list binds its own choice as
// ":selection"; the query text never holds a value.
using QueryParameters = QList<QPair<QString, QString>>;
// Runs a query text on the application connection with its parameters bound.
using QueryRunner = std::function<QueryRows(const QString& sql, const QueryParameters& parameters)>;

class crListBox final : public QWidget {
    Q_OBJECT
  public:
    explicit crListBox(QWidget* parent = nullptr);

    // The query that fills the list, with ":selection" where the list's choice is wanted.
    QString sql() const { return sql_; }
    void setSql(const QString& s) { sql_ = s; }
    // Further named values the query binds (the sports of a market-type list).
    QueryParameters parameters() const { return parameters_; }
    void setParameters(const QueryParameters& p) { parameters_ = p; }
    QString KeyCol() const { return keyCol_; }
    void setKeyCol(const QString& k) { keyCol_ = k; }
    QString Selection() const { return selection_; }
    void setSelection(const QString& s);  // redraws the boxes; no query, no event
    void setCodeVisible(bool visible);
    void setQueryRunner(QueryRunner runner) { runner_ = std::move(runner); }

    void RefreshGrid();
    void Save();
    void open();   // as a click on the collapsed row
    void close();  // as a click on the close button
    bool isOpen() const;

    Grid* grid() const { return grid_; }
    QCheckBox* allBox() const { return all_; }
    QLineEdit* searchBox() const { return search_; }
    QStringList boxTexts() const;  // the visible selection boxes

  signals:
    void Edit();
    void Saved();
    void Cropped();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void showSelectionBoxes();
    void onAllToggled(bool checked);
    void onRowCheckChanged(int row, int col, Qt::CheckState state);
    void applySearch(const QString& text);
    void setAllInternally(bool checked);

    QString sql_, keyCol_, selection_;
    QueryParameters parameters_;
    int internalChange_ = 0;
    QueryRunner runner_;
    QWidget* group_;
    QList<QLabel*> boxes_;
    QToolButton* editButtons_[2];
    QWidget* panel_;
    QCheckBox* all_;
    QLineEdit* search_;
    Grid* grid_;
    QTimer* saveTimer_;
};

}  // namespace tarvolen::app::gui
