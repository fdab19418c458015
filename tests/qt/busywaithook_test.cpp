#include "shell/busywaithook.h"

#include "host/config/config.h"
#include "host/qt/busyindicator.h"
#include "host/qt/qtdialogservice.h"
#include "tests/host/net/script_server.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <thread>

namespace {

using namespace ger_test;

// Records the box's Show, Paint and Hide events under the phase they fall in,
// each run of the same entry once.
class TBoxEvents : public QObject {
public:
    // Set by the test before each stage and put in front of the event names, so the trace tells
    // when an event happened.
    std::string phase;
    std::string trace;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const char* name = event->type() == QEvent::Show    ? "Show"
                           : event->type() == QEvent::Paint ? "Paint"
                           : event->type() == QEvent::Hide  ? "Hide"
                                                            : nullptr;
        if (name != nullptr) {
            const std::string entry = phase + name + ";";
            // Drops a repeat of the last entry, since the number of paints may vary; the same
            // entry after a different one is added again.
            if (!trace.ends_with(entry))
                trace += entry;
        }
        // The base filter returns false, so the box still receives the event.
        return QObject::eventFilter(watched, event);
    }
};

TEST(BusyWaitHook, AguardeShowsAndPaintsDuringASlowCallAndIsGoneAfterIt)
{
    TScriptServer server([](const json::object&) {
        // Long enough for the box to pass its delay and be painted before the reply comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return TScriptReply{R"({"jsonrpc":"2.0","id":1,"result":{"value":"ok"}})"};
    });
    TQtDialogService dialogs;
    TBusyWaitHook hook(dialogs.Busy());
    TBoxEvents events;
    dialogs.Busy().Box()->installEventFilter(&events);
    TNetConnection conn{TConfig{}};
    conn.SetPort(server.Port());
    conn.SetCallTimeoutMs(10000);

    events.phase = "call:";
    dialogs.BusyStart();
    const json::value v = conn.AppServer().Call("setOutrasInf");
    events.phase = "after:";
    // Read before BusyStop: the wait begun by BusyStart outlasts the call, so the box must still
    // be up, and its Hide falls under "after:".
    const bool visibleAtReply = dialogs.Busy().Box()->isVisible();
    dialogs.BusyStop();

    EXPECT_EQ(json::serialize(v), R"("ok")");
    EXPECT_TRUE(visibleAtReply);
    EXPECT_EQ(events.trace, "call:Show;call:Paint;after:Hide;");
    EXPECT_FALSE(dialogs.Busy().Box()->isVisible());
}

TEST(BusyWaitHook, CancelarGivesUpACallThatHangsAndTheKeysTypedMeanwhileArriveAfterIt)
{
    // A server that holds the reply far longer than the user waits.
    TScriptServer server([](const json::object&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        return TScriptReply{R"({"jsonrpc":"2.0","id":1,"result":{"value":"late"}})"};
    });
    TQtDialogService dialogs;
    TBusyWaitHook hook(dialogs.Busy());
    TNetConnection conn{TConfig{}};
    conn.SetPort(server.Port());
    conn.SetCallTimeoutMs(60000);
    QLineEdit edit;
    edit.show();
    edit.setFocus();

    // While the box shows: "12" typed into the edit, then a click on Cancelar.
    bool clicked = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (clicked || !dialogs.Busy().CancelButton()->isVisible())
            return;
        clicked = true;
        QTest::keyClick(&edit, Qt::Key_1);
        QTest::keyClick(&edit, Qt::Key_2);
        dialogs.Busy().CancelButton()->click();
    });
    poll.start(20);
    // Without the cancel the call would return the late reply.
    EXPECT_THROW(conn.AppServer().Call("setOutrasInf"), ENetError);
    poll.stop();
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(dialogs.Busy().Box()->isVisible());
    // Nothing typed reached the edit during the call; it arrives once the call is over.
    EXPECT_EQ(edit.text(), "");
    QCoreApplication::processEvents();
    EXPECT_EQ(edit.text(), "12");
    // The connection was dropped: the late reply is never read as the next call's.
    EXPECT_FALSE(conn.Connected());
}

TEST(BusyWaitHook, ALoadThatStallsShowsAguardeThoughNothingStartedTheAnimation)
{
    TScriptServer server([](const json::object&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return TScriptReply{R"({"jsonrpc":"2.0","id":1,"result":{"value":{"ok":true,"data":null}}})"};
    });
    TQtDialogService dialogs;
    TBusyWaitHook hook(dialogs.Busy());
    TBoxEvents events;
    dialogs.Busy().Box()->installEventFilter(&events);
    TNetConnection conn{TConfig{}};
    conn.SetPort(server.Port());
    conn.SetCallTimeoutMs(10000);

    events.phase = "call:";
    // No BusyStart surrounds this call, so the box must also be hidden before Call returns.
    conn.AppServer().Call("getInformacoes");
    events.phase = "after:";

    // Shown and painted while the call waited, gone with its end; nothing left behind.
    EXPECT_EQ(events.trace, "call:Show;call:Paint;call:Hide;");
    EXPECT_EQ(dialogs.Busy().Depth(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(BusyWaitHook, ACallThatFailsEndsItsWaitToo)
{
    TScriptServer server([](const json::object&) {
        // The reply comes after 400 ms but the client gives up after 150 ms, so Call throws while
        // the server still sleeps.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return TScriptReply{R"({"jsonrpc":"2.0","id":1,"result":{"value":"late"}})"};
    });
    TQtDialogService dialogs;
    TBusyWaitHook hook(dialogs.Busy());
    TNetConnection conn{TConfig{}};
    conn.SetPort(server.Port());
    conn.SetCallTimeoutMs(150);
    EXPECT_THROW(conn.AppServer().Call("getInformacoes"), ENetError);
    // The exception must not leave the wait open: the depth, the box and the cursor are back at
    // rest.
    EXPECT_EQ(dialogs.Busy().Depth(), 0);
    EXPECT_FALSE(dialogs.Busy().Box()->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
