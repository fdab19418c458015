#pragma once
// A scripted dialog service for tests: records every dialog shown as one trace
// string and answers confirmations and searches from queues.
//
// Trace entries: "Error(text);", "Confirm(text);", "Search(caption|notFound);",
// "BusyStart;", "BusyStop;". A confirmation or search with an empty queue is a
// test failure (reported through GoogleTest) answered mrNo / not picked.

#include "host/vcl/dialogs.h"

#include <deque>
#include <functional>
#include <string>

class TScriptedDialogs : public IDialogService {
public:
    /// Answers a search: moves the data set to the picked row and returns true,
    /// or returns false for a cancelled dialog.
    using TSearchAnswer = std::function<bool(TDataSource& source)>;

    void QueueConfirm(TModalResult answer) { m_confirms.push_back(answer); }
    void QueueSearch(TSearchAnswer answer) { m_searches.push_back(std::move(answer)); }
    static TSearchAnswer Cancelled()
    {
        return [](TDataSource&) { return false; };
    }
    /// The user picks the row numbered recNo (1-based) of the searched record set.
    static TSearchAnswer PickRow(int recNo);

    const std::string& Trace() const { return m_trace; }
    void ClearTrace() { m_trace.clear(); }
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
    std::string m_trace;
    std::deque<TModalResult> m_confirms;
    std::deque<TSearchAnswer> m_searches;
    int m_busy = 0;
};
