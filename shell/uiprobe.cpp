#include "shell/uiprobe.h"

#include "host/qt/dbgridmodel.h"
#include "host/qt/dbgridview.h"
#include "host/qt/formview.h"
#include "host/vcl/dbgrids.h"
#include "host/vcl/forms.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QStyle>
#include <QStyleOptionComplex>
#include <QStyleOptionTitleBar>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace {

QJsonArray Rect(const QWidget* widget, QRect local)
{
    const QPoint origin = widget->mapToGlobal(local.topLeft());
    return QJsonArray{origin.x(), origin.y(), local.width(), local.height()};
}

QJsonArray Rect(const QWidget* widget) { return Rect(widget, widget->rect()); }

QJsonObject Widget(const QWidget* w)
{
    QJsonObject o{{"name", w->objectName()},
                  {"class", w->metaObject()->className()},
                  {"rect", Rect(w)},
                  {"enabled", w->isEnabled()},
                  {"focus", w->hasFocus()}};
    if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
        o["text"] = edit->text();
        o["cursor"] = edit->cursorPosition();
        o["selection"] = QJsonArray{edit->selectionStart(), edit->selectedText().size()};
    } else if (const auto* label = qobject_cast<const QLabel*>(w)) {
        // A label with an accelerator draws rich text; the probe reads what it shows.
        const QVariant shown = label->property("shownText");
        o["text"] = shown.isValid() ? shown.toString() : label->text();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        o["text"] = button->text();
    } else if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
        o["text"] = combo->currentIndex() >= 0 ? combo->currentText() : combo->placeholderText();
    } else if (const auto* tabs = qobject_cast<const QTabBar*>(w)) {
        QJsonArray list;
        for (int i = 0; i < tabs->count(); ++i)
            list.append(QJsonObject{{"text", QString::fromStdString(StripAccel(tabs->tabText(i).toStdString()))},
                                    {"enabled", tabs->isTabEnabled(i)},
                                    {"current", tabs->currentIndex() == i},
                                    {"rect", Rect(tabs, tabs->tabRect(i))}});
        o["tabs"] = list;
    }
    return o;
}

QJsonObject Grid(const TDBGridView* view)
{
    const QAbstractItemModel* model = view->model();
    const TDBGrid& grid = view->Grid();
    QJsonArray columns;
    for (int c = 0; c < model->columnCount(); ++c) {
        const int x = view->columnViewportPosition(c);
        columns.append(QJsonObject{{"title", model->headerData(c, Qt::Horizontal).toString()},
                                   {"rect", Rect(view->viewport(), QRect(x, 0, view->columnWidth(c), 0))}});
    }
    QJsonArray rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        QJsonArray cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells.append(model->index(r, c).data().toString());
        const int y = view->rowViewportPosition(r);
        rows.append(
            QJsonObject{{"cells", cells},
                        {"rect", Rect(view->viewport(), QRect(0, y, view->viewport()->width(), view->rowHeight(r)))},
                        {"shown", y >= 0 && y + view->rowHeight(r) <= view->viewport()->height()}});
    }
    const char* kind = "none";
    if (view->PickCombo()->isVisible())
        kind = "list";
    else if (view->EllipsisButton()->isVisible())
        kind = "ellipsis";
    else if (view->EditorLine()->isVisible())
        kind = "line";
    QJsonArray entries;
    const QAbstractItemView* list = view->PickCombo()->view();
    const bool listOpen = list->isVisible();
    for (int i = 0; listOpen && i < list->model()->rowCount(); ++i) {
        const QModelIndex index = list->model()->index(i, 0);
        entries.append(
            QJsonObject{{"text", index.data().toString()}, {"rect", Rect(list->viewport(), list->visualRect(index))}});
    }
    const QModelIndex current = view->currentIndex();
    QJsonObject editor{
        {"kind", kind}, {"text", QString::fromStdString(grid.EditorText())}, {"open", grid.EditorMode()}};
    if (view->PickCombo()->isVisible())
        editor["rect"] = Rect(view->PickCombo());
    if (view->EllipsisButton()->isVisible())
        editor["button"] = Rect(view->EllipsisButton());
    return QJsonObject{{"rect", Rect(view->viewport())},
                       {"focused", grid.Focused()},
                       {"current", QJsonArray{current.row(), current.column()}},
                       {"columns", columns},
                       {"rows", rows},
                       {"editor", editor},
                       {"list", QJsonObject{{"open", listOpen},
                                            {"current", listOpen ? list->currentIndex().row() : -1},
                                            {"entries", entries}}}};
}

QJsonArray Actions(const QWidget* owner, const QList<QAction*>& actions, const std::function<QRect(QAction*)>& rectOf)
{
    QJsonArray list;
    for (QAction* action : actions) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        QJsonObject o{{"name", action->objectName()},
                      {"text", action->text()},
                      {"enabled", action->isEnabled()},
                      {"shortcut", action->shortcut().toString(QKeySequence::PortableText)}};
        const QRect r = rectOf(action);
        if (r.isValid())
            o["rect"] = Rect(owner, r);
        list.append(o);
    }
    return list;
}

QJsonObject Window(QWidget* window)
{
    QJsonObject o{{"name", window->objectName()},
                  {"class", window->metaObject()->className()},
                  {"title", window->windowTitle()},
                  {"rect", Rect(window)},
                  {"active", window->isActiveWindow()}};
    QJsonArray widgets;
    QJsonObject grids;
    QJsonArray toolbars;
    QJsonArray menubars;
    QJsonArray subwindows;
    QJsonArray forms;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        if (auto* view = qobject_cast<TFormView*>(w); view != nullptr && !view->Detached()) {
            const TWinControl* active = view->Form().ActiveControl();
            forms.append(
                QJsonObject{{"name", view->objectName()},
                            {"active", active != nullptr ? QString::fromStdString(active->Name()) : QString()}});
        }
        if (const auto* grid = qobject_cast<const TDBGridView*>(w))
            grids[grid->objectName()] = Grid(grid);
        if (auto* bar = qobject_cast<QToolBar*>(w))
            toolbars.append(QJsonObject{{"name", bar->objectName()},
                                        {"actions", Actions(bar, bar->actions(), [bar](QAction* a) {
                                             const QWidget* button = bar->widgetForAction(a);
                                             return button != nullptr && button->isVisible() ? button->geometry()
                                                                                             : QRect();
                                         })}});
        if (auto* menus = qobject_cast<QMenuBar*>(w)) {
            QJsonObject m{{"rect", Rect(menus)}, {"actions", Actions(menus, menus->actions(), [menus](QAction* a) {
                                                      return menus->actionGeometry(a);
                                                  })}};
            if (QWidget* corner = menus->cornerWidget(Qt::TopLeftCorner); corner != nullptr && corner->isVisible())
                m["systemMenu"] = Rect(corner);
            if (QWidget* corner = menus->cornerWidget(Qt::TopRightCorner); corner != nullptr && corner->isVisible()) {
                // The restore button of a maximised child window, where its style draws it.
                QStyleOptionComplex opt;
                opt.initFrom(corner);
                opt.subControls = QStyle::SC_MdiMinButton | QStyle::SC_MdiNormalButton | QStyle::SC_MdiCloseButton;
                m["restoreButton"] = Rect(corner, corner->style()->subControlRect(QStyle::CC_MdiControls, &opt,
                                                                                  QStyle::SC_MdiNormalButton, corner));
            }
            menubars.append(m);
        }
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w)) {
            QStyleOptionTitleBar opt;
            opt.initFrom(sub);
            const int titleHeight = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &opt, sub);
            const char* state = sub->isMaximized() ? "maximized" : sub->isMinimized() ? "minimized" : "normal";
            subwindows.append(QJsonObject{{"title", sub->windowTitle()},
                                          {"rect", Rect(sub)},
                                          {"state", state},
                                          {"titleBar", Rect(sub, QRect(0, 0, sub->width(), titleHeight))}});
        }
        if (w->objectName().isEmpty() || w->objectName().startsWith("qt_"))
            continue;
        widgets.append(Widget(w));
    }
    o["widgets"] = widgets;
    o["grids"] = grids;
    o["toolbars"] = toolbars;
    o["menubars"] = menubars;
    o["subwindows"] = subwindows;
    if (const auto* area = window->findChild<QMdiArea*>())
        o["mdiArea"] = Rect(area->viewport());
    o["forms"] = forms;
    if (auto* menu = qobject_cast<QMenu*>(window))
        o["menu"] = Actions(menu, menu->actions(), [menu](QAction* a) { return menu->actionGeometry(a); });
    if (auto* box = qobject_cast<QMessageBox*>(window)) {
        QJsonArray buttons;
        for (QAbstractButton* b : box->buttons())
            buttons.append(QJsonObject{{"text", b->text()},
                                       {"rect", Rect(b)},
                                       {"default", b == static_cast<QAbstractButton*>(box->defaultButton())}});
        o["message"] = QJsonObject{{"text", box->text()}, {"buttons", buttons}};
    }
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        if (auto* status = main->findChild<QLabel*>("lblStatus"))
            o["status"] = status->text();
    }
    return o;
}

}  // namespace

TUiProbe::TUiProbe(QString path, QObject* parent) : QObject(parent), m_path(std::move(path)), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &TUiProbe::Write);
    m_timer->start(100);
}

QByteArray TUiProbe::Snapshot()
{
    QJsonArray windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            windows.append(Window(w));
    const QWidget* focus = QApplication::focusWidget();
    QJsonObject root{{"windows", windows},
                     {"focus", focus != nullptr ? focus->objectName() : QString()},
                     {"focusClass", focus != nullptr ? QString(focus->metaObject()->className()) : QString()},
                     {"cursorBusy", QApplication::overrideCursor() != nullptr &&
                                        QApplication::overrideCursor()->shape() == Qt::WaitCursor}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

void TUiProbe::Write()
{
    const QByteArray now = Snapshot();
    if (now == m_last)
        return;
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(now);
    file.write("\n");
    if (file.commit())
        m_last = now;
}
