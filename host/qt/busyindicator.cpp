#include "host/qt/busyindicator.h"

#include <QApplication>

#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <algorithm>

TBusyIndicator::TBusyIndicator(QWidget* host, int delayMs)
    : m_host(host), m_timer(new QTimer(this)), m_box(new QLabel(QString::fromUtf8("Aguarde\u2026"))), m_delayMs(delayMs)
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &TBusyIndicator::ShowBox);
    m_box->setObjectName("lblAguarde");
    m_box->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    m_box->setAlignment(Qt::AlignCenter);
    m_box->setMargin(12);
    m_box->setStyleSheet("QLabel { background: #fffbe6; border: 1px solid #a08c3c; }");
}

TBusyIndicator::~TBusyIndicator()
{
    while (m_depth > 0)
        Stop();
    delete m_box;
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
    Stop();
}

void TBusyIndicator::Stop()
{
    if (m_depth == 0)
        return;
    if (--m_depth > 0)
        return;
    m_timer->stop();
    m_box->hide();
    QApplication::restoreOverrideCursor();
}

void TBusyIndicator::ShowBox()
{
    if (m_depth == 0)
        return;
    m_box->adjustSize();
    QRect area;
    if (m_host != nullptr && m_host->isVisible())
        area = QRect(m_host->mapToGlobal(QPoint(0, 0)), m_host->size());
    else if (QScreen* screen = QApplication::primaryScreen())
        area = screen->availableGeometry();
    m_box->move(area.center() - QPoint(m_box->width() / 2, m_box->height() / 2));
    m_box->show();
    m_box->raise();
}

void TBusyIndicator::Tick()
{
    if (m_depth == 0 || m_since.elapsed() + m_head < m_delayMs)
        return;
    if (!m_box->isVisible()) {
        m_timer->stop();
        ShowBox();
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
}
