#pragma once
// The desktop's dialog service: message boxes with Portuguese buttons, the search
// dialog over a data source's rows, and the busy indicator. The shell installs it
// in the application object; headless code reaches it only through IDialogService.

#include "host/vcl/dialogs.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QMessageBox;
class QWidget;
class TBusyIndicator;
class TSearchDialog;

class TQtDialogService : public IDialogService {
public:
    /// parent: the window dialogs are centred on (the active window when null).
    explicit TQtDialogService(QWidget* parent = nullptr);
    ~TQtDialogService() override;

    /// A message box with the error icon and one "OK" button.
    void ShowError(const std::string& text) override;
    /// A question with the buttons "Sim" and "Não"; "Não" is the default and Escape.
    TModalResult Confirm(const std::string& text) override;
    /// The search dialog over the data set's rows, the visible fields as columns
    /// under their labels; a pick moves the data set to the row picked.
    bool Search(TDataSource& source, const std::string& caption, const std::string& notFound) override;
    void BusyStart() override;
    void BusyStop() override;

    /// The search dialog over given rows; the index of the row picked, or -1.
    int SearchRows(const QString& caption, const QString& notFound, const QStringList& titles,
                   const std::vector<QStringList>& rows, const std::vector<bool>& rightAligned = {});

    TBusyIndicator& Busy() { return *m_busy; }

    /// Called with each dialog right before it runs modally (tests answer it).
    std::function<void(QMessageBox&)> OnMessageBox;
    /// The title of the message boxes (the application's display name until set).
    void SetTitle(const QString& title) { m_title = title; }
    QString Title() const;
    std::function<void(TSearchDialog&)> OnSearchDialog;

private:
    QWidget* DialogParent() const;

    QPointer<QWidget> m_parent;
    QString m_title;
    std::unique_ptr<TBusyIndicator> m_busy;
};
