#include "host/qt/dbgridview.h"

#include "host/db/field.h"
#include "host/qt/dbgridmodel.h"
#include "host/qt/formview.h"
#include "host/vcl/dbgrids.h"
#include "host/vcl/mask.h"

#include <algorithm>

#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

TDBGridView::TDBGridView(TFormView& form, TDBGrid& grid, QWidget* parent)
    : QTableView(parent), m_form(form), m_grid(grid), m_model(new TDBGridModel(grid, this)),
      m_line(new QLineEdit(viewport())), m_combo(new QComboBox(viewport())), m_ellipsis(new QToolButton(viewport()))
{
    setObjectName(QString::fromStdString(grid.Name()));
    setModel(m_model);
    verticalHeader()->hide();  // no row-indicator column
    horizontalHeader()->setStretchLastSection(true);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);  // Tab goes to the form, which hands it to the grid
    setFocusPolicy(Qt::StrongFocus);
    setWordWrap(false);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    connect(m_model, &QAbstractItemModel::modelReset, this, &TDBGridView::SizeColumns);
    for (QWidget* w :
         {static_cast<QWidget*>(m_line), static_cast<QWidget*>(m_combo), static_cast<QWidget*>(m_ellipsis)}) {
        w->setFocusPolicy(Qt::NoFocus);  // keys stay with the grid
        w->hide();
    }
    m_line->setObjectName("edtCelula");
    m_line->setReadOnly(true);
    m_combo->setObjectName("cbxLista");
    m_ellipsis->setObjectName("btnReticencias");
    m_ellipsis->setText(QString::fromUtf8("\u2026"));
    connect(m_combo, &QComboBox::activated, this, [this](int index) {
        if (m_refreshing || index < 0)
            return;
        const std::string text = m_combo->itemText(index).toStdString();
        m_form.Run([this, text] { m_grid.ChooseFromList(text); });
        Refresh();
    });
    connect(m_ellipsis, &QToolButton::clicked, this, [this] {
        m_form.Run([this] { m_grid.ClickEditButton(); });
        Refresh();
    });
    // Notifications arrive in the middle of the grid's own steps; the widgets
    // follow once the step is over.
    form.Watch(grid.OnViewChanged, [this] {
        QMetaObject::invokeMethod(
            this, [this] { Refresh(); }, Qt::QueuedConnection);
    });
    form.OnDetach([this] {
        m_model->Detach();
        for (QWidget* w :
             {static_cast<QWidget*>(m_line), static_cast<QWidget*>(m_combo), static_cast<QWidget*>(m_ellipsis)})
            w->hide();
    });
    SizeColumns();
    Refresh();
}

void TDBGridView::SizeColumns()
{
    if (m_form.Detached())
        return;
    const QFontMetrics metrics = fontMetrics();
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const int gridColumn = m_model->GridColumn(c);
        const TField* field = m_grid.Columns()[gridColumn - 1].Field();
        const int chars = field != nullptr ? std::clamp(field->DisplayWidth(), 4, 40) : 10;
        int width = std::max(metrics.horizontalAdvance(m_model->headerData(c, Qt::Horizontal).toString()),
                             chars * metrics.averageCharWidth());
        // A column with a pick list shows its longest entry, with room for the arrow.
        for (const std::string& entry : m_grid.Columns()[gridColumn - 1].PickList())
            width = std::max(width, metrics.horizontalAdvance(QString::fromStdString(entry)) + 24);
        setColumnWidth(c, width + 16);
    }
}

void TDBGridView::Refresh()
{
    if (m_form.Detached())
        return;
    m_refreshing = true;
    const int row = m_grid.Row() - 1;
    const int column = m_model->ModelColumn(m_grid.SelectedIndex() + 1);
    if (row >= 0 && column >= 0 && row < m_model->rowCount() && column < m_model->columnCount()) {
        const QModelIndex target = m_model->index(row, column);
        if (currentIndex() != target)
            setCurrentIndex(target);
    }
    setEnabled(m_grid.Enabled());
    setVisible(m_grid.Visible());
    m_refreshing = false;
    PlaceEditor();
}

void TDBGridView::PlaceEditor()
{
    if (m_form.Detached())
        return;
    m_refreshing = true;
    const QModelIndex current = currentIndex();
    const QRect cell = current.isValid() ? visualRect(current) : QRect();
    const bool editable = hasFocus() && cell.isValid() && m_grid.CanEditCell();
    const int gridColumn = current.isValid() ? m_model->GridColumn(current.column()) : -1;
    const TColumn* column = gridColumn >= 1 ? &m_grid.Columns()[gridColumn - 1] : nullptr;
    const bool pick = editable && column != nullptr && !column->PickList().empty() &&
                      column->ButtonStyle() != TColumnButtonStyle::cbsNone;
    const bool ellipsis = editable && column != nullptr && column->ButtonStyle() == TColumnButtonStyle::cbsEllipsis;

    if (pick) {
        m_combo->clear();
        for (const std::string& entry : column->PickList())
            m_combo->addItem(QString::fromStdString(entry));
        const QString shown =
            m_grid.EditorMode() ? QString::fromStdString(m_grid.EditorText()) : current.data().toString();
        m_combo->setCurrentIndex(m_combo->findText(shown));
        m_combo->setGeometry(cell);
        m_combo->show();
    } else {
        m_combo->hide();
    }
    if (!pick && m_grid.EditorMode() && cell.isValid()) {
        m_line->setText(QString::fromStdString(m_grid.EditorText()));
        m_line->setGeometry(ellipsis ? cell.adjusted(0, 0, -cell.height(), 0) : cell);
        m_line->setCursorPosition(m_line->text().size());
        m_line->show();
    } else {
        m_line->hide();
    }
    if (ellipsis) {
        m_ellipsis->setGeometry(QRect(cell.right() - cell.height() + 1, cell.top(), cell.height(), cell.height()));
        m_ellipsis->show();
        m_ellipsis->raise();
    } else {
        m_ellipsis->hide();
    }
    m_refreshing = false;
}

void TDBGridView::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    TShiftState shift = ssNone;
    if (mods.testFlag(Qt::ShiftModifier))
        shift |= ssShift;
    if (mods.testFlag(Qt::ControlModifier))
        shift |= ssCtrl;
    if (mods.testFlag(Qt::AltModifier))
        shift |= ssAlt;
    TWord key = 0;
    switch (event->key()) {
    case Qt::Key_Down: key = VK_DOWN; break;
    case Qt::Key_Up: key = VK_UP; break;
    case Qt::Key_Left: key = VK_LEFT; break;
    case Qt::Key_Right: key = VK_RIGHT; break;
    case Qt::Key_Return:
    case Qt::Key_Enter: key = VK_RETURN; break;
    case Qt::Key_F2: key = VK_F2; break;
    case Qt::Key_Escape: key = VK_ESCAPE; break;
    case Qt::Key_Delete: key = VK_DELETE; break;
    case Qt::Key_Insert: key = VK_INSERT; break;
    case Qt::Key_Home: key = VK_HOME; break;
    case Qt::Key_End: key = VK_END; break;
    case Qt::Key_PageUp: key = VK_PRIOR; break;
    case Qt::Key_PageDown: key = VK_NEXT; break;
    default: break;
    }
    if (key == VK_DOWN && (shift & ssAlt) != 0 && m_combo->isVisible()) {
        m_combo->showPopup();
        return;
    }
    if (key != 0) {
        m_form.Run([this, key, shift] { m_grid.KeyDown(key, shift); });
        Refresh();
        return;
    }
    if (event->key() == Qt::Key_Backspace) {
        m_form.Run([this] { m_grid.KeyPress(U'\b'); });
        Refresh();
        return;
    }
    const QString text = event->text();
    if ((shift & (ssCtrl | ssAlt)) == 0 && !text.isEmpty() && text.at(0).isPrint()) {
        const std::u32string chars = Utf8Decode(text.toStdString());
        m_form.Run([this, chars] {
            for (char32_t ch : chars)
                m_grid.KeyPress(ch);
        });
        Refresh();
        return;
    }
    event->ignore();
}

void TDBGridView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) {
        QTableView::mousePressEvent(event);
        return;
    }
    const int row = index.row() + 1;
    const int column = m_model->GridColumn(index.column());
    m_form.Run([this, row, column] { m_grid.ClickCell(row, column); });
    Refresh();
    event->accept();
}

void TDBGridView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (m_combo->isVisible())
        m_combo->showPopup();
    event->accept();
}

void TDBGridView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    PlaceEditor();
}

void TDBGridView::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    PlaceEditor();
}

void TDBGridView::focusInEvent(QFocusEvent* event)
{
    QTableView::focusInEvent(event);
    PlaceEditor();
}

void TDBGridView::focusOutEvent(QFocusEvent* event)
{
    QTableView::focusOutEvent(event);
    PlaceEditor();
}
