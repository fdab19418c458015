#include "host/db/clientdataset.h"

#include "host/db/datasource.h"
#include "host/db/messagetable.h"

#include <boost/json/value.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

// States and transitions
// ======================
//
//                    CreateDataSet / Open / SetData
//        dsInactive ------------------------------------> dsBrowse <-----------+
//            ^        <------------------------------------   |  ^             |
//            |              Close (SetData: close+open)       |  |             |
//            |                                 Edit (rows)    |  | Post        |
//            |                                 -------------> |  | Cancel      |
//            |                                      dsEdit <--+  | Delete      |
//            |                                                |  |             |
//            |                       Insert / Append          |  |             |
//            |                       Edit (no rows)           v  |             |
//            +------------------------------------------- dsInsert ------------+
//                              Close, SetData                  Post, Cancel, Delete (= Cancel)
//
// In every state:
//   dsInactive  no rows, no log, m_cur == -1, Bof and Eof.
//   dsBrowse    m_cur indexes a row, or -1 exactly when there is none (then Bof and Eof);
//               the edit buffer is empty.
//   dsEdit      m_cur indexes the row being edited; m_buffer holds its new values.
//   dsInsert    m_cur indexes the new row, already in m_rows with null values;
//               m_buffer holds what is typed; m_cursorBeforeInsert the row to go back to.
//   Always      at most one log entry per row; m_logIndex maps each live row with an
//               entry to it; a delete entry has no row.
//
// Every public operation is one sequence, always in this order:
//   1. check the state (and post a pending edit, for moves and inserts),
//   2. the before-event(s)          Do<Before...>   (may throw: nothing has changed yet),
//   3. the work, in one step        Internal<...>   (cannot fail half way),
//   4. the new state                SetState        (views told once, after it is set),
//   5. the after-event(s)           Do<After...>.
//
//   Insert/Append  browse -> insert  InsertOrAppend: BeforeInsert, BeforeScroll,
//                                    InternalInsert, SetState, OnNewRecord, AfterInsert, AfterScroll
//   Edit           browse -> edit    BeforeEdit, InternalEdit, SetState, AfterEdit
//   Post           edit|insert -> browse  BeforePost, required check, InternalPost, SetState, AfterPost
//   Cancel         edit|insert -> browse  BeforeCancel, InternalCancel, SetState, AfterCancel
//   Delete         browse|edit -> browse  BeforeDelete, BeforeScroll, InternalDelete, SetState,
//                                         AfterDelete, AfterScroll
//   Moves          browse -> browse  (Post first) BeforeScroll, InternalMove, AfterScroll
//   Open/SetData   inactive -> browse  [SetData: validate; InternalClose, SetState(inactive)]
//                                      InternalOpen, SetState(browse), AfterOpen, AfterScroll
//   Close          any -> inactive   InternalClose, SetState
//   EmptyDataSet   any open -> browse  rows and log dropped, no record-set event
//   Field write    edit|insert       the value's fit, the field's OnValidate (may throw:
//                                    nothing has changed yet), the value stored, views told,
//                                    OnChange
//
// CheckInvariants asserts the state table above after every public operation in builds
// without NDEBUG.

namespace {

// Messages of this unit, looked up by key, in the user's words; {1}.. are the
// arguments (a field by its label). The record set's and the field's own names go
// into the error's detail, for the host's log.
constexpr TMessageText kMessages[] = {
    {"Closed", "Não é possível realizar esta operação com os dados fechados."},
    {"Open", "Não é possível realizar esta operação com os dados abertos."},
    {"Empty", "Não há registro para esta operação."},
    {"NotEditing", "Os dados não estão em alteração nem em inclusão."},
    {"ReadOnly", "Estes dados são somente para leitura."},
    {"Drawing", "Não é possível alterar os dados enquanto uma linha é desenhada."},
    {"NoFields", "Os dados não têm campos definidos."},
    {"FieldNotFound", "Campo \"{1}\" não encontrado."},
    {"Duplicate", "Campo \"{1}\" definido duas vezes."},
    {"EmptyName", "Um campo precisa de um nome."},
    {"StringSize", "O campo de texto \"{1}\" precisa de um tamanho positivo."},
    {"Required", "{1} deve ser informado."},
    {"FieldReadOnly", "{1} não pode ser alterado."},
    {"TooLong", "{1}: o texto tem {2} caracteres; cabem no máximo {3}."},
    {"BadText", "{1}: o texto tem caracteres inválidos."},
    {"NotFinite", "{1}: o valor não é um número válido."},
    {"DateRange", "{1}: a data está fora do período aceito."},
    {"WrongKind", "{1}: um campo de {2} não aceita {3}."},
    {"RowRange", "A linha {1} não existe."},
    {"PacketRefused", "Os dados recebidos não puderam ser lidos; nada foi alterado na tela."},
    {"PacketFieldCount", "o pacote tem {1} campos, o conjunto {2}"},
    {"PacketMissing", "falta no pacote o campo '{1}'"},
    {"PacketKind", "o campo '{1}' do pacote é {2}, o do conjunto é {3}"},
    {"PacketRowLength", "a linha {1} do pacote tem {2} valores, esperados {3}"},
    {"PacketValue", "linha {1}: {2}"},
};

std::string Msg(std::string_view key, std::initializer_list<std::string> args = {})
{
    return MessageText(kMessages, key, args);
}

std::string Msg(std::string_view key, const std::vector<std::string>& args)
{
    return MessageText(kMessages, key, args);
}

// The error of a refused operation: the user's text, and the record set (and the
// field, by its name) behind it.
EDatabaseError Refused(const std::string& dataSet, std::string_view key, std::initializer_list<std::string> args = {},
                       const std::string& fieldName = {})
{
    std::string detail = dataSet.empty() ? std::string("conjunto de dados") : dataSet;
    if (!fieldName.empty())
        detail += ", campo " + fieldName;
    return EDatabaseError(Msg(key, args), detail);
}

// A refused packet: the one sentence the user reads, what is wrong in the detail.
ERefusedPacket RefusedPacket(const std::string& dataSet, const std::string& what)
{
    return ERefusedPacket(Msg("PacketRefused"),
                          (dataSet.empty() ? std::string("conjunto de dados") : dataSet) + ": " + what);
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

const char* KindName(TFieldType t)
{
    switch (t) {
    case TFieldType::ftFloat: return "número";
    case TFieldType::ftString: return "texto";
    case TFieldType::ftDateTime: return "data-hora";
    }
    return "?";
}

// Day counts of 0001-01-01 and of the day after 9999-12-31: what a packet can carry.
constexpr double kMinDateTime = -693593.0;
constexpr double kMaxDateTime = 2958466.0;

const TValue kNull{};

// What is wrong with a value for a field: a message key and its arguments; an empty key
// when the value fits.
struct TFault {
    std::string Key;
    std::vector<std::string> Args;
};

TFault CheckValue(const TFieldDef& def, const TValue& v, const std::string& shown)
{
    if (IsNullValue(v))
        return {};
    switch (def.DataType) {
    case TFieldType::ftFloat:
    case TFieldType::ftDateTime: {
        const double* d = std::get_if<double>(&v);
        if (!d)
            return {"WrongKind", {shown, KindName(def.DataType), "texto"}};
        if (!std::isfinite(*d))
            return {"NotFinite", {shown}};
        if (def.DataType == TFieldType::ftDateTime && (*d < kMinDateTime || *d >= kMaxDateTime))
            return {"DateRange", {shown}};
        return {};
    }
    case TFieldType::ftString: {
        const std::string* s = std::get_if<std::string>(&v);
        if (!s)
            return {"WrongKind", {shown, "texto", "número"}};
        std::size_t length = 0;
        try {
            length = Utf8Length(*s);
        } catch (const EPacketError&) {
            return {"BadText", {shown}};
        }
        if (length > static_cast<std::size_t>(def.Size))
            return {"TooLong", {shown, std::to_string(length), std::to_string(def.Size)}};
        return {};
    }
    }
    return {};
}

}  // namespace

// ---- construction, fields ----------------------------------------------------------------

TClientDataSet::TClientDataSet(std::string name, TFormatSettings settings)
    : m_name(std::move(name)), m_settings(settings)
{}

TClientDataSet::~TClientDataSet()
{
    const std::vector<TDataSource*> sources = m_sources;
    for (TDataSource* source : sources)
        source->DataSetDestroyed();
}

TField& TClientDataSet::AddField(const std::string& name, TFieldType type, int size)
{
    if (Active())
        throw Refused(m_name, "Open");
    if (name.empty())
        throw Refused(m_name, "EmptyName");
    if (FindField(name))
        throw Refused(m_name, "Duplicate", {name});
    if (type == TFieldType::ftString && size <= 0)
        throw Refused(m_name, "StringSize", {name});
    if (type != TFieldType::ftString)
        size = 0;
    m_fields.push_back(std::make_unique<TField>(*this, FieldCount(), TFieldDef{name, type, size}));
    m_fieldList.push_back(m_fields.back().get());
    m_locateIndex.clear();
    return *m_fields.back();
}

void TClientDataSet::ClearFields()
{
    if (Active())
        throw Refused(m_name, "Open");
    m_fieldList.clear();
    m_fields.clear();
    m_locateIndex.clear();
}

TField& TClientDataSet::Field(int index) const
{
    if (index < 0 || index >= FieldCount())
        throw Refused(m_name, "FieldNotFound", {"#" + std::to_string(index)});
    return *m_fields[static_cast<std::size_t>(index)];
}

TField* TClientDataSet::FindField(std::string_view name) const
{
    for (const auto& f : m_fields)
        if (SameName(f->FieldName(), name))
            return f.get();
    return nullptr;
}

TField& TClientDataSet::FieldByName(std::string_view name) const
{
    if (TField* f = FindField(name))
        return *f;
    throw Refused(m_name, "FieldNotFound", {std::string(name)});
}

std::vector<TFieldDef> TClientDataSet::FieldDefs() const
{
    std::vector<TFieldDef> defs;
    defs.reserve(m_fields.size());
    for (const auto& f : m_fields)
        defs.push_back(f->Def());
    return defs;
}

// ---- event steps ---------------------------------------------------------------------------

void TClientDataSet::DoBeforeInsert()
{
    if (BeforeInsert)
        BeforeInsert(*this);
}
void TClientDataSet::DoAfterInsert()
{
    if (AfterInsert)
        AfterInsert(*this);
}
void TClientDataSet::DoOnNewRecord()
{
    if (OnNewRecord)
        OnNewRecord(*this);
}
void TClientDataSet::DoBeforeEdit()
{
    if (BeforeEdit)
        BeforeEdit(*this);
}
void TClientDataSet::DoAfterEdit()
{
    if (AfterEdit)
        AfterEdit(*this);
}
void TClientDataSet::DoBeforePost()
{
    if (BeforePost)
        BeforePost(*this);
}
void TClientDataSet::DoAfterPost()
{
    if (AfterPost)
        AfterPost(*this);
}
void TClientDataSet::DoBeforeCancel()
{
    if (BeforeCancel)
        BeforeCancel(*this);
}
void TClientDataSet::DoAfterCancel()
{
    if (AfterCancel)
        AfterCancel(*this);
}
void TClientDataSet::DoBeforeDelete()
{
    if (BeforeDelete)
        BeforeDelete(*this);
}
void TClientDataSet::DoAfterDelete()
{
    if (AfterDelete)
        AfterDelete(*this);
}
void TClientDataSet::DoBeforeScroll()
{
    if (BeforeScroll)
        BeforeScroll(*this);
}
void TClientDataSet::DoAfterScroll()
{
    if (AfterScroll)
        AfterScroll(*this);
}
void TClientDataSet::DoAfterOpen()
{
    if (AfterOpen)
        AfterOpen(*this);
}

void TClientDataSet::CheckActive() const
{
    if (!Active())
        throw Refused(m_name, "Closed");
}

void TClientDataSet::CheckCanModify() const
{
    if (m_readOnly)
        throw Refused(m_name, "ReadOnly");
}

void TClientDataSet::CheckNoDisplayRecord() const
{
    if (m_displayRow >= 0)
        throw Refused(m_name, "Drawing");
}

void TClientDataSet::SetState(TDataSetState state)
{
    if (state == m_state)
        return;
    const TDataSetState old = m_state;
    m_state = state;
    const std::vector<TDataSource*> sources = m_sources;
    for (TDataSource* s : sources)
        if (std::find(m_sources.begin(), m_sources.end(), s) != m_sources.end())
            s->StateChanged(old, state);
}

// ---- opening and closing ---------------------------------------------------------------------

void TClientDataSet::InternalOpen(std::vector<std::unique_ptr<TRecord>> rows)
{
    m_rows = std::move(rows);
    m_locateIndex.clear();
    m_log.clear();
    m_logIndex.clear();
    m_cur = m_rows.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_rows.empty();
    m_buffer.clear();
    m_modified = false;
}

void TClientDataSet::InternalClose()
{
    m_rows.clear();
    m_log.clear();
    m_logIndex.clear();
    m_locateIndex.clear();
    m_cur = -1;
    m_bof = m_eof = true;
    m_buffer.clear();
    m_modified = false;
}

void TClientDataSet::CreateDataSet()
{
    CheckNoDisplayRecord();
    if (m_fields.empty())
        throw Refused(m_name, "NoFields");
    if (Active()) {
        InternalClose();
        SetState(dsInactive);
    }
    InternalOpen({});
    SetState(dsBrowse);
    DoAfterOpen();
    DoAfterScroll();
    CheckInvariants();
}

void TClientDataSet::Open()
{
    if (!Active())
        CreateDataSet();
}

void TClientDataSet::Close()
{
    CheckNoDisplayRecord();
    if (!Active())
        return;
    InternalClose();
    SetState(dsInactive);
    CheckInvariants();
}

std::vector<std::unique_ptr<TClientDataSet::TRecord>> TClientDataSet::RowsFromPacket(TDataPacket& packet)
{
    // The layout the rows are checked against: our fields, or the packet's when we have none.
    std::vector<TFieldDef> layout = m_fields.empty() ? packet.Fields : FieldDefs();
    if (m_fields.empty()) {
        for (std::size_t i = 0; i < layout.size(); ++i) {
            const TFieldDef& f = layout[i];
            if (f.Name.empty())
                throw RefusedPacket(m_name, Msg("EmptyName"));
            if (f.DataType == TFieldType::ftString && f.Size <= 0)
                throw RefusedPacket(m_name, Msg("StringSize", {f.Name}));
            for (std::size_t j = 0; j < i; ++j)
                if (SameName(layout[j].Name, f.Name))
                    throw RefusedPacket(m_name, Msg("Duplicate", {f.Name}));
        }
        if (layout.empty())
            throw RefusedPacket(m_name, Msg("NoFields"));
    }
    if (packet.Fields.size() != layout.size())
        throw RefusedPacket(
            m_name, Msg("PacketFieldCount", {std::to_string(packet.Fields.size()), std::to_string(layout.size())}));
    // column[i]: where our field i stands in the packet.
    std::vector<std::size_t> column(layout.size());
    bool inOrder = true;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        std::size_t j = 0;
        while (j < packet.Fields.size() && !SameName(packet.Fields[j].Name, layout[i].Name))
            ++j;
        if (j == packet.Fields.size())
            throw RefusedPacket(m_name, Msg("PacketMissing", {layout[i].Name}));
        if (packet.Fields[j].DataType != layout[i].DataType)
            throw RefusedPacket(m_name, Msg("PacketKind", {layout[i].Name, KindName(packet.Fields[j].DataType),
                                                           KindName(layout[i].DataType)}));
        column[i] = j;
        inOrder = inOrder && j == i;
    }
    std::vector<std::string> shown;
    for (const TFieldDef& f : layout)
        shown.push_back("'" + f.Name + "'");
    // Each row's values are taken from the packet: whole when its fields stand in our
    // order (a lookup query's rows), one by one otherwise.
    std::vector<std::unique_ptr<TRecord>> rows;
    rows.reserve(packet.Rows.size());
    for (std::size_t r = 0; r < packet.Rows.size(); ++r) {
        TRow& in = packet.Rows[r];
        if (in.size() != layout.size())
            throw RefusedPacket(m_name, Msg("PacketRowLength", {std::to_string(r + 1), std::to_string(in.size()),
                                                                std::to_string(layout.size())}));
        for (std::size_t i = 0; i < layout.size(); ++i) {
            const TFault fault = CheckValue(layout[i], in[column[i]], shown[i]);
            if (!fault.Key.empty())
                throw RefusedPacket(m_name, Msg("PacketValue", {std::to_string(r + 1), Msg(fault.Key, fault.Args)}));
        }
        auto record = std::make_unique<TRecord>();
        if (inOrder) {
            record->Values = std::move(in);
        } else {
            record->Values.reserve(layout.size());
            for (std::size_t i = 0; i < layout.size(); ++i)
                record->Values.push_back(std::move(in[column[i]]));
        }
        rows.push_back(std::move(record));
    }
    if (m_fields.empty())
        for (const TFieldDef& f : layout)
            AddField(f.Name, f.DataType, f.Size);
    return rows;
}

void TClientDataSet::SetData(const TDataPacket& packet) { SetData(TDataPacket(packet)); }

void TClientDataSet::SetData(TDataPacket&& packet)
{
    CheckNoDisplayRecord();
    // Everything that can be refused is refused before anything changes.
    auto rows = RowsFromPacket(packet);
    if (Active()) {
        InternalClose();
        SetState(dsInactive);
    }
    InternalOpen(std::move(rows));
    SetState(dsBrowse);
    DoAfterOpen();
    DoAfterScroll();
    CheckInvariants();
}

void TClientDataSet::SetData(const boost::json::value& json)
{
    TDataPacket packet;
    try {
        packet = PacketFromJson(json);
    } catch (const ERefusedPacket&) {
        throw;
    } catch (const EPacketError& e) {
        // The codec's words are for the log; the user reads that nothing was loaded.
        throw RefusedPacket(m_name, e.what());
    }
    SetData(std::move(packet));
}

TDataPacket TClientDataSet::Data() const
{
    TDataPacket packet;
    packet.Fields = FieldDefs();
    packet.Rows.reserve(m_rows.size());
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_state == dsInsert && static_cast<int>(i) == m_cur)
            continue;
        packet.Rows.push_back(m_rows[i]->Values);
    }
    return packet;
}

TDeltaPacket TClientDataSet::GetDelta() const
{
    TDeltaPacket delta;
    delta.Fields = FieldDefs();
    delta.Changes.reserve(m_log.size());
    for (const TLogEntry& e : m_log) {
        TChange c;
        c.Kind = e.Kind;
        if (e.Kind != TChangeKind::ckInsert)
            c.Old = e.Old;
        if (e.Kind != TChangeKind::ckDelete)
            c.New = e.Record->Values;
        delta.Changes.push_back(std::move(c));
    }
    return delta;
}

void TClientDataSet::MergeChangeLog()
{
    const bool any = !m_log.empty();
    if (any && BeforeMerge)
        BeforeMerge(*this);
    m_log.clear();
    m_logIndex.clear();
    CheckInvariants();
    if (any && AfterMerge)
        AfterMerge(*this);
}

void TClientDataSet::EmptyDataSet()
{
    CheckActive();
    CheckNoDisplayRecord();
    m_rows.clear();
    m_locateIndex.clear();
    m_log.clear();
    m_logIndex.clear();
    m_cur = -1;
    m_bof = m_eof = true;
    m_buffer.clear();
    m_modified = false;
    SetState(dsBrowse);
    NotifyDataSetChanged();
    CheckInvariants();
}

// ---- cursor ------------------------------------------------------------------------------------

void TClientDataSet::CheckBrowseMode()
{
    CheckActive();
    if (m_state == dsEdit || m_state == dsInsert)
        Post();
}

void TClientDataSet::MoveCursor(int index)
{
    m_cur = index;
    m_bof = m_eof = false;
}

void TClientDataSet::InternalMove(int index, bool bof, bool eof)
{
    DoBeforeScroll();
    // A handler that changed the rows under the move leaves the cursor to it.
    if (m_state != dsBrowse || index >= RecordCount())
        return;
    MoveCursor(index);
    m_bof = bof;
    m_eof = eof;
    NotifyScrolled();
    DoAfterScroll();
}

void TClientDataSet::First()
{
    CheckNoDisplayRecord();
    CheckBrowseMode();
    if (!IsEmpty() && m_cur != 0) {
        InternalMove(0, true, false);
    } else {
        m_bof = true;
        m_eof = IsEmpty();
    }
    CheckInvariants();
}

void TClientDataSet::Last()
{
    CheckNoDisplayRecord();
    CheckBrowseMode();
    const int last = RecordCount() - 1;
    if (!IsEmpty() && m_cur != last) {
        InternalMove(last, false, true);
    } else {
        m_eof = true;
        m_bof = IsEmpty();
    }
    CheckInvariants();
}

void TClientDataSet::Next()
{
    CheckNoDisplayRecord();
    CheckBrowseMode();
    if (m_cur + 1 < RecordCount())
        InternalMove(m_cur + 1, false, false);
    else
        m_eof = true;
    CheckInvariants();
}

void TClientDataSet::Prior()
{
    CheckNoDisplayRecord();
    CheckBrowseMode();
    if (m_cur > 0)
        InternalMove(m_cur - 1, false, false);
    else
        m_bof = true;
    CheckInvariants();
}

void TClientDataSet::MoveTo(int index)
{
    CheckActive();
    CheckNoDisplayRecord();
    if (index < 0 || index >= RecordCount())
        throw Refused(m_name, "RowRange", {std::to_string(index + 1)});
    CheckBrowseMode();
    // The post may have run handlers that changed the rows.
    if (index >= RecordCount())
        throw Refused(m_name, "RowRange", {std::to_string(index + 1)});
    if (index != m_cur)
        InternalMove(index, false, false);
    CheckInvariants();
}

bool TClientDataSet::Locate(std::string_view fieldName, const TValue& value, TLocateOptions options)
{
    CheckActive();
    CheckNoDisplayRecord();
    const TField& field = FieldByName(fieldName);
    // A key that cannot be read for this field is refused before anything is posted.
    TValue key = value;
    if (field.DataType() != TFieldType::ftString && std::holds_alternative<std::string>(value))
        key = field.DataType() == TFieldType::ftDateTime ? StrToDateTime(std::get<std::string>(value))
                                                         : StrToFloat(std::get<std::string>(value), m_settings);
    CheckBrowseMode();
    const int row = FindRow(field, key, options);
    if (row < 0)
        return false;
    if (row != m_cur)
        InternalMove(row, false, false);
    CheckInvariants();
    return true;
}

int TClientDataSet::FindRow(const TField& field, const TValue& value, TLocateOptions options)
{
    const auto col = static_cast<std::size_t>(field.Index());
    const int count = RecordCount();
    if (IsNullValue(value)) {
        for (int r = 0; r < count; ++r)
            if (IsNullValue(m_rows[static_cast<std::size_t>(r)]->Values[col]))
                return r;
        return -1;
    }
    if (field.DataType() != TFieldType::ftString) {
        const double target = std::get<double>(value);  // Locate has read a text key already
        for (int r = 0; r < count; ++r) {
            const double* d = std::get_if<double>(&m_rows[static_cast<std::size_t>(r)]->Values[col]);
            if (d && *d == target)
                return r;
        }
        return -1;
    }
    const bool caseless = (options & loCaseInsensitive) != 0;
    const bool partial = (options & loPartialKey) != 0;
    std::string key = std::holds_alternative<std::string>(value) ? std::get<std::string>(value)
                                                                 : FloatToStr(std::get<double>(value), m_settings);
    if (caseless)
        key = Utf8LowerCase(key);

    // A sorted (key, row) list per field and case mode, built at the first search and kept
    // up to date afterwards: a search is then a binary search, plus a min-tree query over
    // the matching range for a prefix.
    auto [slot, made] = m_locateIndex.try_emplace({field.Index(), caseless});
    TLocateIndex& index = slot->second;
    if (made)
        index.Keys = IndexKeys(col, caseless);
    const auto& keys = index.Keys;
    const auto lo = std::lower_bound(keys.begin(), keys.end(), std::make_pair(key, INT_MIN));
    if (!partial)
        return lo != keys.end() && lo->first == key ? lo->second : -1;
    // Keys that start with key form one run from lo.
    const auto hi = std::partition_point(lo, keys.end(), [&key](const auto& k) { return k.first.starts_with(key); });
    if (lo == hi)
        return -1;
    const std::size_t n = keys.size();
    if (index.TreeStale) {
        index.Tree.assign(2 * n, INT_MAX);
        for (std::size_t i = 0; i < n; ++i)
            index.Tree[n + i] = keys[i].second;
        for (std::size_t i = n - 1; i > 0; --i)
            index.Tree[i] = std::min(index.Tree[2 * i], index.Tree[2 * i + 1]);
        index.TreeStale = false;
    }
    int best = INT_MAX;
    for (std::size_t l = static_cast<std::size_t>(lo - keys.begin()) + n,
                     r = static_cast<std::size_t>(hi - keys.begin()) + n;
         l < r; l /= 2, r /= 2) {
        if (l & 1)
            best = std::min(best, index.Tree[l++]);
        if (r & 1)
            best = std::min(best, index.Tree[--r]);
    }
    return best;
}

std::vector<std::pair<std::string, int>> TClientDataSet::IndexKeys(std::size_t col, bool caseless) const
{
    std::vector<std::pair<std::string, int>> keys;
    keys.reserve(m_rows.size());
    for (std::size_t r = 0; r < m_rows.size(); ++r)
        if (const auto* s = std::get_if<std::string>(&m_rows[r]->Values[col]))
            keys.emplace_back(caseless ? Utf8LowerCase(*s) : *s, static_cast<int>(r));
    std::sort(keys.begin(), keys.end());
    return keys;
}

void TClientDataSet::IndexShift(int position, int by)
{
    for (auto& [which, index] : m_locateIndex) {
        for (auto& key : index.Keys)
            if (key.second >= position)
                key.second += by;
        index.TreeStale = true;
    }
}

void TClientDataSet::IndexValuesChanged(int position, const TRow& before, const TRow& after)
{
    for (auto& [which, index] : m_locateIndex) {
        const auto col = static_cast<std::size_t>(which.first);
        if (before[col] == after[col])
            continue;
        const bool caseless = which.second;
        if (const auto* s = std::get_if<std::string>(&before[col])) {
            const auto at = std::lower_bound(index.Keys.begin(), index.Keys.end(),
                                             std::make_pair(caseless ? Utf8LowerCase(*s) : *s, position));
            index.Keys.erase(at);
        }
        if (const auto* s = std::get_if<std::string>(&after[col])) {
            auto key = std::make_pair(caseless ? Utf8LowerCase(*s) : *s, position);
            const auto at = std::lower_bound(index.Keys.begin(), index.Keys.end(), key);
            index.Keys.insert(at, std::move(key));
        }
        index.TreeStale = true;
    }
}

void TClientDataSet::IndexRowRemoved(int position, const TRow& values)
{
    if (m_locateIndex.empty())
        return;
    const TRow none(values.size());
    IndexValuesChanged(position, values, none);
    IndexShift(position + 1, -1);
}

// ---- editing -------------------------------------------------------------------------------------

void TClientDataSet::InternalInsert(int position)
{
    auto record = std::make_unique<TRecord>();
    record->Values.assign(m_fields.size(), TValue{});
    m_cursorBeforeInsert = m_cur;
    m_rows.insert(m_rows.begin() + position, std::move(record));
    IndexShift(position, +1);  // the new row is all null: nothing of it is indexed yet
    MoveCursor(position);
    m_buffer.assign(m_fields.size(), TValue{});
    m_modified = false;
}

void TClientDataSet::InsertOrAppend(bool append)
{
    CheckActive();
    CheckCanModify();
    CheckNoDisplayRecord();
    CheckBrowseMode();
    DoBeforeInsert();
    DoBeforeScroll();
    CheckActive();  // the handlers may have closed it
    if (m_state != dsBrowse)
        return;  // or started an edit of their own
    InternalInsert(append ? RecordCount() : std::max(m_cur, 0));
    SetState(dsInsert);
    NotifyDataSetChanged();
    try {
        DoOnNewRecord();
    } catch (...) {
        // A new row that could not be set up is not left behind.
        if (m_state == dsInsert) {
            InternalCancel();
            SetState(dsBrowse);
            NotifyDataSetChanged();
        }
        throw;
    }
    DoAfterInsert();
    DoAfterScroll();
    CheckInvariants();
}

void TClientDataSet::Insert() { InsertOrAppend(false); }

void TClientDataSet::Append() { InsertOrAppend(true); }

void TClientDataSet::InternalEdit()
{
    m_buffer = m_rows[static_cast<std::size_t>(m_cur)]->Values;
    m_modified = false;
}

void TClientDataSet::Edit()
{
    CheckActive();
    if (m_state == dsEdit || m_state == dsInsert)
        return;
    CheckCanModify();
    CheckNoDisplayRecord();
    if (IsEmpty()) {
        Insert();
        return;
    }
    DoBeforeEdit();
    if (m_state != dsBrowse || IsEmpty())
        return;  // the handler took the record set elsewhere
    InternalEdit();
    SetState(dsEdit);
    DoAfterEdit();
    CheckInvariants();
}

void TClientDataSet::CheckRequiredFields() const
{
    for (const auto& f : m_fields)
        if (f->Required() && IsNullValue(m_buffer[static_cast<std::size_t>(f->Index())]))
            throw Refused(m_name, "Required", {f->DisplayLabel()}, f->FieldName());
}

void TClientDataSet::InternalPost()
{
    TRecord* record = m_rows[static_cast<std::size_t>(m_cur)].get();
    if (m_state == dsInsert || m_modified)
        IndexValuesChanged(m_cur, record->Values, m_buffer);
    if (m_state == dsInsert) {
        record->Values = std::move(m_buffer);
        m_log.push_back({TChangeKind::ckInsert, record, {}});
        m_logIndex.emplace(record, std::prev(m_log.end()));
    } else if (m_modified) {
        if (!m_logIndex.contains(record)) {
            m_log.push_back({TChangeKind::ckUpdate, record, record->Values});
            m_logIndex.emplace(record, std::prev(m_log.end()));
        }
        record->Values = std::move(m_buffer);
    }
    m_buffer.clear();
    m_modified = false;
}

void TClientDataSet::Post()
{
    CheckActive();
    if (m_state == dsBrowse)
        return;
    CheckNoDisplayRecord();
    const TDataSetState state = m_state;
    DoBeforePost();
    if (m_state != state)
        return;  // the handler itself posted or cancelled the row
    CheckRequiredFields();
    InternalPost();
    SetState(dsBrowse);
    NotifyDataSetChanged();
    DoAfterPost();
    CheckInvariants();
}

void TClientDataSet::InternalCancel()
{
    if (m_state == dsInsert) {
        IndexShift(m_cur + 1, -1);
        m_rows.erase(m_rows.begin() + m_cur);
        const int back = std::min(m_cursorBeforeInsert, RecordCount() - 1);
        if (back < 0) {
            m_cur = -1;
            m_bof = m_eof = true;
        } else {
            MoveCursor(back);
        }
    }
    m_buffer.clear();
    m_modified = false;
}

void TClientDataSet::Cancel()
{
    CheckActive();
    if (m_state == dsBrowse)
        return;
    CheckNoDisplayRecord();
    DoBeforeCancel();
    if (m_state != dsEdit && m_state != dsInsert)
        return;
    InternalCancel();
    SetState(dsBrowse);
    NotifyDataSetChanged();
    DoAfterCancel();
    CheckInvariants();
}

void TClientDataSet::InternalDelete()
{
    TRecord* record = m_rows[static_cast<std::size_t>(m_cur)].get();
    IndexRowRemoved(m_cur, record->Values);
    if (auto found = m_logIndex.find(record); found != m_logIndex.end()) {
        auto entry = found->second;
        m_logIndex.erase(found);
        if (entry->Kind == TChangeKind::ckInsert) {
            m_log.erase(entry);  // inserted and deleted since the last merge: no trace
        } else {
            entry->Kind = TChangeKind::ckDelete;  // Old already holds the original values
            entry->Record = nullptr;
        }
    } else {
        m_log.push_back({TChangeKind::ckDelete, nullptr, std::move(record->Values)});
    }
    m_rows.erase(m_rows.begin() + m_cur);
    if (m_rows.empty()) {
        m_cur = -1;
        m_bof = m_eof = true;
    } else {
        MoveCursor(std::min(m_cur, RecordCount() - 1));
    }
    m_buffer.clear();
    m_modified = false;
}

void TClientDataSet::Delete()
{
    CheckActive();
    CheckCanModify();
    CheckNoDisplayRecord();
    if (m_state == dsInsert) {
        Cancel();
        return;
    }
    if (IsEmpty())
        throw Refused(m_name, "Empty");
    DoBeforeDelete();
    DoBeforeScroll();
    // A handler may have emptied or reloaded the record set.
    if (!Active() || IsEmpty())
        throw Refused(m_name, "Empty");
    if (m_state == dsInsert)
        return;  // a handler started a new row: that row is not the one to delete
    InternalDelete();
    SetState(dsBrowse);
    NotifyDataSetChanged();
    DoAfterDelete();
    DoAfterScroll();
    CheckInvariants();
}

// ---- field access --------------------------------------------------------------------------------

const TValue& TClientDataSet::ReadValue(int fieldIndex) const
{
    const auto col = static_cast<std::size_t>(fieldIndex);
    const bool editing = m_state == dsEdit || m_state == dsInsert;
    if (m_displayRow >= 0) {
        if (editing && m_displayRow == m_cur)
            return m_buffer[col];
        return m_rows[static_cast<std::size_t>(m_displayRow)]->Values[col];
    }
    if (editing)
        return m_buffer[col];
    if (m_cur < 0)
        return kNull;
    return m_rows[static_cast<std::size_t>(m_cur)]->Values[col];
}

void TClientDataSet::WriteValue(TField& field, TValue value)
{
    CheckActive();
    CheckCanModify();
    if (m_state != dsEdit && m_state != dsInsert)
        throw Refused(m_name, "NotEditing");
    if (m_displayRow >= 0 && m_displayRow != m_cur)
        throw Refused(m_name, "Drawing");
    if (field.ReadOnly())
        throw Refused(m_name, "FieldReadOnly", {field.DisplayLabel()}, field.FieldName());
    const TFault fault = CheckValue(field.Def(), value, field.DisplayLabel());
    if (!fault.Key.empty())
        throw EDatabaseError(Msg(fault.Key, fault.Args), m_name + ", campo " + field.FieldName());
    if (field.OnValidate)
        field.OnValidate(field, value);
    m_buffer[static_cast<std::size_t>(field.Index())] = std::move(value);
    m_modified = true;
    NotifyRecordChanged(&field);
    if (field.OnChange)
        field.OnChange(field);
}

std::string TClientDataSet::DisplayTextAt(int index, const TField& field)
{
    TDisplayRecord drawing(*this, index);
    return field.DisplayText();
}

// ---- views ------------------------------------------------------------------------------------------

void TClientDataSet::Attach(TDataSource* source)
{
    if (std::find(m_sources.begin(), m_sources.end(), source) == m_sources.end())
        m_sources.push_back(source);
}

void TClientDataSet::Detach(TDataSource* source) { std::erase(m_sources, source); }

void TClientDataSet::NotifyDataSetChanged()
{
    const std::vector<TDataSource*> sources = m_sources;
    for (TDataSource* s : sources)
        if (std::find(m_sources.begin(), m_sources.end(), s) != m_sources.end())
            s->DataSetChanged();
}

void TClientDataSet::NotifyRecordChanged(TField* field)
{
    const std::vector<TDataSource*> sources = m_sources;
    for (TDataSource* s : sources)
        if (std::find(m_sources.begin(), m_sources.end(), s) != m_sources.end())
            s->RecordChanged(field);
}

void TClientDataSet::NotifyScrolled()
{
    const std::vector<TDataSource*> sources = m_sources;
    for (TDataSource* s : sources)
        if (std::find(m_sources.begin(), m_sources.end(), s) != m_sources.end())
            s->Scrolled();
}

void TClientDataSet::NotifyFocus(TField& field)
{
    const std::vector<TDataSource*> sources = m_sources;
    for (TDataSource* s : sources)
        if (std::find(m_sources.begin(), m_sources.end(), s) != m_sources.end() && s->FocusControl(field))
            return;
}

// ---- invariants -----------------------------------------------------------------------------------------

void TClientDataSet::CheckInvariants() const
{
#ifndef NDEBUG
    auto require = [this](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "TClientDataSet %s: invariant broken: %s\n", m_name.c_str(), what);
            std::abort();
        }
    };
    const int n = RecordCount();
    require(m_cur >= -1 && m_cur < n, "cursor within the rows");
    require((m_cur == -1) == (n == 0), "a current row exactly when there are rows");
    require(n > 0 || (m_bof && m_eof), "an empty record set is at Bof and Eof");
    switch (m_state) {
    case dsInactive: require(n == 0 && m_log.empty(), "a closed record set holds nothing"); break;
    case dsBrowse: require(m_buffer.empty() && !m_modified, "no edit buffer while browsing"); break;
    case dsEdit:
    case dsInsert:
        require(m_cur >= 0 && m_buffer.size() == m_fields.size(), "an edit buffer for the current row");
        break;
    }
    require(m_displayRow < n, "the drawn row exists");
    std::size_t live = 0;
    for (const TLogEntry& e : m_log) {
        live += e.Record ? 1 : 0;
        require((e.Kind == TChangeKind::ckDelete) == (e.Record == nullptr), "only deletes have no row");
    }
    require(live == m_logIndex.size(), "every live log entry is indexed");
    if (m_cur >= 0)
        require(m_rows[static_cast<std::size_t>(m_cur)]->Values.size() == m_fields.size(), "row width");
    if (n <= 64)
        for (const auto& [which, index] : m_locateIndex)
            require(index.Keys == IndexKeys(static_cast<std::size_t>(which.first), which.second),
                    "the search index matches the rows");
#endif
}

// ---- TDisplayRecord ---------------------------------------------------------------------------------------

TDisplayRecord::TDisplayRecord(TClientDataSet& dataSet, int index)
    : m_dataSet(dataSet), m_previous(dataSet.m_displayRow)
{
    m_dataSet.CheckActive();
    if (index < 0 || index >= m_dataSet.RecordCount())
        throw Refused(m_dataSet.m_name, "RowRange", {std::to_string(index + 1)});
    m_dataSet.m_displayRow = index;
}

TDisplayRecord::~TDisplayRecord() { m_dataSet.m_displayRow = m_previous; }
