#include "host/ado/adoibquery.h"

#include "host/config/hostlog.h"
#include "host/db/db.h"

#include <soci/soci.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace {

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            text += '\n';
        text += lines[i];
    }
    return text;
}

bool Blank(const std::vector<std::string>& lines)
{
    for (const std::string& l : lines)
        if (l.find_first_not_of(" \t\r\n") != std::string::npos)
            return false;
    return true;
}

bool IdentChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

void TrimRight(std::string& s)
{
    const auto last = s.find_last_not_of(' ');
    s.erase(last == std::string::npos ? 0 : last + 1);
}

std::string NumberText(double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", value);
    return buf;
}

// A column value as the text a string field holds; null stays null.
TValue ColumnText(const soci::row& r, std::size_t i)
{
    if (r.get_indicator(i) == soci::i_null)
        return TValue{};
    switch (r.get_properties(i).get_data_type()) {
    case soci::dt_string:
    case soci::dt_xml:
    case soci::dt_blob: {
        std::string s = r.get<std::string>(i);
        TrimRight(s);
        return s;
    }
    case soci::dt_integer: return std::to_string(r.get<int>(i));
    case soci::dt_long_long: return std::to_string(r.get<long long>(i));
    case soci::dt_unsigned_long_long: return std::to_string(r.get<unsigned long long>(i));
    case soci::dt_double: return NumberText(r.get<double>(i));
    case soci::dt_date: {
        const std::tm t = r.get<std::tm>(i);
        char buf[80];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                      t.tm_hour, t.tm_min, t.tm_sec);
        return std::string(buf);
    }
    }
    return TValue{};
}

// The same for a column of a SQLite statement, by the storage class of its value: SQLite
// has no date type, so a date is the text it was stored as.
TValue SqliteColumnText(sqlite3_stmt* statement, int i)
{
    switch (sqlite3_column_type(statement, i)) {
    case SQLITE_NULL: return TValue{};
    case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(statement, i));
    case SQLITE_FLOAT: return NumberText(sqlite3_column_double(statement, i));
    default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        std::string_view value(text == nullptr ? "" : text,
                               static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
        const auto last = value.find_last_not_of(' ');
        value = value.substr(0, last == std::string_view::npos ? 0 : last + 1);
        return TValue(std::in_place_type<std::string>, value);
    }
    }
}

// What was done to a text so that it fits its field.
struct TFit {
    bool Latin1 = false;     // stray bytes read as Latin-1
    std::size_t Length = 0;  // its length in characters, when longer than the field
};

// Makes text valid UTF-8 (a stray byte read as the Latin-1 character of its value)
// and at most size characters long (cut after whole characters).
TFit FitText(std::string& text, std::size_t size)
{
    TFit fit;
    std::string out;
    out.reserve(text.size());
    std::size_t characters = 0, cut = std::string::npos;
    for (std::size_t at = 0; at < text.size(); ++characters) {
        if (characters == size && cut == std::string::npos)
            cut = out.size();
        if (const std::size_t n = Utf8SequenceLength(text, at); n > 0) {
            out.append(text, at, n);
            at += n;
        } else {
            fit.Latin1 = true;
            const auto byte = static_cast<unsigned char>(text[at++]);
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    if (cut != std::string::npos) {
        fit.Length = characters;
        out.resize(cut);
    }
    text = std::move(out);
    return fit;
}

// A value as read, for the log: quoted, valid UTF-8 and short.
std::string Shown(const TValue& v)
{
    const auto* s = std::get_if<std::string>(&v);
    if (s == nullptr)
        return "nulo";
    std::string text = *s;
    const bool cut = FitText(text, 40).Length > 0;
    return "'" + text + (cut ? "…'" : "'");
}

}  // namespace

std::vector<TSqlParamSpan> SqlParamSpans(const std::string& text)
{
    std::vector<TSqlParamSpan> spans;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            // Quoted text or name; a doubled quote stays inside.
            ++i;
            while (i < n) {
                if (text[i] == c) {
                    if (i + 1 < n && text[i + 1] == c) {
                        i += 2;
                        continue;
                    }
                    break;
                }
                ++i;
            }
            ++i;
        } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
            while (i < n && text[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            const auto end = text.find("*/", i + 2);
            i = end == std::string::npos ? n : end + 2;
        } else if (c == ':' && i + 1 < n && text[i + 1] == ':') {
            i += 2;
        } else if (c == ':' && i + 1 < n && IdentChar(text[i + 1]) && (i == 0 || !IdentChar(text[i - 1]))) {
            std::size_t j = i + 1;
            while (j < n && IdentChar(text[j]))
                ++j;
            spans.push_back({i, j - i, text.substr(i + 1, j - i - 1)});
            i = j;
        } else {
            ++i;
        }
    }
    return spans;
}

std::vector<std::string> SqlParamNames(const std::string& text)
{
    std::vector<std::string> names;
    for (const TSqlParamSpan& span : SqlParamSpans(text)) {
        bool seen = false;
        for (const std::string& s : names)
            seen = seen || SameName(s, span.Name);
        if (!seen)
            names.push_back(span.Name);
    }
    return names;
}

void TParam::SetAsString(const std::string& v)
{
    m_value = v;
    m_bound = true;
}

void TParam::Clear()
{
    m_value.clear();
    m_bound = false;
}

TADOIBQuery::TADOIBQuery(std::string name, TdtmDBGeral* database)
    : m_name(std::move(name)), m_database(database), m_query(m_name)
{
    m_query.SetReadOnly(true);
}

TADOIBQuery::~TADOIBQuery() = default;

namespace {
const char kQueryFailed[] = "Não foi possível consultar o banco de dados; nada foi alterado.";
}  // namespace

std::string TADOIBQuery::Prefix() const { return m_name.empty() ? std::string() : m_name + ": "; }

bool TADOIBQuery::FitRow(TRow& values, std::size_t number) const
{
    // The row by its number and its first field's value as the database holds it
    // (taken before the first change).
    std::string name;
    std::string fitted;
    bool keep = true;
    for (std::size_t f = 0; f < values.size() && f < m_fields.size(); ++f) {
        auto* text = std::get_if<std::string>(&values[f]);
        if (text == nullptr)
            continue;
        const TADOIBStringField& field = *m_fields[f];
        // Nearly every text fits as read: valid UTF-8, no longer than its field.
        try {
            if (Utf8Length(*text) <= static_cast<std::size_t>(field.Size()))
                continue;
        } catch (const EPacketError&) {
        }
        if (fitted.empty())
            name = Shown(values[0]);
        std::string value = *text;
        const TFit fit = FitText(value, static_cast<std::size_t>(field.Size()));
        if (fit.Latin1)
            fitted += "; " + field.FieldName() + " fora de UTF-8, lido como Latin-1";
        if (fit.Length > 0) {
            fitted += "; " + field.FieldName() + " com " + std::to_string(fit.Length) + " caracteres";
            if (field.Key()) {
                fitted += ", maior que o campo (" + std::to_string(field.Size()) + "): linha deixada de fora";
                keep = false;
            } else {
                fitted += ", cortado em " + std::to_string(field.Size());
                TrimRight(value);
            }
        }
        *text = std::move(value);
    }
    if (!fitted.empty())
        HostLog(Prefix() + "linha " + std::to_string(number) + " (" + m_fields[0]->FieldName() + " " + name +
                "): " + fitted.substr(2));
    return keep;
}

TdtmDBGeral& TADOIBQuery::Database() const { return m_database ? *m_database : CurrentDBGeral(); }

void TADOIBQuery::SetSQL(std::vector<std::string> lines)
{
    Close();
    m_sql = std::move(lines);
    RebuildParams();
}

void TADOIBQuery::SetSQL_ORACLE(std::vector<std::string> lines)
{
    Close();
    m_sqlOracle = std::move(lines);
    RebuildParams();
}

void TADOIBQuery::SetSQL_MSSQL(std::vector<std::string> lines)
{
    Close();
    m_sqlMssql = std::move(lines);
    RebuildParams();
}

void TADOIBQuery::SetSQL_IB(std::vector<std::string> lines)
{
    Close();
    m_sqlIb = std::move(lines);
    RebuildParams();
}

void TADOIBQuery::RebuildParams()
{
    // Keep the values of parameters that the new texts still use.
    std::vector<std::unique_ptr<TParam>> next;
    for (const auto* lines : {&m_sql, &m_sqlOracle, &m_sqlMssql, &m_sqlIb}) {
        for (const std::string& name : SqlParamNames(Join(*lines))) {
            bool present = false;
            for (const auto& p : next)
                present = present || SameName(p->Name(), name);
            if (present)
                continue;
            std::unique_ptr<TParam> param;
            for (auto& old : m_params)
                if (old && SameName(old->Name(), name))
                    param = std::move(old);
            next.push_back(param ? std::move(param) : std::make_unique<TParam>(name));
        }
    }
    m_params = std::move(next);
}

std::string TADOIBQuery::TypedForFirebird(const std::string& text)
{
    // Firebird gives a parameter the type of what it is compared with, so a value
    // longer than a CHAR(2) column would be refused instead of matching nothing.
    // Each parameter is cast to a text as long as its own value; the value is
    // still bound, never written into the text.
    std::string out;
    std::size_t at = 0;
    for (const TSqlParamSpan& span : SqlParamSpans(text)) {
        const TParam& p = ParamByName(span.Name);
        const std::size_t length = std::min<std::size_t>(std::max<std::size_t>(p.m_value.size(), 1), 8191);
        out += text.substr(at, span.Pos - at);
        out += "CAST(" + text.substr(span.Pos, span.Length) + " AS VARCHAR(" + std::to_string(length) + "))";
        at = span.Pos + span.Length;
    }
    return out + text.substr(at);
}

std::string TADOIBQuery::TextFor(TDatabaseKind kind) const
{
    const std::vector<std::string>* dialect = nullptr;
    switch (kind) {
    case TDatabaseKind::dkOracle: dialect = &m_sqlOracle; break;
    case TDatabaseKind::dkMSSQL: dialect = &m_sqlMssql; break;
    case TDatabaseKind::dkFirebird: dialect = &m_sqlIb; break;
    default: break;
    }
    return Join(dialect && !Blank(*dialect) ? *dialect : m_sql);
}

TParam& TADOIBQuery::ParamByName(const std::string& name)
{
    for (auto& p : m_params)
        if (SameName(p->Name(), name))
            return *p;
    throw EDatabaseError(Prefix() + "parâmetro '" + name + "' não encontrado");
}

TADOIBStringField& TADOIBQuery::AddStringField(const std::string& name, const std::string& column, int size)
{
    if (Active())
        throw EDatabaseError(Prefix() + "não é possível definir campos com a consulta aberta");
    TField& field = m_query.AddField(column, TFieldType::ftString, size);
    m_fields.push_back(std::make_unique<TADOIBStringField>(name, field));
    return *m_fields.back();
}

TADOIBStringField& TADOIBQuery::FieldByName(const std::string& column) const
{
    for (const auto& f : m_fields)
        if (SameName(f->FieldName(), column))
            return *f;
    throw EDatabaseError(Prefix() + "campo '" + column + "' não encontrado");
}

void TADOIBQuery::Close() { m_query.Close(); }

std::vector<std::size_t> TADOIBQuery::ColumnsOf(const std::vector<std::string>& columns) const
{
    std::vector<std::size_t> columnOf;
    for (const auto& field : m_fields) {
        const auto found = std::find_if(columns.begin(), columns.end(),
                                        [&field](const std::string& c) { return SameName(c, field->FieldName()); });
        if (found == columns.end())
            throw EDatabaseError(Prefix() + "a coluna '" + field->FieldName() + "' não está no resultado da consulta");
        columnOf.push_back(static_cast<std::size_t>(found - columns.begin()));
    }
    return columnOf;
}

void TADOIBQuery::ReadWithSoci(soci::session& session, const std::string& text, const std::vector<TParam*>& used,
                               TDataPacket& packet) const
{
    soci::row row;
    // Each use() holds a reference to the parameter's own value, which outlives the statement.
    soci::details::prepare_temp_type prep = (session.prepare << text);
    prep, soci::into(row);
    for (TParam* p : used)
        prep, soci::use(p->m_value, p->m_name);
    soci::statement st(prep);

    // The columns are described at execution, also when no row comes back, so a
    // defined field without its column is an error whatever the rows.
    const bool gotRow = st.execute(true);
    if (!gotRow && row.size() == 0)
        return;
    std::vector<std::string> columns;
    for (std::size_t c = 0; c < row.size(); ++c)
        columns.push_back(row.get_properties(c).get_name());
    const std::vector<std::size_t> columnOf = ColumnsOf(columns);
    if (!gotRow)
        return;
    do {
        TRow& values = packet.Rows.emplace_back();
        values.reserve(columnOf.size());
        for (std::size_t c : columnOf)
            values.push_back(ColumnText(row, c));
    } while (st.fetch());
}

void TADOIBQuery::ReadWithSqlite(sqlite3& connection, const std::string& text, const std::vector<TParam*>& used,
                                 TDataPacket& packet) const
{
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(&connection, text.c_str(), static_cast<int>(text.size()), &prepared, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(&connection));
    if (prepared == nullptr)
        throw std::runtime_error("o texto SQL não tem comando");
    // Finalized on every way out, which also ends the statement's read transaction.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(prepared, sqlite3_finalize);

    // Each ":NAME" of the statement takes the value of the parameter of that name
    // (ASCII case ignored), as text; SQLite keeps a pointer to it while it runs.
    for (int i = 1; i <= sqlite3_bind_parameter_count(prepared); ++i) {
        const char* name = sqlite3_bind_parameter_name(prepared, i);
        if (name == nullptr || name[0] != ':')
            continue;
        for (const TParam* p : used)
            if (SameName(p->Name(), name + 1)) {
                const std::string& value = p->Value();
                sqlite3_bind_text(prepared, i, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
                break;
            }
    }

    std::vector<std::string> columns;
    for (int c = 0; c < sqlite3_column_count(prepared); ++c)
        columns.emplace_back(sqlite3_column_name(prepared, c));
    const std::vector<std::size_t> columnOf = ColumnsOf(columns);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(prepared)) == SQLITE_ROW) {
        TRow& values = packet.Rows.emplace_back();
        values.reserve(columnOf.size());
        for (std::size_t c : columnOf)
            values.push_back(SqliteColumnText(prepared, static_cast<int>(c)));
    }
    if (step != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(&connection));
}

void TADOIBQuery::Open()
{
    if (m_fields.empty())
        throw EDatabaseError(Prefix() + "a consulta não tem campos definidos");
    TdtmDBGeral& db = Database();
    const std::string text = TextFor(db.Kind());
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        throw EDatabaseError(Prefix() + "a consulta não tem texto SQL");

    std::vector<TParam*> used;
    for (const std::string& name : SqlParamNames(text)) {
        TParam& p = ParamByName(name);
        if (!p.Bound())
            throw EDatabaseError(Prefix() + "o parâmetro '" + p.Name() + "' não tem valor");
        used.push_back(&p);
    }
    const std::string statementText = db.Kind() == TDatabaseKind::dkFirebird ? TypedForFirebird(text) : text;

    TDataPacket packet;
    packet.Fields = m_query.FieldDefs();
    try {
        if (sqlite3* connection = db.SqliteConnection())
            ReadWithSqlite(*connection, statementText, used, packet);
        else
            ReadWithSoci(db.Session(), statementText, used, packet);
        db.EndRead();
    } catch (const EDatabaseError&) {
        db.RollbackRead();
        Close();
        throw;
    } catch (const std::exception& e) {
        db.RollbackRead();
        Close();
        // The database's own words are for the log.
        throw EDatabaseError(kQueryFailed, Prefix() + "erro ao abrir a consulta: " + e.what());
    }
    // Each row fitted to its fields or left out (FitRow), named by its number as read.
    std::size_t kept = 0;
    for (std::size_t r = 0; r < packet.Rows.size(); ++r)
        if (FitRow(packet.Rows[r], r + 1))
            std::swap(packet.Rows[kept++], packet.Rows[r]);
    packet.Rows.resize(kept);
    try {
        m_query.SetData(std::move(packet));
    } catch (const ERefusedPacket& e) {
        Close();
        throw EDatabaseError(kQueryFailed, Prefix() + e.Detail());
    } catch (const std::exception& e) {
        Close();
        throw EDatabaseError(kQueryFailed, Prefix() + e.what());
    }
}
