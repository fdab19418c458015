#pragma once
// A dialog service for the shared-library tests: records every call as a trace
// and answers searches from a queue.

#include "host/vcl/dialogs.h"

#include <deque>
#include <string>

class TRecordingDialogs : public IDialogService {
public:
    std::string trace;
    std::deque<bool> searchAnswers;

    void ShowError(const std::string& text) override { trace += "Error(" + text + ");"; }
    TModalResult Confirm(const std::string& text) override
    {
        trace += "Confirm(" + text + ");";
        return TModalResult::mrYes;
    }
    bool Search(TDataSource&, const std::string& caption, const std::string& notFound) override
    {
        trace += "Search(" + caption + "|" + notFound + ");";
        const bool answer = !searchAnswers.empty() && searchAnswers.front();
        if (!searchAnswers.empty())
            searchAnswers.pop_front();
        return answer;
    }
    void BusyStart() override { trace += "BusyStart;"; }
    void BusyStop() override { trace += "BusyStop;"; }
};
