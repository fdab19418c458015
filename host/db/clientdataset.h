#pragma once
// The in-memory record set: field list, rows, a cursor, a state, events and a change log.

#include "host/db/datapacket.h"
#include "host/db/db.h"
#include "host/db/field.h"
#include "host/db/formatfloat.h"

#include <boost/json/fwd.hpp>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class TDataSource;
class TClientDataSet;

/// A data packet that SetData refused. The text tells the user that nothing was
/// loaded; Detail names the record set, the field and the row at fault (or gives the
/// packet codec's own words) for the host's log.
class ERefusedPacket : public EPacketError {
public:
    ERefusedPacket(const std::string& text, std::string detail) : EPacketError(text), m_detail(std::move(detail)) {}
    const std::string& Detail() const { return m_detail; }

private:
    std::string m_detail;
};

using TDataSetNotifyEvent = std::function<void(TClientDataSet&)>;

/// An in-memory table with a cursor and a change log.
///
/// Rows are addressed two ways: RecNo is 1-based (0 when empty), a row index is 0-based
/// (MoveTo, TDisplayRecord, DisplayTextAt). The row being inserted is already in the row
/// list at its place (RecordCount counts it) until it is posted or cancelled.
///
/// Every operation runs one fixed sequence (see clientdataset.cpp): check the state, run
/// the before-event, do the work, set the new state, run the after-event. An exception in
/// a before-event (EAbort included) leaves the record set exactly as it was. Moves
/// (First, Last, Next, Prior, MoveTo, SetRecNo, Locate) first post a row that is being
/// edited or inserted; when that post fails the move does not happen. BeforeScroll and
/// AfterScroll fire around a move that changes the current row (a move onto the row
/// already current, or a Next on the last row, fires neither) and around Insert, Append
/// and Delete; AfterScroll alone after every open (CreateDataSet, Open, SetData). A
/// cancelled insert returns to its row without scroll events.
///
/// Change log: one entry per row, holding the row's original values from its first
/// change since the last MergeChangeLog (or load). Insert then delete leaves nothing;
/// insert then modify stays an insert of the newest values; modify then delete is a
/// delete of the original values; a row modified back to its original values stays an
/// update. A post in edit state after which no field was written adds nothing.
class TClientDataSet {
public:
    explicit TClientDataSet(std::string name = {}, TFormatSettings settings = {});
    ~TClientDataSet();
    TClientDataSet(const TClientDataSet&) = delete;
    TClientDataSet& operator=(const TClientDataSet&) = delete;

    /// Component name, used in error texts ("cdsContas: ...").
    const std::string& Name() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }
    /// Separators for the fields' number texts (AsString, SetText).
    const TFormatSettings& FormatSettings() const { return m_settings; }
    void SetFormatSettings(TFormatSettings settings) { m_settings = settings; }

    // ---- field list -------------------------------------------------------------------

    /// Adds a field definition while the record set is closed; size is the length in
    /// characters of a string field. Throws EDatabaseError when open, for a duplicate name
    /// (names compare without ASCII case) or a string without a positive size.
    TField& AddField(const std::string& name, TFieldType type, int size = 0);
    /// Removes every field; closed record sets only.
    void ClearFields();
    int FieldCount() const { return static_cast<int>(m_fields.size()); }
    /// The fields in their order.
    const std::vector<TField*>& Fields() const { return m_fieldList; }
    TField& Field(int index) const;
    /// The field of that name (ASCII case ignored); throws EDatabaseError when absent.
    TField& FieldByName(std::string_view name) const;
    TField* FindField(std::string_view name) const;
    std::vector<TFieldDef> FieldDefs() const;

    // ---- opening and closing -------------------------------------------------------------

    /// Opens an empty table over the defined fields (there must be at least one).
    void CreateDataSet();
    /// Same as CreateDataSet when closed; nothing when open.
    void Open();
    /// Discards rows, change log and any pending edit; state dsInactive. No record-set event.
    void Close();
    bool Active() const { return m_state != dsInactive; }
    void SetActive(bool active) { active ? Open() : Close(); }
    /// A read-only record set can be opened, loaded (SetData), emptied and moved, never edited.
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }

    // ---- cursor ----------------------------------------------------------------------------

    TDataSetState State() const { return m_state; }
    /// Number of rows, the row being inserted included.
    int RecordCount() const { return static_cast<int>(m_rows.size()); }
    /// 1-based number of the current row; 0 when empty or closed.
    int RecNo() const { return m_cur + 1; }
    /// A move to the row numbered recNo (1-based); throws EDatabaseError when out of range.
    void SetRecNo(int recNo) { MoveTo(recNo - 1); }
    /// A move to the row at index (0-based); throws EDatabaseError when out of range.
    void MoveTo(int index);
    /// True after a Next that could not move, after Last, and when empty.
    bool Eof() const { return m_eof; }
    /// True after a Prior that could not move, after First or an open, and when empty.
    bool Bof() const { return m_bof; }
    bool IsEmpty() const { return m_rows.empty(); }
    /// A field was written since the row entered edit or insert.
    bool Modified() const { return m_modified; }

    void First();
    void Last();
    /// Next on the last row posts a pending edit, keeps that row current and sets Eof.
    void Next();
    void Prior();
    /// Makes the first row whose field equals value current (a move) and returns true;
    /// returns false and leaves the cursor alone when no row matches. For a string field
    /// the value is a text (a number is compared as its AsString text); loCaseInsensitive
    /// and loPartialKey apply. For a real or date-time field the value is a number (a text
    /// is read as by SetAsString) and compared exactly. A null value finds a null field.
    /// Throws EDatabaseError for an unknown field.
    bool Locate(std::string_view fieldName, const TValue& value, TLocateOptions options = 0);

    // ---- editing -----------------------------------------------------------------------------

    /// Posts a pending edit, then opens a new row before the current one (at the start of
    /// an empty table) in dsInsert: BeforeInsert, BeforeScroll, OnNewRecord, AfterInsert,
    /// AfterScroll. An exception in OnNewRecord removes the new row again and returns to
    /// browse before it passes on.
    void Insert();
    /// As Insert, with the new row after the last.
    void Append();
    /// Puts the current row into dsEdit (BeforeEdit, AfterEdit); on an empty table it
    /// inserts instead (the Insert sequence and events). Nothing when already editing or
    /// inserting.
    void Edit();
    /// Stores the edited or inserted row (BeforePost, AfterPost) and logs the change.
    /// Throws EDatabaseError naming a Required field left null. Nothing in browse.
    void Post();
    /// Discards the pending edit (BeforeCancel, AfterCancel); a cancelled insert removes its
    /// row and the row current before the insert is current again. Nothing in browse.
    void Cancel();
    /// Deletes the current row (BeforeDelete, BeforeScroll, AfterDelete, AfterScroll); the
    /// row that followed it becomes current, or the new last row. A pending edit of the
    /// row is dropped; in dsInsert this is Cancel. Throws EDatabaseError when empty.
    void Delete();
    /// Posts a row being edited or inserted; nothing in browse.
    void CheckBrowseMode();

    // ---- content and change log ----------------------------------------------------------

    /// Replaces the whole content. The packet must carry exactly the record set's fields,
    /// matched by name (ASCII case ignored) in any order, each of the same kind; string
    /// values must fit the record set's sizes, and real and date-time values be finite
    /// numbers. A record set without fields takes the packet's fields. Anything else is
    /// refused with ERefusedPacket, whose Detail names the field (and row), and the record
    /// set is left as it was. Then, as for a close and an open: a pending edit is dropped, the state
    /// goes to dsInactive and back to dsBrowse (each reported), the change log is empty,
    /// the first row is current, AfterOpen and AfterScroll run.
    void SetData(const TDataPacket& packet);
    /// The same, moving the packet's values into the record set instead of copying them
    /// (a lookup's 100,000 rows are not copied once more); the packet's rows are spent.
    void SetData(TDataPacket&& packet);
    /// The same from the JSON form of a packet (see datapacket.h).
    void SetData(const boost::json::value& json);
    /// The whole content with the posted changes applied, fields in their order; a row
    /// being inserted is not included, a row being edited has its stored values.
    TDataPacket Data() const;
    /// Number of change-log entries (rows inserted, modified or deleted since the last merge).
    int ChangeCount() const { return static_cast<int>(m_log.size()); }
    /// The change log, in the order in which rows were first changed; cost grows with the
    /// number of entries, not with the number of rows.
    TDeltaPacket GetDelta() const;
    /// Makes the current data the new original: BeforeMerge (with the log still there),
    /// the log is emptied, then AfterMerge (both only when the log held anything: the
    /// changes are stored, a screen says so).
    void MergeChangeLog();
    /// Removes every row locally: no delete events, no change-log entries, the log emptied;
    /// a pending edit is dropped. Allowed on read-only record sets.
    void EmptyDataSet();

    /// Display text of field for the row at index (0-based), as drawn by a grid: the row is
    /// the active record while the field's OnGetText runs; the cursor does not move and no
    /// event fires. The same as a TDisplayRecord around field.DisplayText().
    std::string DisplayTextAt(int index, const TField& field);

    // ---- events ------------------------------------------------------------------------------

    TDataSetNotifyEvent BeforeInsert, AfterInsert, OnNewRecord;
    TDataSetNotifyEvent BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost;
    TDataSetNotifyEvent BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete;
    TDataSetNotifyEvent BeforeScroll, AfterScroll;
    TDataSetNotifyEvent AfterOpen;
    TDataSetNotifyEvent BeforeMerge, AfterMerge;

private:
    friend class TField;
    friend class TDataSource;
    friend class TDisplayRecord;

    struct TRecord {
        TRow Values;
    };
    struct TLogEntry {
        TChangeKind Kind;
        const TRecord* Record;  // null once deleted
        TRow Old;
    };
    // Search index of one string field in one case mode: every non-null value's key with
    // its row index, sorted, kept up to date by every change of rows once built, and a
    // min-tree over the row indices for prefix searches.
    struct TLocateIndex {
        std::vector<std::pair<std::string, int>> Keys;
        std::vector<int> Tree;  // Tree[n + i] = Keys[i].second; Tree[i] = min of its children
        bool TreeStale = true;
    };

    // Field access for TField.
    const TValue& ReadValue(int fieldIndex) const;
    void WriteValue(TField& field, TValue value);
    void NotifyFocus(TField& field);

    // Steps of the operations.
    void CheckActive() const;
    void CheckCanModify() const;
    void CheckNoDisplayRecord() const;
    void DoBeforeInsert();
    void DoAfterInsert();
    void DoOnNewRecord();
    void DoBeforeEdit();
    void DoAfterEdit();
    void DoBeforePost();
    void DoAfterPost();
    void DoBeforeCancel();
    void DoAfterCancel();
    void DoBeforeDelete();
    void DoAfterDelete();
    void DoBeforeScroll();
    void DoAfterScroll();
    void DoAfterOpen();
    void InsertOrAppend(bool append);
    void InternalOpen(std::vector<std::unique_ptr<TRecord>> rows);
    void InternalClose();
    void InternalInsert(int position);
    void InternalEdit();
    void InternalPost();
    void InternalCancel();
    void InternalDelete();
    void InternalMove(int index, bool bof, bool eof);
    void MoveCursor(int index);
    void SetState(TDataSetState state);
    void CheckRequiredFields() const;
    void CheckInvariants() const;
    int FindRow(const TField& field, const TValue& value, TLocateOptions options);
    std::vector<std::pair<std::string, int>> IndexKeys(std::size_t col, bool caseless) const;
    void IndexShift(int position, int by);
    void IndexValuesChanged(int position, const TRow& before, const TRow& after);
    void IndexRowRemoved(int position, const TRow& values);
    std::vector<std::unique_ptr<TRecord>> RowsFromPacket(TDataPacket& packet);

    // Views.
    void Attach(TDataSource* source);
    void Detach(TDataSource* source);
    void NotifyDataSetChanged();
    void NotifyRecordChanged(TField* field);
    void NotifyScrolled();

    std::string m_name;
    TFormatSettings m_settings;
    std::vector<std::unique_ptr<TField>> m_fields;
    std::vector<TField*> m_fieldList;
    std::vector<std::unique_ptr<TRecord>> m_rows;
    TDataSetState m_state = dsInactive;
    bool m_readOnly = false;
    int m_cur = -1;
    bool m_bof = true;
    bool m_eof = true;
    TRow m_buffer;  // values of the row in dsEdit / dsInsert
    bool m_modified = false;
    int m_cursorBeforeInsert = -1;
    int m_displayRow = -1;  // row drawn by a TDisplayRecord, -1 when none
    std::list<TLogEntry> m_log;
    std::unordered_map<const TRecord*, std::list<TLogEntry>::iterator> m_logIndex;
    std::map<std::pair<int, bool>, TLocateIndex> m_locateIndex;
    std::vector<TDataSource*> m_sources;
};

/// Makes the row at index (0-based) the active record of a record set for as long as it
/// lives, for drawing: field reads (Value, AsString, DisplayText, ...) and the fields'
/// OnGetText handlers see that row. The cursor does not move and no event of the record
/// set or of its data sources fires. When the row is the one being edited or inserted,
/// the edit buffer is read. Field writes for any other row than the current one throw
/// EDatabaseError while it lives. Guards nest; each restores the row it found.
///
///     for (int row = 0; row < ds.RecordCount(); ++row) {
///         TDisplayRecord drawing(ds, row);
///         paint(row, ds.FieldByName("IDTIPO").DisplayText());
///     }
///
/// Throws EDatabaseError when the record set is closed or index is out of range.
class TDisplayRecord {
public:
    TDisplayRecord(TClientDataSet& dataSet, int index);
    ~TDisplayRecord();
    TDisplayRecord(const TDisplayRecord&) = delete;
    TDisplayRecord& operator=(const TDisplayRecord&) = delete;

private:
    TClientDataSet& m_dataSet;
    int m_previous;
};
