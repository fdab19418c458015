#pragma once
// The busy animation: the wait cursor at once, and a small "Aguarde…" box over
// the main window when the wait lasts longer than the delay. Start and Stop nest;
// the last Stop restores the cursor and hides the box.
//
// A server call is a wait of its own, whoever started it: the connections' wait
// hook reports it (CallWaiting, every tick while the call blocks) and its end
// (CallDone), so a load that stalls shows the box as a save does.

#include <QElapsedTimer>
#include <QObject>

#include <QPointer>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QEvent;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class QWidget;

class TBusyIndicator : public QObject {
    Q_OBJECT
public:
    /// host: the window the box is centred on (may be null: centred on the screen).
    explicit TBusyIndicator(QWidget* host = nullptr, int delayMs = 300);
    ~TBusyIndicator() override;

    void Start();
    void Stop();

    /// A server call is still waiting (the connections' wait hook, about every
    /// alreadyMs): the first report starts a wait dated alreadyMs back, then Tick.
    void CallWaiting(int alreadyMs);
    /// The call that CallWaiting reported is over: its wait stops.
    void CallDone();

    /// Current nesting depth; 0 when idle.
    int Depth() const { return m_depth; }
    /// The "Aguarde…" text of the box (hidden unless a wait has outlasted the delay).
    QLabel* Box() const { return m_box; }
    /// The box's "Cancelar" (Esc too, while a call waits): OnCancel.
    QPushButton* CancelButton() const { return m_cancel; }
    /// What "Cancelar" does: the host gives up the call under way
    /// (TNetConnection::CancelWait). Unset: the button does nothing.
    std::function<void()> OnCancel;

    /// Shows the box now if a wait is running. The delay timer calls it; code that
    /// keeps the event loop turning during a long call gets the box after the delay.
    void ShowBox();

    /// For a wait that blocks the event loop (a synchronous server call calls it
    /// through the connection's wait hook): once the delay since the outermost Start
    /// is over, shows the box and lets Qt paint it. Events other than socket
    /// notifications are handled meanwhile, but user input reaches only the box: a
    /// click on "Cancelar" or Esc cancels; other keys are kept and delivered, in
    /// order, to the widget they were meant for once the call is over; other clicks
    /// are dropped. Does nothing while idle or before the delay.
    void Tick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Cancel();
    /// The keys kept during the call, to their widgets (once the wait is over).
    void DeliverKeptKeys();

    QWidget* m_host;
    QTimer* m_timer;
    QFrame* m_panel;
    QLabel* m_box;
    QPushButton* m_cancel;
    bool m_filtering = false;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> m_keptKeys;
    QElapsedTimer m_since;
    qint64 m_head = 0;  ///< milliseconds the outermost wait had run before Start saw it
    int m_delayMs;      ///< how long a wait runs before the box shows
    int m_depth = 0;
    bool m_callWait = false;
};
