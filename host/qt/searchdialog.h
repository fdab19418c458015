#pragma once
// The search dialog: a modal list of rows under column titles, with a filter box
// that narrows the list as the user types. A row matches when any of its texts
// contains the filter, ignoring letter case and accents. Enter, a double click or
// "OK" picks the current row, Escape or "Cancelar" cancels; when nothing matches,
// the not-found text is shown in place of the list. The columns fit the dialog:
// each as wide as its texts, the widest one taking what is left, cut with "…"
// (the whole text in the tooltip), so there is no horizontal scrolling.

#include <QDialog>
#include <QStringList>

#include <vector>

class QAbstractItemModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

class TSearchDialog : public QDialog {
    Q_OBJECT
public:
    /// rows[i] holds one text per title; the columns whose rightAligned entry is true
    /// (amounts) stand right-aligned.
    TSearchDialog(const QString& caption, const QString& notFound, const QStringList& titles,
                  const std::vector<QStringList>& rows, QWidget* parent = nullptr,
                  const std::vector<bool>& rightAligned = {});

    /// Index into the given rows of the row picked; -1 before a pick.
    int PickedRow() const { return m_picked; }

    /// Text folded for matching: lower case, accents removed ("Ação" -> "acao").
    static QString FoldText(const QString& text);

    /// Rows shown under the current filter.
    int VisibleRows() const;
    QLineEdit* FilterEdit() const { return m_filter; }
    QTableView* List() const { return m_list; }
    QLabel* NotFoundLabel() const { return m_notFound; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyFilter(const QString& text);
    void PickCurrent();

    QLineEdit* m_filter = nullptr;
    QTableView* m_list = nullptr;
    QLabel* m_notFound = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QAbstractItemModel* m_model = nullptr;
    QSortFilterProxyModel* m_proxy = nullptr;
    int m_picked = -1;
};
