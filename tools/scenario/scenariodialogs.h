#pragma once
// TScenarioDialogs: the dialog service of a scenario run. It records the texts of
// the messages and questions shown and the busy-animation starts, and answers the
// questions and searches from the queues that the script fills (`answer`, `pick`).
//
// A question or search with an empty queue, or a pick whose code no row of the
// list carries, cannot be answered: the service notes a script error and ends the
// running user action with the silent abort; the runner then stops with that error.

#include "host/vcl/dialogs.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

class TScenarioDialogs : public IDialogService {
public:
    /// The next confirmation's answer.
    void QueueAnswer(TModalResult answer) { m_answers.push_back(answer); }
    /// The next search's outcome: the row whose first column (the data set's first
    /// visible field) equals code, or (nullopt)
    /// the dialog closed without a pick.
    void QueuePick(std::optional<std::string> code) { m_picks.push_back(std::move(code)); }

    /// Texts shown since the last TakeShown, in order.
    std::vector<std::string> TakeShown();
    /// Busy-animation starts since the last TakeBusy.
    int TakeBusy();
    /// Answers and picks queued and not used yet.
    std::size_t PendingAnswers() const { return m_answers.size(); }
    std::size_t PendingPicks() const { return m_picks.size(); }
    /// The script error met while answering, if any (cleared by taking it).
    std::optional<std::string> TakeScriptError();

    void ShowError(const std::string& text) override;
    TModalResult Confirm(const std::string& text) override;
    bool Search(TDataSource& source, const std::string& caption, const std::string& notFound) override;
    void BusyStart() override { ++m_busy; }
    void BusyStop() override {}

private:
    [[noreturn]] void Fail(std::string message);

    std::deque<TModalResult> m_answers;
    std::deque<std::optional<std::string>> m_picks;
    std::vector<std::string> m_shown;
    int m_busy = 0;
    std::optional<std::string> m_scriptError;
};
