#pragma once
// Small record sets and an event recorder shared by the record-set tests.

#include "host/db/clientdataset.h"

#include <initializer_list>
#include <string>

/// Record set with CD (real) and DS (string 20), opened, rows (code, "Lnn") posted and merged.
inline void MakeCodes(TClientDataSet& ds, std::initializer_list<int> codes)
{
    ds.AddField("CD", TFieldType::ftFloat);
    ds.AddField("DS", TFieldType::ftString, 20);
    TDataPacket p{ds.FieldDefs(), {}};
    for (int c : codes)
        p.Rows.push_back({static_cast<double>(c), std::string("L").append(std::to_string(c))});
    ds.SetData(p);
}

/// Codes of every row, in order: "1,2,3".
inline std::string Codes(TClientDataSet& ds)
{
    std::string out;
    for (const TRow& r : ds.Data().Rows) {
        if (!out.empty())
            out += ",";
        out += IsNullValue(r[0]) ? "null" : std::to_string(static_cast<int>(std::get<double>(r[0])));
    }
    return out;
}

/// Records every record-set event as "Name;" into Text.
struct TEventTrace {
    std::string Text;

    explicit TEventTrace(TClientDataSet& ds)
    {
        auto hook = [this](TDataSetNotifyEvent& e, const char* name) {
            e = [this, name](TClientDataSet&) { Text += std::string(name) + ";"; };
        };
        hook(ds.BeforeInsert, "BeforeInsert");
        hook(ds.AfterInsert, "AfterInsert");
        hook(ds.OnNewRecord, "OnNewRecord");
        hook(ds.BeforeEdit, "BeforeEdit");
        hook(ds.AfterEdit, "AfterEdit");
        hook(ds.BeforePost, "BeforePost");
        hook(ds.AfterPost, "AfterPost");
        hook(ds.BeforeCancel, "BeforeCancel");
        hook(ds.AfterCancel, "AfterCancel");
        hook(ds.BeforeDelete, "BeforeDelete");
        hook(ds.AfterDelete, "AfterDelete");
        hook(ds.BeforeScroll, "BeforeScroll");
        hook(ds.AfterScroll, "AfterScroll");
        hook(ds.AfterOpen, "AfterOpen");
    }

    /// The trace so far, emptied.
    std::string Take() { return std::exchange(Text, {}); }
};
