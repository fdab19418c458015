#include "host/qt/busyindicator.h"

#include "host/qt/qtkeys.h"

#include <QApplication>

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>

TBusyIndicator::TBusyIndicator(QWidget* host, int delayMs)
    : m_host(host), m_timer(new QTimer(this)), m_panel(new QFrame),
      m_box(new QLabel(QString::fromUtf8("Aguarde\u2026"))), m_cancel(new QPushButton("Cancelar")), m_delayMs(delayMs)
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &TBusyIndicator::ShowBox);
    m_panel->setObjectName("frmAguarde");
    m_panel->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    m_panel->setStyleSheet("QFrame#frmAguarde { background: #fffbe6; border: 1px solid #a08c3c; }");
    auto* layout = new QHBoxLayout(m_panel);
    layout->setContentsMargins(12, 8, 8, 8);
    layout->setSpacing(12);
    m_box->setObjectName("lblAguarde");
    m_box->setAlignment(Qt::AlignCenter);
    m_cancel->setObjectName("btnCancelarEspera");
    m_cancel->setToolTip("Desistir de esperar (Esc): o que ia ser gravado continua pendente");
    m_cancel->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_box);
    layout->addWidget(m_cancel);
    m_box->setParent(m_panel);
    connect(m_cancel, &QPushButton::clicked, this, &TBusyIndicator::Cancel);
}

TBusyIndicator::~TBusyIndicator()
{
    while (m_depth > 0)
        Stop();
    if (m_filtering)
        qApp->removeEventFilter(this);
    delete m_panel;
}

void TBusyIndicator::Cancel()
{
    if (m_callWait && OnCancel)
        OnCancel();
}

bool TBusyIndicator::eventFilter(QObject* watched, QEvent* event)
{
    // The box's own window (input reaches a window before its widgets) or a widget of it.
    const bool onBox =
        watched == m_panel->windowHandle() ||
        (watched->isWidgetType() && (watched == m_panel || m_panel->isAncestorOf(static_cast<QWidget*>(watched))));
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // No shortcut runs a command during the call: the key comes as a key press.
        event->accept();
        return true;
    case QEvent::KeyPress:
        if (KeyStrokeOf(*static_cast<QKeyEvent*>(event)).Key == VK_ESCAPE) {
            Cancel();
            return true;
        }
        [[fallthrough]];
    case QEvent::KeyRelease: m_keptKeys.emplace_back(watched, std::unique_ptr<QEvent>(event->clone())); return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel: return !onBox;
    default: return QObject::eventFilter(watched, event);
    }
}

void TBusyIndicator::DeliverKeptKeys()
{
    auto kept = std::move(m_keptKeys);
    m_keptKeys.clear();
    for (auto& [target, event] : kept)
        if (!target.isNull())
            QCoreApplication::postEvent(target.data(), event.release());
}

void TBusyIndicator::Start()
{
    if (m_depth++ > 0)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_since.start();
    m_head = 0;
    m_timer->start(m_delayMs);
}

void TBusyIndicator::CallWaiting(int alreadyMs)
{
    if (!m_callWait) {
        m_callWait = true;
        const bool outermost = m_depth == 0;
        Start();
        if (outermost) {
            // The call has waited a tick already before its first report.
            m_head = alreadyMs;
            m_timer->start(std::max(0, m_delayMs - alreadyMs));
        }
    }
    Tick();
}

void TBusyIndicator::CallDone()
{
    if (!m_callWait)
        return;
    m_callWait = false;
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
    Stop();
    DeliverKeptKeys();
}

void TBusyIndicator::Stop()
{
    if (m_depth == 0)
        return;
    if (--m_depth > 0)
        return;
    m_timer->stop();
    m_panel->hide();
    QApplication::restoreOverrideCursor();
}

void TBusyIndicator::ShowBox()
{
    if (m_depth == 0)
        return;
    // "Cancelar" is for a server call only.
    m_cancel->setVisible(m_callWait);
    m_panel->adjustSize();
    QRect area;
    if (m_host != nullptr && m_host->isVisible())
        area = QRect(m_host->mapToGlobal(QPoint(0, 0)), m_host->size());
    else if (QScreen* screen = QApplication::primaryScreen())
        area = screen->availableGeometry();
    m_panel->move(area.center() - QPoint(m_panel->width() / 2, m_panel->height() / 2));
    m_panel->show();
    m_panel->raise();
}

void TBusyIndicator::Tick()
{
    if (m_depth == 0 || m_since.elapsed() + m_head < m_delayMs)
        return;
    if (!m_panel->isVisible()) {
        m_timer->stop();
        ShowBox();
    }
    if (m_callWait && !m_filtering) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
    QCoreApplication::processEvents(m_callWait
                                        ? QEventLoop::ExcludeSocketNotifiers
                                        : QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
}
