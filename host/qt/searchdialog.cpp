#include "host/qt/searchdialog.h"

#include "host/qt/qtkeys.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Each row's folded texts, joined, sit under this role in its first cell; the
// proxy filters on them, so folding runs once per row and not per keystroke.
constexpr int kFoldedRole = Qt::UserRole + 1;

// The text without what is not an ASCII letter, digit or underscore, as "[^\\w]" removes
// it; a plain loop, since compiling and running that expression for every text of a
// 100,000-row list took most of the dialog's opening.
QString BareText(const QString& text)
{
    QString bare;
    bare.reserve(text.size());
    for (const QChar ch : text)
        if (ch.unicode() < 128 && (ch.isLetterOrNumber() || ch == QChar('_')))
            bare.append(ch);
    return bare;
}

// The rows as the list shows them, read where they are instead of copied into an item
// per cell: each cell's text (also its tooltip), the row's index under Qt::UserRole and,
// in the first column, the row's folded texts under kFoldedRole; nothing is editable.
class TSearchRowsModel : public QAbstractTableModel {
public:
    TSearchRowsModel(const QStringList& titles, const std::vector<QStringList>& rows,
                     const std::vector<bool>& rightAligned, QObject* parent)
        : QAbstractTableModel(parent), m_titles(titles), m_rows(rows), m_rightAligned(rightAligned)
    {
        m_folded.reserve(m_rows.size());
        for (std::size_t r = 0; r < m_rows.size(); ++r) {
            QStringList folded;
            for (int c = 0; c < m_titles.size(); ++c) {
                const QString text = Text(r, c);
                folded << TSearchDialog::FoldText(text);
                // A code shown through a mask ("1.1.1.02.0004") is found by its digits too.
                const QString bare = BareText(text);
                if (bare.size() != text.size() && !bare.isEmpty())
                    folded << TSearchDialog::FoldText(bare);
            }
            m_folded.push_back(folded.join(QChar('\n')));
        }
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_titles.size());
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid))
            return {};
        const auto row = static_cast<std::size_t>(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
        case Qt::ToolTipRole: return Text(row, index.column());
        case Qt::UserRole: return index.row();
        case kFoldedRole: return index.column() == 0 ? QVariant(m_folded[row]) : QVariant();
        case Qt::TextAlignmentRole: {
            const auto column = static_cast<std::size_t>(index.column());
            if (column < m_rightAligned.size() && m_rightAligned[column])
                return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
            return {};
        }
        default: return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_titles.size())
            return m_titles[section];
        return QAbstractTableModel::headerData(section, orientation, role);
    }

private:
    QString Text(std::size_t row, int column) const
    {
        return column < m_rows[row].size() ? m_rows[row][column] : QString();
    }

    QStringList m_titles;
    std::vector<QStringList> m_rows;  // shared with the caller's texts, not copied
    std::vector<bool> m_rightAligned;
    std::vector<QString> m_folded;
};
}  // namespace

TSearchDialog::TSearchDialog(const QString& caption, const QString& notFound, const QStringList& titles,
                             const std::vector<QStringList>& rows, QWidget* parent,
                             const std::vector<bool>& rightAligned)
    : QDialog(parent)
{
    setWindowTitle(caption);
    setModal(true);

    m_model = new TSearchRowsModel(titles, rows, rightAligned, this);
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_model);
    m_proxy->setFilterRole(kFoldedRole);
    m_proxy->setFilterKeyColumn(0);
    m_proxy->setFilterCaseSensitivity(Qt::CaseSensitive);

    m_filter = new QLineEdit(this);
    m_filter->setObjectName("edtFiltro");
    m_filter->setPlaceholderText(tr("Filtrar por código ou nome"));
    m_filter->setClearButtonEnabled(true);
    m_filter->installEventFilter(this);

    m_list = new QTableView(this);
    m_list->setObjectName("grdPesquisa");
    m_list->setModel(m_proxy);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->hide();
    m_list->setWordWrap(false);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->installEventFilter(this);
    // Each column as wide as its texts (a sample of the rows), the widest one
    // stretching over what is left.
    const QFontMetrics metrics = m_list->fontMetrics();
    const QFontMetrics titleMetrics(m_list->horizontalHeader()->font());
    std::vector<int> widths(static_cast<std::size_t>(titles.size()), 0);
    const int sample = std::min(static_cast<int>(rows.size()), 500);
    for (int c = 0; c < titles.size(); ++c) {
        int width = titleMetrics.horizontalAdvance(titles[c]) + 24;
        for (int r = 0; r < sample; ++r)
            if (c < rows[static_cast<std::size_t>(r)].size())
                width = std::max(width, metrics.horizontalAdvance(rows[static_cast<std::size_t>(r)][c]) + 16);
        widths[static_cast<std::size_t>(c)] = width;
    }
    const int widest =
        widths.empty() ? -1 : static_cast<int>(std::max_element(widths.begin(), widths.end()) - widths.begin());
    int others = 0;
    for (int c = 0; c < titles.size(); ++c) {
        if (c == widest) {
            m_list->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Stretch);
            continue;
        }
        m_list->setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
        others += widths[static_cast<std::size_t>(c)];
    }
    connect(m_list, &QTableView::doubleClicked, this, [this](const QModelIndex&) { PickCurrent(); });

    m_notFound = new QLabel(notFound, this);
    m_notFound->setObjectName("lblNaoEncontrado");
    m_notFound->setAlignment(Qt::AlignCenter);

    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    m_ok->setObjectName("btnOK");
    m_cancel = buttons->addButton("Cancelar", QDialogButtonBox::RejectRole);
    m_cancel->setObjectName("btnCancelar");
    m_ok->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    connect(m_ok, &QPushButton::clicked, this, &TSearchDialog::PickCurrent);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_filter);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_notFound);
    layout->addWidget(buttons);

    connect(m_filter, &QLineEdit::textChanged, this, &TSearchDialog::ApplyFilter);
    ApplyFilter(QString());
    // Wide enough for the narrow columns and a fair part of the widest, within the screen.
    const int wanted = others + (widest >= 0 ? std::min(widths[static_cast<std::size_t>(widest)], 420) : 0) + 48;
    int limit = 1000;
    if (const QScreen* screen = parent != nullptr ? parent->screen() : QApplication::primaryScreen())
        limit = screen->availableGeometry().width() * 9 / 10;
    resize(std::clamp(wanted, 420, std::max(420, limit)), 420);
    m_filter->setFocus();
}

QString TSearchDialog::FoldText(const QString& text)
{
    // Plain ASCII (every code, most names) has no accents to take apart: its lower case
    // is its folded form.
    if (std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() < 128; }))
        return text.toLower();
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar ch : decomposed) {
        if (ch.category() == QChar::Mark_NonSpacing)
            continue;
        out.append(ch);
    }
    return out.toCaseFolded();
}

int TSearchDialog::VisibleRows() const { return m_proxy->rowCount(); }

void TSearchDialog::ApplyFilter(const QString& text)
{
    m_proxy->setFilterFixedString(FoldText(text.trimmed()));
    const bool any = m_proxy->rowCount() > 0;
    m_list->setVisible(any);
    m_notFound->setVisible(!any);
    if (any) {
        // Also when the first row was current already: the list may have been scrolled
        // away from it, and Enter picks it.
        m_list->setCurrentIndex(m_proxy->index(0, 0));
        m_list->scrollTo(m_list->currentIndex());
    }
}

void TSearchDialog::PickCurrent()
{
    const QModelIndex current = m_list->currentIndex();
    // With nothing to pick the dialog stays open and m_picked keeps its value.
    if (!current.isValid() || m_proxy->rowCount() == 0)
        return;
    m_picked = m_proxy->mapToSource(current.siblingAtColumn(0)).data(Qt::UserRole).toInt();
    accept();
}

bool TSearchDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const TWord key = KeyStrokeOf(*static_cast<QKeyEvent*>(event)).Key;
        switch (key) {
        case VK_RETURN: PickCurrent(); return true;
        case VK_UP:
        case VK_DOWN:
        case VK_PRIOR:
        case VK_NEXT:
            // Arrows in the filter box move through the list, so the hands stay
            // on the keyboard while narrowing and choosing.
            if (watched == m_filter && m_proxy->rowCount() > 0) {
                const int row = m_list->currentIndex().isValid() ? m_list->currentIndex().row() : 0;
                const int step = (key == VK_UP || key == VK_PRIOR) ? -1 : 1;
                const int next = std::clamp(row + step, 0, m_proxy->rowCount() - 1);
                m_list->setCurrentIndex(m_proxy->index(next, 0));
                return true;
            }
            break;
        default: break;
        }
    }
    return QDialog::eventFilter(watched, event);
}
