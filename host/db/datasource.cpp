#include "host/db/datasource.h"

#include "host/db/clientdataset.h"

#include <algorithm>

// ---- TDataLink ---------------------------------------------------------------------------

TDataLink::~TDataLink()
{
    if (m_source)
        m_source->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* source)
{
    if (source == m_source)
        return;
    if (m_source)
        m_source->RemoveLink(this);
    m_source = source;
    if (m_source)
        m_source->AddLink(this);
    ActiveChanged();
}

TClientDataSet* TDataLink::DataSet() const { return m_source ? m_source->DataSet() : nullptr; }

bool TDataLink::Active() const { return m_source && m_source->State() != dsInactive; }

// ---- TDataSource -------------------------------------------------------------------------

TDataSource::TDataSource(TClientDataSet* dataSet)
{
    if (dataSet)
        Rebind(dataSet, true);
}

TDataSource::~TDataSource()
{
    if (m_dataSet)
        m_dataSet->Detach(this);
    // The links outlive us as observers of nothing; they are not told, since their owners
    // may be half destroyed along with us.
    for (TDataLink* link : m_links)
        link->m_source = nullptr;
}

void TDataSource::SetDataSet(TClientDataSet* dataSet) { Rebind(dataSet, m_enabled); }

void TDataSource::SetEnabled(bool enabled) { Rebind(m_dataSet, enabled); }

TDataSetState TDataSource::State() const { return m_dataSet && m_enabled ? m_dataSet->State() : dsInactive; }

void TDataSource::Rebind(TClientDataSet* dataSet, bool enabled)
{
    if (dataSet == m_dataSet && enabled == m_enabled)
        return;
    const TDataSetState oldState = State();
    if (dataSet != m_dataSet) {
        if (m_dataSet)
            m_dataSet->Detach(this);
        m_dataSet = dataSet;
        if (m_dataSet)
            m_dataSet->Attach(this);
    }
    m_enabled = enabled;
    ForEachLink([](TDataLink* link) { link->ActiveChanged(); });
    if (State() != oldState && OnStateChange)
        OnStateChange(*this);
}

void TDataSource::AddLink(TDataLink* link)
{
    if (std::find(m_links.begin(), m_links.end(), link) == m_links.end())
        m_links.push_back(link);
}

void TDataSource::RemoveLink(TDataLink* link) { std::erase(m_links, link); }

template <class F>
void TDataSource::ForEachLink(F f)
{
    // A link may leave, or be destroyed, while another is being told: tell only the ones
    // still registered at their turn.
    const std::vector<TDataLink*> links = m_links;
    for (TDataLink* link : links)
        if (std::find(m_links.begin(), m_links.end(), link) != m_links.end())
            f(link);
}

void TDataSource::StateChanged(TDataSetState oldState, TDataSetState newState)
{
    if (!m_enabled)
        return;
    const bool activeChanged = oldState == dsInactive || newState == dsInactive;
    ForEachLink([activeChanged](TDataLink* link) {
        if (activeChanged)
            link->ActiveChanged();
        else
            link->StateChanged();
    });
    if (OnStateChange)
        OnStateChange(*this);
    // An open or a close changes the rows as a whole.
    if (activeChanged && OnDataChange)
        OnDataChange(*this, nullptr);
}

void TDataSource::DataSetChanged()
{
    if (!m_enabled)
        return;
    ForEachLink([](TDataLink* link) { link->DataSetChanged(); });
    if (OnDataChange)
        OnDataChange(*this, nullptr);
}

void TDataSource::RecordChanged(TField* field)
{
    if (!m_enabled)
        return;
    ForEachLink([field](TDataLink* link) { link->RecordChanged(field); });
    if (OnDataChange)
        OnDataChange(*this, field);
}

void TDataSource::Scrolled()
{
    if (!m_enabled)
        return;
    ForEachLink([](TDataLink* link) { link->DataSetScrolled(); });
    if (OnDataChange)
        OnDataChange(*this, nullptr);
}

bool TDataSource::FocusControl(TField& field)
{
    if (!m_enabled)
        return false;
    const std::vector<TDataLink*> links = m_links;
    for (TDataLink* link : links)
        if (std::find(m_links.begin(), m_links.end(), link) != m_links.end() && link->FocusControl(field))
            return true;
    return false;
}

void TDataSource::DataSetDestroyed()
{
    m_dataSet = nullptr;
    ForEachLink([](TDataLink* link) { link->ActiveChanged(); });
}
