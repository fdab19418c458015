/*
 * Checks the wait cursor, the nesting depth and the delayed text box of the busy indicator. Two
 * tests need no waiting, and one runs an event loop until the delay has passed. The override
 * cursor belongs to the whole application, so each test balances its starts with stops.
 */
#include "host/qt/busyindicator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTimer>

namespace {

TEST(BusyIndicator, WaitCursorAtOnceBoxOnlyAfterTheDelay)
{
    TBusyIndicator busy(nullptr, 300);
    busy.Start();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_FALSE(busy.Box()->isVisible());
    // Called directly, in place of waiting out the 300 ms.
    busy.ShowBox();
    EXPECT_TRUE(busy.Box()->isVisible());
    EXPECT_EQ(busy.Box()->text(), QString::fromUtf8("Aguarde\u2026"));
    busy.Stop();
    EXPECT_FALSE(busy.Box()->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(BusyIndicator, NestedStartsNeedAsManyStops)
{
    TBusyIndicator busy;
    busy.Start();
    busy.Start();
    busy.Stop();
    EXPECT_EQ(busy.Depth(), 1);
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    busy.Stop();
    busy.Stop();  // one too many: ignored, the cursor stack stays balanced
    EXPECT_EQ(busy.Depth(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(BusyIndicator, BoxAppearsWhenTheEventLoopTurnsPastTheDelay)
{
    TBusyIndicator busy(nullptr, 10);
    busy.Start();
    QEventLoop loop;
    QTimer poll;
    // Leaves the loop as soon as the box is seen, so the test normally lasts little longer than
    // the 10 ms delay.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (busy.Box()->isVisible())
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);  // a guard, not a measured bound
    loop.exec();
    EXPECT_TRUE(busy.Box()->isVisible());
    busy.Stop();
    busy.ShowBox();  // a late timer after the wait: nothing shows
    EXPECT_FALSE(busy.Box()->isVisible());
}

}  // namespace
