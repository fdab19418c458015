#include "tests/support/scripted_dialogs.h"

#include "host/db/clientdataset.h"
#include "host/db/datasource.h"

#include <gtest/gtest.h>

TScriptedDialogs::TSearchAnswer TScriptedDialogs::PickRow(int recNo)
{
    return [recNo](TDataSource& source) {
        if (!source.DataSet()) {
            ADD_FAILURE() << "search over a data source without a record set";
            return false;
        }
        source.DataSet()->SetRecNo(recNo);
        return true;
    };
}

void TScriptedDialogs::ShowError(const std::string& text) { m_trace += "Error(" + text + ");"; }

TModalResult TScriptedDialogs::Confirm(const std::string& text)
{
    m_trace += "Confirm(" + text + ");";
    if (m_confirms.empty()) {
        ADD_FAILURE() << "unscripted confirmation: " << text;
        return TModalResult::mrNo;
    }
    TModalResult answer = m_confirms.front();
    m_confirms.pop_front();
    return answer;
}

bool TScriptedDialogs::Search(TDataSource& source, const std::string& caption, const std::string& notFound)
{
    m_trace += "Search(" + caption + "|" + notFound + ");";
    if (m_searches.empty()) {
        ADD_FAILURE() << "unscripted search: " << caption;
        return false;
    }
    TSearchAnswer answer = std::move(m_searches.front());
    m_searches.pop_front();
    return answer(source);
}

void TScriptedDialogs::BusyStart()
{
    m_trace += "BusyStart;";
    ++m_busy;
}

void TScriptedDialogs::BusyStop()
{
    m_trace += "BusyStop;";
    --m_busy;
}
