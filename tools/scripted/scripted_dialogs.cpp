/*
 * Answers dialog calls from two first-in, first-out queues and logs a call before looking at its
 * queue, so one with no answer still shows in the trace. A queued search outcome is a function
 * that runs when its search comes up, against the record set as it stands then. Missing answers
 * and impossible picks both end in Unscripted, which leaves by an exception.
 */
#include "tools/scripted/scripted_dialogs.h"

#include "host/db/clientdataset.h"
#include "host/db/datasource.h"
#include "host/db/field.h"

#include <utility>

TScriptedDialogs::TSearchAnswer TScriptedDialogs::Cancelled()
{
    return [](TDataSource&, const std::string&) { return false; };
}

TScriptedDialogs::TSearchAnswer TScriptedDialogs::PickCurrent()
{
    return [](TDataSource&, const std::string&) { return true; };
}

TScriptedDialogs::TSearchAnswer TScriptedDialogs::PickRow(int recNo)
{
    return [recNo](TDataSource& source, const std::string& caption) {
        if (source.DataSet() == nullptr)
            throw EUnscriptedDialog("the search \"" + caption + "\" has no record set to pick row " +
                                    std::to_string(recNo) + " of");
        source.DataSet()->SetRecNo(recNo);
        return true;
    };
}

TScriptedDialogs::TSearchAnswer TScriptedDialogs::PickCode(std::string code)
{
    return [code = std::move(code)](TDataSource& source, const std::string& caption) {
        TClientDataSet* data = source.DataSet();
        // The list's first column is the data set's first visible field.
        TField* first = nullptr;
        if (data != nullptr && data->Active())
            for (TField* field : data->Fields())
                if (first == nullptr && field->Visible())
                    first = field;
        // Covers a missing, closed or empty-of-visible-fields record set alike, since each leaves
        // first null; data is therefore not null in the walk below.
        if (first == nullptr)
            throw EUnscriptedDialog("the search \"" + caption + "\" lists nothing to pick " + code + " from");
        // Walk the list as it stands; the row found stays current, as a pick leaves it.
        for (data->First(); !data->Eof(); data->Next())
            if (first->AsString() == code)
                return true;
        throw EUnscriptedDialog("pick " + code + ": no row of the search \"" + caption +
                                "\" has it in its first column");
    };
}

std::vector<std::string> TScriptedDialogs::TakeShown()
{
    std::vector<std::string> shown;
    shown.swap(m_shown);
    return shown;
}

// Zeroes the count of starts but leaves m_busy alone: after two starts and one stop this returns
// 2, then 0, while BusyDepth stays 1.
int TScriptedDialogs::TakeBusyStarts() { return std::exchange(m_busyStarts, 0); }

void TScriptedDialogs::Unscripted(TUnscripted what, const std::string& message)
{
    if (m_onUnscripted)
        m_onUnscripted(what, message);
    // Reached when no handler is set or the handler returns; the callers rely on it, as they have
    // no value to give back.
    throw EUnscriptedDialog(message);
}

void TScriptedDialogs::ShowError(const std::string& text)
{
    m_trace += "Error(" + text + ");";
    m_shown.push_back(text);
}

TModalResult TScriptedDialogs::Confirm(const std::string& text)
{
    m_trace += "Confirm(" + text + ");";
    m_shown.push_back(text);
    if (m_confirms.empty())
        Unscripted(TUnscripted::Question, "the question \"" + text + "\" has no answer queued");
    const TModalResult answer = m_confirms.front();
    m_confirms.pop_front();
    return answer;
}

bool TScriptedDialogs::Search(TDataSource& source, const std::string& caption, const std::string& notFound)
{
    m_trace += "Search(" + caption + "|" + notFound + ");";
    if (m_searches.empty())
        Unscripted(TUnscripted::Search, "the search \"" + caption + "\" has no outcome queued");
    // Taken off the queue before it runs, so a pick that fails is used up and the next search gets
    // the next outcome.
    const TSearchAnswer answer = std::move(m_searches.front());
    m_searches.pop_front();
    // The empty-queue case stays outside this try; inside, its exception would be caught and the
    // handler run a second time, as a Pick.
    try {
        return answer(source, caption);
    } catch (const EUnscriptedDialog& e) {
        Unscripted(TUnscripted::Pick, e.what());
    }
}

void TScriptedDialogs::BusyStart()
{
    m_trace += "BusyStart;";
    ++m_busy;
    ++m_busyStarts;
}

void TScriptedDialogs::BusyStop()
{
    m_trace += "BusyStop;";
    --m_busy;
}
