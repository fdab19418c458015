#pragma once
// The busy animation: the wait cursor at once, and a small "Aguarde…" box over
// the main window when the wait lasts longer than the delay. Start and Stop nest;
// the last Stop restores the cursor and hides the box.

#include <QObject>

class QLabel;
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

    /// Current nesting depth; 0 when idle.
    int Depth() const { return m_depth; }
    /// The "Aguarde…" box (hidden unless a wait has outlasted the delay).
    QLabel* Box() const { return m_box; }

    /// Shows the box now if a wait is running. The delay timer calls it; code that
    /// keeps the event loop turning during a long call gets the box after the delay.
    void ShowBox();

private:
    QWidget* m_host;
    QTimer* m_timer;
    QLabel* m_box;
    int m_depth = 0;
};
