#pragma once
// TADOIBQuery: a read-only query on the shared database module with one text per
// database dialect, string parameters and string fields; its result is a read-only
// TClientDataSet (Query()) holding exactly the defined fields.
//
// Text chosen at Open: SQL_ORACLE on Oracle, SQL_MSSQL on SQL Server, SQL_IB on
// Firebird/InterBase, SQL on every other database and whenever that dialect's text
// is empty (blank lines only). Texts are line lists joined with "\n".
//
// Parameters are the ":NAME" tokens of the texts (outside quotes and comments) and
// are always bound, never spliced into the text. Open refuses a text that uses a
// parameter without a value.
//
// States: closed --Open()--> open (Active, rows in Query(), first row current)
//         open --Close()--> closed. Open on an open query reads the database again.
// Every row is fetched at Open; a database error at any fetch raises and leaves the
// query closed, never open and empty. On Firebird each parameter is cast to a text of
// its value's length, so that a value longer than the column it is compared with
// matches nothing instead of being refused. CHAR padding is cut: trailing blanks of every
// text value are removed. On SQLite the rows are read through SQLite's own interface on the
// session's connection, each value by its storage class (SQLite has no date type: a date is
// the text it was stored as); elsewhere through SOCI, each value by its column's type.
//
// The database is somebody's own, and may hold what its column types do not enforce (as
// SQLite does not enforce VARCHAR sizes). One row that does not fit never takes the
// others out: a text that is not valid UTF-8 is read with each stray byte as the Latin-1
// character of that value, and a text longer than its field is cut to the field's size
// (whole characters); each such row is named in the host's log (HostLog). A row whose key
// field (SetKey) does not fit its size is left out instead: cut, its code could stand
// for another row's, and whole it can match no code of that size.

#include "host/ado/dtmdbgeral.h"
#include "host/db/clientdataset.h"

#include <memory>
#include <string>
#include <vector>

/// A parameter of a query: a name and a string value (or none yet).
class TParam {
public:
    explicit TParam(std::string name) : m_name(std::move(name)) {}
    const std::string& Name() const { return m_name; }
    /// The value; "" when none was given.
    const std::string& Value() const { return m_value; }
    void SetValue(const std::string& v) { SetAsString(v); }
    const std::string& AsString() const { return m_value; }
    void SetAsString(const std::string& v);
    /// A value was given since the parameter was created or cleared.
    bool Bound() const { return m_bound; }
    void Clear();

private:
    friend class TADOIBQuery;
    std::string m_name;
    std::string m_value;  // bound by reference while the query opens
    bool m_bound = false;
};

/// A string field defined on a query: the column it shows and how it shows it.
/// Display settings live on the result field and hold across opens.
class TADOIBStringField {
public:
    TADOIBStringField(std::string name, TField& field) : m_name(std::move(name)), m_field(field) {}
    /// Component name ("qryEmpresaCDEMPRESA").
    const std::string& Name() const { return m_name; }
    /// Column name ("CDEMPRESA").
    const std::string& FieldName() const { return m_field.FieldName(); }
    int Size() const { return m_field.Size(); }
    const std::string& DisplayLabel() const { return m_field.DisplayLabel(); }
    void SetDisplayLabel(std::string v) { m_field.SetDisplayLabel(std::move(v)); }
    const std::string& EditMask() const { return m_field.EditMask(); }
    void SetEditMask(std::string v) { m_field.SetEditMask(std::move(v)); }
    bool Required() const { return m_field.Required(); }
    void SetRequired(bool v) { m_field.SetRequired(v); }
    int DisplayWidth() const { return m_field.DisplayWidth(); }
    void SetDisplayWidth(int v) { m_field.SetDisplayWidth(v); }
    /// A key field (a code): a row whose value is longer than Size is left out of the
    /// result rather than cut.
    bool Key() const { return m_key; }
    void SetKey(bool v) { m_key = v; }
    /// The value in the current row of the result.
    std::string AsString() const { return m_field.AsString(); }
    /// The field of the result data set.
    TField& Field() const { return m_field; }

private:
    std::string m_name;
    TField& m_field;
    bool m_key = false;
};

class TADOIBQuery {
public:
    /// database null: CurrentDBGeral() at each Open.
    explicit TADOIBQuery(std::string name = {}, TdtmDBGeral* database = nullptr);
    ~TADOIBQuery();
    TADOIBQuery(const TADOIBQuery&) = delete;
    TADOIBQuery& operator=(const TADOIBQuery&) = delete;

    const std::string& Name() const { return m_name; }
    void SetDatabase(TdtmDBGeral* database) { m_database = database; }

    const std::vector<std::string>& SQL() const { return m_sql; }
    void SetSQL(std::vector<std::string> lines);
    const std::vector<std::string>& SQL_ORACLE() const { return m_sqlOracle; }
    void SetSQL_ORACLE(std::vector<std::string> lines);
    const std::vector<std::string>& SQL_MSSQL() const { return m_sqlMssql; }
    void SetSQL_MSSQL(std::vector<std::string> lines);
    const std::vector<std::string>& SQL_IB() const { return m_sqlIb; }
    void SetSQL_IB(std::vector<std::string> lines);

    /// The text that Open runs on a database of that kind.
    std::string TextFor(TDatabaseKind kind) const;

    /// The parameters found in the texts, in order of first use.
    const std::vector<std::unique_ptr<TParam>>& Params() const { return m_params; }
    /// The parameter of that name (ASCII case ignored); throws EDatabaseError when absent.
    TParam& ParamByName(const std::string& name);

    /// Defines a string field over column while the query is closed.
    TADOIBStringField& AddStringField(const std::string& name, const std::string& column, int size);
    const std::vector<std::unique_ptr<TADOIBStringField>>& Fields() const { return m_fields; }
    /// The defined field over that column (ASCII case ignored); throws EDatabaseError.
    TADOIBStringField& FieldByName(const std::string& column) const;

    /// Runs the text for the database in use and loads every row into Query().
    void Open();
    /// Empties and closes Query(); nothing when closed.
    void Close();
    bool Active() const { return m_query.Active(); }
    void SetActive(bool v) { v ? Open() : Close(); }
    /// No rows (also when closed).
    bool IsEmpty() const { return m_query.IsEmpty(); }

    /// The result: read-only, with exactly the defined fields.
    TClientDataSet& Query() { return m_query; }
    const TClientDataSet& Query() const { return m_query; }

private:
    /// Fits a row's texts to their fields (see the top of this file), logging what was
    /// done; false when the row is left out. number counts the rows read, from 1.
    bool FitRow(TRow& values, std::size_t number) const;
    /// Where each defined field stands among a result's columns (by name, ASCII case
    /// ignored); throws EDatabaseError for a field without its column.
    std::vector<std::size_t> ColumnsOf(const std::vector<std::string>& columns) const;
    /// Run text with the parameters used and append its rows, the defined fields' values
    /// in their order, to packet: through SOCI, or on SQLite through SQLite's own
    /// interface on the session's connection.
    void ReadWithSoci(soci::session& session, const std::string& text, const std::vector<TParam*>& used,
                      TDataPacket& packet) const;
    void ReadWithSqlite(sqlite3& connection, const std::string& text, const std::vector<TParam*>& used,
                        TDataPacket& packet) const;
    void RebuildParams();
    std::string TypedForFirebird(const std::string& text);
    TdtmDBGeral& Database() const;
    std::string Prefix() const;

    std::string m_name;
    TdtmDBGeral* m_database;
    std::vector<std::string> m_sql, m_sqlOracle, m_sqlMssql, m_sqlIb;
    std::vector<std::unique_ptr<TParam>> m_params;
    std::vector<std::unique_ptr<TADOIBStringField>> m_fields;
    TClientDataSet m_query;
};

/// Where a ":NAME" parameter stands in an SQL text: position of the colon, length
/// with the colon, and the name.
struct TSqlParamSpan {
    std::size_t Pos = 0;
    std::size_t Length = 0;
    std::string Name;
};

/// Every ":NAME" parameter of an SQL text in order, skipping what SqlParamNames skips.
std::vector<TSqlParamSpan> SqlParamSpans(const std::string& text);

/// The ":NAME" parameter names of an SQL text in order of first use, each once;
/// quoted texts, quoted names, comments and "::" casts are skipped.
std::vector<std::string> SqlParamNames(const std::string& text);
