#pragma once
// The automation probe of the desktop host, for acceptance tests that drive the
// real window with real input events (xdotool under a virtual display): it only
// reads. Every 100 ms, while the host runs, it writes to a file (whole, replaced
// at once) what a test needs to find things on the screen and to wait for them:
// the visible windows, their named widgets with their place on the screen
// (global coordinates), texts, enabled and focus states, the grids' cells, the
// open list's entries, the menus' entries and the open message boxes. Off unless
// the host is started with GER17900_UI_PROBE naming the file; nothing else of the
// host depends on it. The file is JSON; see tests/gui/README.md.

#include <QObject>
#include <QString>

class QTimer;

class TUiProbe : public QObject {
    Q_OBJECT
public:
    explicit TUiProbe(QString path, QObject* parent = nullptr);

    /// The snapshot as the file gets it.
    static QByteArray Snapshot();

private:
    void Write();

    QString m_path;
    QTimer* m_timer;
    QByteArray m_last;
};
