#include "host/qt/dbgridview.h"

#include "host/db/field.h"
#include "host/qt/dbgridmodel.h"
#include "host/qt/formview.h"
#include "host/qt/qtkeys.h"
#include "host/vcl/dbgrids.h"
#include "host/vcl/mask.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTimer>
#include <QToolButton>

namespace {

QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Widths in characters: what a text column shows before it is cut, and the least
// the column that takes the room keeps.
constexpr int kMaxColumnChars = 40;
constexpr int kMinFillChars = 16;

}  // namespace

// The pick-list combo of a cell: its list is the grid's, opened and closed
// through the grid (DropDown, CloseUp); Qt only draws it.
class TPickListCombo : public QComboBox {
public:
    TPickListCombo(TDBGridView& view, QWidget* parent) : QComboBox(parent), m_view(view) {}

    /// What the closed combo shows: the cell's text (the bare entry), whatever the
    /// caption of the entry in the list.
    void SetShown(const QString& shown)
    {
        if (shown != m_shown) {
            m_shown = shown;
            update();
        }
    }

    void paintEvent(QPaintEvent* /*event*/) override
    {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        option.currentText = m_shown;
        option.currentIcon = QIcon();
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }

    void showPopup() override
    {
        TDBGrid& grid = m_view.m_grid;
        if (!grid.ListOpen()) {
            m_view.m_form.Run([&grid] { grid.DropDown(); });
            if (!grid.ListOpen()) {
                m_view.Refresh();
                return;
            }
        }
        // The captions are wider than the cell: the list shows them whole.
        view()->setMinimumWidth(view()->sizeHintForColumn(0) + 2 * view()->frameWidth() + 24);
        if (grid.ListIndex() >= 0 && grid.ListIndex() < count())
            setCurrentIndex(grid.ListIndex());
        QComboBox::showPopup();
    }

    void hidePopup() override
    {
        QComboBox::hidePopup();
        // A pick reaches the grid right after this (activated); a list closed
        // without one is told to the grid once the close is over.
        QTimer::singleShot(0, this, [this] {
            TDBGrid& grid = m_view.m_grid;
            if (m_view.m_form.Detached() || !grid.ListOpen() || view()->isVisible())
                return;
            m_view.m_form.Run([&grid] { grid.CloseUp(); });
            m_view.Refresh();
        });
    }

private:
    TDBGridView& m_view;
    QString m_shown;
};

TDBGridView::TDBGridView(TFormView& form, TDBGrid& grid, QWidget* parent)
    : QTableView(parent), m_form(form), m_grid(grid), m_model(new TDBGridModel(grid, this)),
      m_line(new QLineEdit(viewport())), m_combo(new TPickListCombo(*this, viewport())),
      m_ellipsis(new QToolButton(viewport()))
{
    setObjectName(QString::fromStdString(grid.Name()));
    setModel(m_model);
    verticalHeader()->hide();  // no row-indicator column
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setHighlightSections(false);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);  // Tab goes to the form, which hands it to the grid
    setFocusPolicy(Qt::StrongFocus);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    connect(m_model, &QAbstractItemModel::modelReset, this, &TDBGridView::SizeColumns);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int width) {
        if (m_sizing || m_refreshing)
            return;
        // The user dragged a column: that width stays, the room column follows.
        m_userWidths[m_model->GridColumn(section)] = width;
        FillWidth();
        PlaceEditor();
    });
    for (QWidget* w :
         {static_cast<QWidget*>(m_line), static_cast<QWidget*>(m_combo), static_cast<QWidget*>(m_ellipsis)}) {
        w->setFocusPolicy(Qt::NoFocus);  // keys stay with the grid
        w->hide();
    }
    m_line->setObjectName("edtCelula");
    m_line->setReadOnly(true);
    m_combo->setObjectName("cbxLista");
    m_combo->view()->setObjectName("lstLista");
    // A typed text that is not an entry shows as the placeholder, in the text's colour.
    QPalette palette = m_combo->palette();
    palette.setColor(QPalette::PlaceholderText, palette.color(QPalette::ButtonText));
    m_combo->setPalette(palette);
    m_ellipsis->setObjectName("btnReticencias");
    m_ellipsis->setText(QString::fromUtf8("\u2026"));
    m_ellipsis->setToolTip(QString::fromUtf8("Pesquisar (F4)"));
    connect(m_combo, &QComboBox::activated, this, [this](int index) {
        if (m_refreshing || index < 0)
            return;
        // The item shows the entry's caption; the grid takes the entry itself.
        const std::string text = m_combo->itemData(index).toString().toStdString();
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

void TDBGridView::SetWidth(int column, int width)
{
    m_sizing = true;
    setColumnWidth(column, width);
    m_sizing = false;
}

int TDBGridView::FillColumn() const
{
    int best = -1;
    int bestSize = 0;
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const TField* field = m_grid.Columns()[m_model->GridColumn(c) - 1].Field();
        if (field != nullptr && field->DataType() == TFieldType::ftString && field->Size() > bestSize) {
            best = c;
            bestSize = field->Size();
        }
    }
    return best;
}

void TDBGridView::SizeColumns()
{
    if (m_form.Detached())
        return;
    const QFontMetrics metrics = fontMetrics();
    const QFontMetrics titleMetrics(horizontalHeader()->font());
    const int maxWidth = kMaxColumnChars * metrics.averageCharWidth();
    const int rows = std::min(m_model->rowCount(), 1000);
    const int fill = FillColumn();
    for (int c = 0; c < m_model->columnCount(); ++c) {
        const int gridColumn = m_model->GridColumn(c);
        if (auto user = m_userWidths.find(gridColumn); user != m_userWidths.end()) {
            SetWidth(c, user->second);
            continue;
        }
        const TColumn& column = m_grid.Columns()[gridColumn - 1];
        int width = titleMetrics.horizontalAdvance(m_model->headerData(c, Qt::Horizontal).toString()) + 20;
        if (c != fill) {
            int content = 0;
            for (int r = 0; r < rows; ++r)
                content = std::max(content, metrics.horizontalAdvance(m_model->index(r, c).data().toString()));
            // Room for what is typed into the cell: the field's display width.
            if (const TField* field = column.Field(); field != nullptr && field->Size() != 1)
                content = std::max(content, metrics.horizontalAdvance(
                                                QString(std::min(field->DisplayWidth(), kMaxColumnChars), QChar('0'))));
            width = std::max(width, std::min(content + 12, maxWidth));
            // Room for the editor the column's cells take (the grid's to say): a list
            // shows its longest entry with the arrow, a line its ellipsis button.
            if (column.EditorKind() == TEditorKind::ekPickList)
                for (const std::string& entry : column.PickList())
                    width = std::max(width, metrics.horizontalAdvance(FromUtf8(entry)) + 36);
            if (column.EditorKind() == TEditorKind::ekEllipsis)
                width += verticalHeader()->defaultSectionSize();
        }
        SetWidth(c, width);
    }
    FillWidth();
}

void TDBGridView::FillWidth()
{
    const int fill = FillColumn();
    if (fill < 0 || m_userWidths.contains(m_model->GridColumn(fill)))
        return;
    int others = 0;
    for (int c = 0; c < m_model->columnCount(); ++c)
        if (c != fill)
            others += columnWidth(c);
    const int least = std::max(kMinFillChars * fontMetrics().averageCharWidth(),
                               QFontMetrics(horizontalHeader()->font())
                                       .horizontalAdvance(m_model->headerData(fill, Qt::Horizontal).toString()) +
                                   20);
    SetWidth(fill, std::max(least, viewport()->width() - others));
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
    // Which editor, if any, is the grid's to say; it stands while the grid holds
    // its form's focus, whatever Qt's keyboard focus is (an open list has it).
    const TEditorKind kind = m_grid.Focused() && cell.isValid() && cell.intersects(viewport()->rect())
                                 ? m_grid.EditorKind()
                                 : TEditorKind::ekNone;
    const bool right = current.isValid() && m_model->GridColumn(current.column()) >= 1 &&
                       m_grid.ColumnAlignment(m_model->GridColumn(current.column())) == TAlignment::taRightJustify;
    const bool listShown = m_combo->view()->isVisible();

    if (kind == TEditorKind::ekPickList) {
        const TColumn& column = m_grid.Columns()[m_grid.SelectedIndex()];
        if (!listShown) {
            // An open list is never touched: refilling it would close it.
            QStringList entries;
            QStringList captions;
            for (int i = 0; i < static_cast<int>(column.PickList().size()); ++i) {
                entries << FromUtf8(column.PickList()[static_cast<std::size_t>(i)]);
                captions << FromUtf8(column.PickListCaption(i));
            }
            QStringList items;
            QStringList data;
            for (int i = 0; i < m_combo->count(); ++i) {
                items << m_combo->itemText(i);
                data << m_combo->itemData(i).toString();
            }
            if (items != captions || data != entries) {
                m_combo->clear();
                for (int i = 0; i < entries.size(); ++i)
                    m_combo->addItem(captions[i], entries[i]);
            }
            const QString shown = m_grid.EditorMode() ? FromUtf8(m_grid.EditorText()) : current.data().toString();
            const int index = m_combo->findData(shown);
            m_combo->setCurrentIndex(index);
            m_combo->setPlaceholderText(index < 0 ? shown : QString());
            static_cast<TPickListCombo*>(m_combo)->SetShown(shown);
            m_combo->setGeometry(cell);
            m_combo->show();
            if (m_grid.ListOpen())
                QTimer::singleShot(0, m_combo, [this] {
                    if (!m_form.Detached() && m_grid.ListOpen() && m_combo->isVisible() &&
                        !m_combo->view()->isVisible())
                        m_combo->showPopup();
                });
        }
    } else {
        if (listShown)
            m_combo->hidePopup();
        m_combo->hide();
    }
    const bool lineEditor = kind == TEditorKind::ekPlain || kind == TEditorKind::ekEllipsis;
    if (lineEditor && m_grid.EditorMode()) {
        m_line->setText(FromUtf8(m_grid.EditorText()));
        m_line->setAlignment(right ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
        m_line->setGeometry(kind == TEditorKind::ekEllipsis ? cell.adjusted(0, 0, -cell.height(), 0) : cell);
        m_line->setCursorPosition(static_cast<int>(m_line->text().size()));
        if (m_grid.EditorSelected())
            m_line->selectAll();
        m_line->show();
    } else {
        m_line->hide();
    }
    if (kind == TEditorKind::ekEllipsis) {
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
    const TKeyStroke stroke = KeyStrokeOf(*event);
    const TShiftState shift = stroke.Shift;
    switch (stroke.Key) {
    case VK_DOWN:
    case VK_UP:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_RETURN:
    case VK_F2:
    case VK_F4:
    case VK_ESCAPE:
    case VK_DELETE:
    case VK_INSERT:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
        m_form.Run([this, stroke] { m_grid.KeyDown(stroke.Key, stroke.Shift); });
        Refresh();
        return;
    case 'A':
        if ((shift & ssCtrl) != 0 && (shift & ssAlt) == 0) {
            m_form.Run([this] { m_grid.SelectAll(); });
            Refresh();
            return;
        }
        break;
    case VK_BACK:
        m_form.Run([this] { m_grid.KeyPress(U'\b'); });
        Refresh();
        return;
    default: break;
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
    // A double click on a cell with a list opens it, as its arrow does.
    if (indexAt(event->position().toPoint()) == currentIndex() && m_combo->isVisible())
        m_combo->showPopup();
    event->accept();
}

void TDBGridView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    // PgUp and PgDn move by the rows shown.
    m_grid.SetPageRows(std::max(1, viewport()->height() / std::max(1, verticalHeader()->defaultSectionSize()) - 1));
    FillWidth();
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
