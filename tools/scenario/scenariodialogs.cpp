#include "tools/scenario/scenariodialogs.h"

#include "host/db/clientdataset.h"
#include "host/db/datasource.h"
#include "host/db/field.h"
#include "host/vcl/sysutils.h"

std::vector<std::string> TScenarioDialogs::TakeShown()
{
    std::vector<std::string> shown;
    shown.swap(m_shown);
    return shown;
}

int TScenarioDialogs::TakeBusy()
{
    const int busy = m_busy;
    m_busy = 0;
    return busy;
}

std::optional<std::string> TScenarioDialogs::TakeScriptError()
{
    std::optional<std::string> error;
    error.swap(m_scriptError);
    return error;
}

void TScenarioDialogs::Fail(std::string message)
{
    if (!m_scriptError)
        m_scriptError = std::move(message);
    Abort();
}

void TScenarioDialogs::ShowError(const std::string& text) { m_shown.push_back(text); }

TModalResult TScenarioDialogs::Confirm(const std::string& text)
{
    m_shown.push_back(text);
    if (m_answers.empty())
        Fail("the question \"" + text + "\" has no answer queued (put `answer Yes` or `answer No` before the step)");
    const TModalResult answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

bool TScenarioDialogs::Search(TDataSource& source, const std::string& caption, const std::string& /*notFound*/)
{
    if (m_picks.empty())
        Fail("the search \"" + caption + "\" has no outcome queued (put `pick CODE` or `pick none` before the step)");
    const std::optional<std::string> code = m_picks.front();
    m_picks.pop_front();
    if (!code)
        return false;
    TClientDataSet* data = source.DataSet();
    // The list's first column is the data set's first visible field.
    TField* first = nullptr;
    if (data != nullptr && data->Active())
        for (TField* field : data->Fields())
            if (first == nullptr && field->Visible())
                first = field;
    if (first == nullptr)
        Fail("the search \"" + caption + "\" lists nothing to pick " + *code + " from");
    // Walk the list as it stands; the row found stays current, as a pick leaves it.
    for (data->First(); !data->Eof(); data->Next()) {
        if (first->AsString() == *code)
            return true;
    }
    Fail("pick " + *code + ": no row of the search \"" + caption + "\" has it in its first column");
}
