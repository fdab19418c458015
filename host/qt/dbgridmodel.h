#pragma once
// An item model over a TDBGrid: one row per row of the grid's record set, one
// column per visible grid column, the display texts that the grid draws (the
// fields' get-text handlers asked about the row drawn), as tooltips too (the
// whole text of a cut cell), aligned as the grid's fields are, and the column
// titles.
// No vertical header texts: the grid has no row-indicator column. The model
// follows the grid's change notifications; it never edits (editing goes
// through the grid's user actions).

#include <QAbstractTableModel>

#include <vector>

class TDBGrid;

class TDBGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TDBGridModel(TDBGrid& grid, QObject* parent = nullptr);
    ~TDBGridModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    /// Grid column (1-based) of a model column, and back (-1 when hidden).
    int GridColumn(int modelColumn) const;
    int ModelColumn(int gridColumn) const;

    /// Re-reads the grid: a reset when rows or columns changed, else the texts.
    void Refresh();
    /// Lets go of the grid (about to be destroyed): unsubscribes and shows nothing.
    void Detach();

private:
    TDBGrid& m_grid;
    std::size_t m_subscription;
    std::vector<int> m_columns;  ///< grid columns (1-based) shown, in order
    int m_rows = 0;
    bool m_detached = false;
};
