/*
 * Presents a grid's visible columns and rows to Qt as a read-only table. The column list and row
 * count are cached, and Refresh, run by the grid's notifications, compares them with the grid to
 * choose between a full reset and a change of texts. Cell texts, alignments and titles are not
 * cached: data and headerData ask the grid each time. After Detach the model is empty and no
 * longer reads the grid.
 */
#include "host/qt/dbgridmodel.h"

#include "host/vcl/dbgrids.h"

namespace {
// Collects the 1-based numbers of the visible columns: with the second of three hidden, the result
// is {1, 3}.
std::vector<int> VisibleColumns(const TDBGrid& grid)
{
    std::vector<int> columns;
    for (int c = 0; c < grid.Columns().Count(); ++c)
        if (grid.Columns()[c].Visible())
            columns.push_back(c + 1);
    return columns;
}
}  // namespace

TDBGridModel::TDBGridModel(TDBGrid& grid, QObject* parent)
    : QAbstractTableModel(parent), m_grid(grid), m_subscription(grid.OnViewChanged.Subscribe([this] { Refresh(); })),
      m_columns(VisibleColumns(grid)), m_rows(grid.RowCount())
{}

TDBGridModel::~TDBGridModel() { Detach(); }

void TDBGridModel::Detach()
{
    // The destructor calls Detach too, so a second call must not touch a grid that may be gone by
    // then.
    if (m_detached)
        return;
    m_grid.OnViewChanged.Unsubscribe(m_subscription);
    // The reset tells attached views to drop their indexes; the flag and the empty cache are set
    // inside it, so what they read next is an empty table.
    beginResetModel();
    m_detached = true;
    m_columns.clear();
    m_rows = 0;
    endResetModel();
}

int TDBGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }

int TDBGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

int TDBGridModel::GridColumn(int modelColumn) const
{
    if (modelColumn < 0 || modelColumn >= static_cast<int>(m_columns.size()))
        return -1;
    return m_columns[static_cast<std::size_t>(modelColumn)];
}

int TDBGridModel::ModelColumn(int gridColumn) const
{
    // The reverse of GridColumn: with {1, 3} cached, grid column 3 gives 1 and the hidden column 2
    // gives -1.
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i] == gridColumn)
            return static_cast<int>(i);
    return -1;
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::TextAlignmentRole)
        return {};
    // The counts are cached, so a read between a change and its notification
    // stays inside what the grid holds.
    if (m_detached || index.row() >= m_grid.RowCount())
        return {};
    const int column = GridColumn(index.column());
    // The cached number may exceed the grid's present column count until Refresh has run.
    if (column < 1 || column > m_grid.Columns().Count())
        return {};
    if (role == Qt::TextAlignmentRole) {
        switch (m_grid.ColumnAlignment(column)) {
        case TAlignment::taRightJustify: return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        case TAlignment::taCenter: return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        case TAlignment::taLeftJustify: break;
        }
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
    try {
        return QString::fromStdString(m_grid.CellText(index.row() + 1, column));
    } catch (const std::exception&) {
        // A get-text handler that fails while a cell is drawn leaves it blank;
        // painting is no user action, so there is nobody to show the error to.
        return {};
    }
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (m_detached || role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    const int column = GridColumn(section);
    if (column < 1 || column > m_grid.Columns().Count())
        return {};
    return QString::fromStdString(m_grid.ColumnTitle(column));
}

void TDBGridModel::Refresh()
{
    if (m_detached)
        return;
    std::vector<int> columns = VisibleColumns(m_grid);
    const int rows = m_grid.RowCount();
    // Comparing the lists and not just their sizes also catches one column hidden while another is
    // shown.
    if (columns != m_columns || rows != m_rows) {
        beginResetModel();
        m_columns = std::move(columns);
        m_rows = rows;
        endResetModel();
        return;
    }
    // Without a reset the views keep their current cell. An empty table is skipped because it has
    // no last cell to name; 5 rows by 3 columns report (0, 0) to (4, 2).
    if (m_rows > 0 && !m_columns.empty())
        emit dataChanged(index(0, 0), index(m_rows - 1, static_cast<int>(m_columns.size()) - 1), {Qt::DisplayRole});
    if (!m_columns.empty())
        emit headerDataChanged(Qt::Horizontal, 0, static_cast<int>(m_columns.size()) - 1);
}
