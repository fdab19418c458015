#pragma once
// Data sources: the link between a record set and the views that show it (grids,
// navigators, data texts), and the data-link observers those views register.

#include "host/db/db.h"

#include <functional>
#include <vector>

class TClientDataSet;
class TDataSource;
class TField;

/// Observer of a data source, implemented by data-aware views. Register it with
/// SetDataSource; it leaves its data source when destroyed. The notifications arrive
/// after the record set has reached the state they report, so a view never sees a
/// half-done change. Several links may share one data source. A link may leave its data
/// source (or be destroyed) from inside a notification.
class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return m_source; }
    /// Moves the link to source (nullptr: to none); the link is told ActiveChanged.
    void SetDataSource(TDataSource* source);
    /// The record set behind the data source, or nullptr.
    TClientDataSet* DataSet() const;
    /// The data source is enabled and its record set open.
    bool Active() const;

protected:
    friend class TDataSource;

    /// The record set opened or closed, or the link changed data source or record set.
    virtual void ActiveChanged() {}
    /// The record set changed between browse, edit and insert.
    virtual void StateChanged() {}
    /// Rows were replaced, inserted, posted, cancelled or deleted: redraw everything.
    virtual void DataSetChanged() {}
    /// A field of the active record was written; field is the one written.
    virtual void RecordChanged(TField* field) { (void)field; }
    /// The current row changed.
    virtual void DataSetScrolled() {}
    /// Put the input focus on the control showing field, if this view shows it; return
    /// true when it did (the request then goes no further).
    virtual bool FocusControl(TField& field)
    {
        (void)field;
        return false;
    }

private:
    TDataSource* m_source = nullptr;
};

/// Connects one record set to its views. Reports every state change of the record set
/// once (OnStateChange, after the state is set), every change of data (OnDataChange: the
/// field written, or nullptr for a scroll, a change of rows, an open or a close, the
/// last two after OnStateChange), and relays everything to
/// its data links. A disabled data source reports its record set as inactive and relays
/// nothing until enabled again.
class TDataSource {
public:
    explicit TDataSource(TClientDataSet* dataSet = nullptr);
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    TClientDataSet* DataSet() const { return m_dataSet; }
    /// Points the source at another record set (or none); the links get ActiveChanged and
    /// OnStateChange fires when the state seen through the source changes.
    void SetDataSet(TClientDataSet* dataSet);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);
    /// State of the record set as seen through the source: dsInactive when there is none
    /// or the source is disabled.
    TDataSetState State() const;
    const std::vector<TDataLink*>& DataLinks() const { return m_links; }

    std::function<void(TDataSource&)> OnStateChange;
    std::function<void(TDataSource&, TField* field)> OnDataChange;

private:
    friend class TClientDataSet;
    friend class TDataLink;

    void AddLink(TDataLink* link);
    void RemoveLink(TDataLink* link);
    void Rebind(TClientDataSet* dataSet, bool enabled);

    // Called by the record set.
    void StateChanged(TDataSetState oldState, TDataSetState newState);
    void DataSetChanged();
    void RecordChanged(TField* field);
    void Scrolled();
    bool FocusControl(TField& field);
    void DataSetDestroyed();

    template <class F>
    void ForEachLink(F f);

    TClientDataSet* m_dataSet = nullptr;
    bool m_enabled = true;
    std::vector<TDataLink*> m_links;
};
