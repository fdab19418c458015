#pragma once
// The one interface through which headless code shows dialogs. The application
// object holds it (TApplication::Dialogs); the desktop shell installs the Qt one,
// tests a scripted one that records what was shown and answers from a queue.

#include <string>

class TDataSource;

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum class TModalResult { mrNone, mrOk, mrCancel, mrYes, mrNo };

class IDialogService {
public:
    virtual ~IDialogService() = default;

    /// Shows an error message and waits until the user closes it.
    virtual void ShowError(const std::string& text) = 0;

    /// A yes/no question (a confirmation with the buttons Yes and No); mrYes or mrNo.
    virtual TModalResult Confirm(const std::string& text) = 0;

    /// The search dialog: lists the rows of source's data set under caption
    /// (notFound is shown when nothing matches). Returns true when the user
    /// picked a row; that row is then the data set's current row.
    virtual bool Search(TDataSource& source, const std::string& caption, const std::string& notFound) = 0;

    /// Busy animation: shown from BusyStart until the matching BusyStop.
    virtual void BusyStart() = 0;
    virtual void BusyStop() = 0;
};
