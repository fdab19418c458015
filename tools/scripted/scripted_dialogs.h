#pragma once
// TScriptedDialogs: the dialog service of the tests and of the scenario runner. It
// records what was shown and answers the questions and searches from queues that
// the test or the script fills.
//
// What was shown, three ways:
//   Trace()        every call as one string: "Error(text);", "Confirm(text);",
//                  "Search(caption|notFound);", "BusyStart;", "BusyStop;";
//   TakeShown()    the texts of the messages and questions, in order;
//   TakeBusyStarts() / BusyDepth()  the busy animation's starts, and how many are
//                  still running.
//
// A question or search with nothing queued, or a queued answer that cannot be
// given (a pick of a code the list does not hold), is unscripted: the handler set
// with SetOnUnscripted runs, then EUnscriptedDialog is raised from the dialog call.
// The scenario runner's handler notes a script error and ends the user action; the
// tests' TTestDialogs (tests/support/test_dialogs.h) fails the running test.

#include "host/vcl/dialogs.h"

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

/// A dialog that nothing was queued for, or a queued answer that cannot be given.
class EUnscriptedDialog : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class TScriptedDialogs : public IDialogService {
public:
    /// Answers a search over source listed under caption: moves the data set to the
    /// picked row and returns true, or returns false for a dialog closed without a
    /// pick. An answer that cannot be given raises EUnscriptedDialog.
    using TSearchAnswer = std::function<bool(TDataSource& source, const std::string& caption)>;

    /// What was left unscripted.
    enum class TUnscripted { Question, Search, Pick };
    /// Runs before EUnscriptedDialog is raised; it may raise something else instead.
    using TUnscriptedHandler = std::function<void(TUnscripted what, const std::string& message)>;
    void SetOnUnscripted(TUnscriptedHandler handler) { m_onUnscripted = std::move(handler); }

    /// The next question's answer.
    void QueueConfirm(TModalResult answer) { m_confirms.push_back(answer); }
    /// The next search's outcome.
    void QueueSearch(TSearchAnswer answer) { m_searches.push_back(std::move(answer)); }

    /// The dialog closed without a pick.
    static TSearchAnswer Cancelled();
    /// The user picks the row that is current.
    static TSearchAnswer PickCurrent();
    /// The user picks the row numbered recNo (1-based) of the searched record set.
    static TSearchAnswer PickRow(int recNo);
    /// The user picks the row whose first column (the record set's first visible
    /// field, as text) equals code; the first such row, walking the list as it stands.
    static TSearchAnswer PickCode(std::string code);

    const std::string& Trace() const { return m_trace; }
    void ClearTrace() { m_trace.clear(); }
    /// The texts of the messages and questions shown since the last TakeShown.
    std::vector<std::string> TakeShown();
    /// Busy-animation starts since the last TakeBusyStarts.
    int TakeBusyStarts();
    /// BusyStart calls not yet matched by BusyStop.
    int BusyDepth() const { return m_busy; }
    std::size_t PendingConfirms() const { return m_confirms.size(); }
    std::size_t PendingSearches() const { return m_searches.size(); }

    void ShowError(const std::string& text) override;
    TModalResult Confirm(const std::string& text) override;
    bool Search(TDataSource& source, const std::string& caption, const std::string& notFound) override;
    void BusyStart() override;
    void BusyStop() override;

private:
    [[noreturn]] void Unscripted(TUnscripted what, const std::string& message);

    std::string m_trace;
    std::vector<std::string> m_shown;
    std::deque<TModalResult> m_confirms;
    std::deque<TSearchAnswer> m_searches;
    TUnscriptedHandler m_onUnscripted;
    int m_busy = 0;
    int m_busyStarts = 0;
};
