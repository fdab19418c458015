#include "host/db/datasource.h"

#include "host/db/clientdataset.h"
#include "host/vcl/sysutils.h"
#include "tests/host/db/dbfixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

const char* StateName(TDataSetState s)
{
    switch (s) {
    case dsInactive: return "Inactive";
    case dsBrowse: return "Browse";
    case dsEdit: return "Edit";
    case dsInsert: return "Insert";
    }
    return "?";
}

// A view that writes every notification into a shared trace, with the state it sees.
class TRecordingLink : public TDataLink {
public:
    TRecordingLink(std::string name, std::string& trace) : m_name(std::move(name)), m_trace(trace) {}
    std::string FocusField;  // the field this view shows
    std::function<void()> OnNotify;

protected:
    void ActiveChanged() override { Note(std::string("Active:") + (Active() ? "1" : "0")); }
    void StateChanged() override { Note(std::string("State:") + StateName(DataSet()->State())); }
    void DataSetChanged() override { Note("DataSet"); }
    void RecordChanged(TField* field) override { Note("Record:" + (field ? field->FieldName() : "-")); }
    void DataSetScrolled() override { Note("Scroll:" + std::to_string(DataSet()->RecNo())); }
    bool FocusControl(TField& field) override
    {
        Note("Focus?" + field.FieldName());
        return field.FieldName() == FocusField;
    }

private:
    void Note(const std::string& what)
    {
        m_trace += m_name + "." + what + ";";
        if (OnNotify)
            OnNotify();
    }
    std::string m_name;
    std::string& m_trace;
};

TEST(DataSource, ReportsEveryRealStateChangeOnceAfterTheStateIsSet)
{
    TClientDataSet ds("cds");
    ds.AddField("CD", TFieldType::ftFloat);
    ds.AddField("DS", TFieldType::ftString, 20);
    TDataSource source(&ds);
    std::string trace;
    source.OnStateChange = [&](TDataSource& s) { trace += std::string(StateName(s.State())) + ";"; };
    ds.CreateDataSet();
    ds.Edit();  // empty: inserts
    ds.Edit();  // already inserting: no change
    ds.FieldByName("CD").SetAsFloat(1);
    ds.Post();
    ds.Post();  // browsing: nothing
    ds.Edit();
    ds.Cancel();
    ds.SetData(ds.Data());
    ds.EmptyDataSet();
    ds.Close();
    ds.Close();
    EXPECT_EQ(trace, "Browse;Insert;Browse;Edit;Browse;Inactive;Browse;Inactive;");
}

TEST(DataSource, RelaysChangesToEveryLinkOfEverySource)
{
    TClientDataSet ds("cds");
    MakeCodes(ds, {1, 2});
    TDataSource grid(&ds), text(&ds);
    std::string trace;
    TRecordingLink a("grid", trace), b("text", trace);
    a.SetDataSource(&grid);
    b.SetDataSource(&text);
    std::string dataChanges;
    grid.OnDataChange = [&](TDataSource&, TField* f) { dataChanges += (f ? f->FieldName() : "-") + ";"; };
    trace.clear();

    ds.Next();
    ds.Edit();
    ds.FieldByName("DS").SetAsString("x");
    ds.Post();
    ds.Delete();
    EXPECT_EQ(trace, "grid.Scroll:2;text.Scroll:2;"
                     "grid.State:Edit;text.State:Edit;"
                     "grid.Record:DS;text.Record:DS;"
                     "grid.State:Browse;text.State:Browse;grid.DataSet;text.DataSet;"
                     "grid.DataSet;text.DataSet;");
    EXPECT_EQ(dataChanges, "-;DS;-;-;");
    trace.clear();
    dataChanges.clear();
    ds.SetData(ds.Data());
    EXPECT_EQ(trace, "grid.Active:0;text.Active:0;grid.Active:1;text.Active:1;");
    EXPECT_EQ(dataChanges, "-;-;");  // the close and the open
}

TEST(DataSource, FieldFocusControlStopsAtTheFirstViewShowingTheField)
{
    TClientDataSet ds("cds");
    MakeCodes(ds, {1});
    TDataSource nav(&ds), grid(&ds);
    std::string trace;
    TRecordingLink n("nav", trace), g1("gridCD", trace), g2("gridDS", trace);
    n.SetDataSource(&nav);
    g1.SetDataSource(&grid);
    g2.SetDataSource(&grid);
    g1.FocusField = "CD";
    g2.FocusField = "DS";
    trace.clear();
    ds.FieldByName("CD").FocusControl();
    EXPECT_EQ(trace, "nav.Focus?CD;gridCD.Focus?CD;");
    trace.clear();
    ds.FieldByName("DS").FocusControl();
    EXPECT_EQ(trace, "nav.Focus?DS;gridCD.Focus?DS;gridDS.Focus?DS;");
}

TEST(DataSource, DisabledSourceShowsAnInactiveRecordSetAndRelaysNothing)
{
    TClientDataSet ds("cds");
    MakeCodes(ds, {1});
    TDataSource source(&ds);
    std::string trace;
    TRecordingLink link("v", trace);
    link.SetDataSource(&source);
    source.OnStateChange = [&](TDataSource& s) { trace += std::string("src:") + StateName(s.State()) + ";"; };
    trace.clear();
    source.SetEnabled(false);
    EXPECT_EQ(source.State(), dsInactive);
    ds.Edit();
    source.SetEnabled(true);
    EXPECT_EQ(trace, "v.Active:0;src:Inactive;v.Active:1;src:Edit;");
    trace.clear();
    source.SetDataSet(nullptr);
    EXPECT_EQ(trace, "v.Active:0;src:Inactive;");
    EXPECT_EQ(link.DataSet(), nullptr);
}

TEST(DataSource, LinksMayLeaveDuringANotificationAndEitherSideMayDieFirst)
{
    std::string trace;
    auto ds = std::make_unique<TClientDataSet>("cds");
    MakeCodes(*ds, {1, 2});
    TDataSource source(ds.get());
    auto first = std::make_unique<TRecordingLink>("first", trace);
    auto second = std::make_unique<TRecordingLink>("second", trace);
    first->SetDataSource(&source);
    second->SetDataSource(&source);
    first->OnNotify = [&] { second.reset(); };
    trace.clear();
    ds->Next();
    EXPECT_EQ(trace, "first.Scroll:2;");
    ds.reset();
    EXPECT_EQ(source.DataSet(), nullptr);
    EXPECT_EQ(trace, "first.Scroll:2;first.Active:0;");
    auto source2 = std::make_unique<TDataSource>(nullptr);
    first->OnNotify = nullptr;
    first->SetDataSource(source2.get());
    source2.reset();
    EXPECT_EQ(first->DataSource(), nullptr);
}

TEST(DataSource, AbortedInsertReportsNoStateChange)
{
    TClientDataSet ds("cdsOutrasInf");
    MakeCodes(ds, {1});
    TDataSource source(&ds);
    std::string trace;
    source.OnStateChange = [&](TDataSource&) { trace += "state;"; };
    ds.BeforeInsert = [](TClientDataSet&) { Abort(); };
    EXPECT_THROW(ds.Insert(), EAbort);
    EXPECT_THROW(ds.Append(), EAbort);
    EXPECT_EQ(trace, "");
    EXPECT_EQ(ds.RecordCount(), 1);
}

}  // namespace
