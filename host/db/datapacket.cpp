#include "host/db/datapacket.h"

#include <boost/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace json = boost::json;

namespace {

// Day count of 1899-12-30 counted from 1970-01-01.
constexpr std::int64_t kEpochOffset = 25569;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's civil algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m)
{
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[static_cast<std::size_t>(m - 1)];
}

// Day counts that map to the years 1..9999, the range an ISO text can carry.
constexpr double kMinDateTime = -693593.0;
constexpr double kMaxDateTime = 2958466.0;
constexpr std::size_t kIsoLength = 19;

void FormatIso(double dateTime, char* out);

[[noreturn]] void Fail(const std::string& text) { throw EPacketError(text); }

/// A text holding U+0000: refused in every packet, since databases that take C
/// strings would store it cut at that character.
bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Where in a packet a fault lies ("row 3", "change 2 'old'"); formatted only on failure.
struct TWhere {
    const char* Kind;
    std::size_t Index;  // from 0
    const char* Part = "";
    std::string Text() const { return std::string(Kind) + " " + std::to_string(Index + 1) + Part; }
};

std::string FieldAt(const std::vector<TFieldDef>& fields, std::size_t col)
{
    return "field '" + fields[col].Name + "'";
}

const char* TypeName(TFieldType t)
{
    switch (t) {
    case TFieldType::ftFloat: return "real";
    case TFieldType::ftString: return "string";
    case TFieldType::ftDateTime: return "datetime";
    }
    return "?";
}

bool SameNameCi(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

void CheckFieldDefs(const std::vector<TFieldDef>& fields)
{
    // Field lists are short: a pairwise test costs less than hashing.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const TFieldDef& f = fields[i];
        if (f.Name.empty())
            Fail("packet: a field has an empty name");
        if (f.DataType == TFieldType::ftString && f.Size <= 0)
            Fail("packet: string field '" + f.Name + "' needs a positive size");
        for (std::size_t j = 0; j < i; ++j)
            if (SameNameCi(fields[j].Name, f.Name))
                Fail("packet: duplicate field name '" + f.Name + "'");
    }
}

// Eight bytes of text as one word, for scanning a word at a time.
std::uint64_t Load8(const char* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

bool HasZeroByte(std::uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; }

// A byte below 0x20, a quote or a backslash among the eight.
bool NeedsEscape(std::uint64_t w)
{
    const bool control = ((w - kOnes * 0x20) & ~w & kHighs) != 0;
    return control || HasZeroByte(w ^ (kOnes * '"')) || HasZeroByte(w ^ (kOnes * '\\'));
}

// ---- encoding --------------------------------------------------------------

json::array FieldsToJson(const std::vector<TFieldDef>& fields)
{
    CheckFieldDefs(fields);
    json::array out;
    out.reserve(fields.size());
    for (const TFieldDef& f : fields) {
        json::object o;
        o.reserve(3);
        o.emplace("name", f.Name);
        o.emplace("type", TypeName(f.DataType));
        if (f.DataType == TFieldType::ftString)
            o.emplace("size", f.Size);
        out.emplace_back(std::move(o));
    }
    return out;
}

// Checks each value of a row against its field and hands it to the sink in its JSON form:
// Null(), Integer(), Double() or String(). Both encoders go through here.
template <class Sink>
void EmitRow(const std::vector<TFieldDef>& fields, const TRow& row, const TWhere& where, Sink& sink)
{
    if (row.size() != fields.size())
        Fail("packet: " + where.Text() + " has " + std::to_string(row.size()) + " values, expected " +
             std::to_string(fields.size()));
    for (std::size_t col = 0; col < row.size(); ++col) {
        const TValue& v = row[col];
        const TFieldDef& f = fields[col];
        if (IsNullValue(v)) {
            sink.Null();
            continue;
        }
        switch (f.DataType) {
        case TFieldType::ftFloat:
        case TFieldType::ftDateTime: {
            const double* d = std::get_if<double>(&v);
            if (!d)
                Fail("packet: " + where.Text() + ", " + FieldAt(fields, col) + " holds a text, not a number");
            if (!std::isfinite(*d))
                Fail("packet: " + where.Text() + ", " + FieldAt(fields, col) + " is not a finite number");
            // Whole numbers travel as JSON integers: codes and sequence numbers read as such.
            if (f.DataType == TFieldType::ftFloat && std::fabs(*d) < 9007199254740992.0 && std::trunc(*d) == *d)
                sink.Integer(static_cast<std::int64_t>(*d));
            else if (f.DataType == TFieldType::ftFloat)
                sink.Double(*d);
            else
                sink.DateTime(*d);
            break;
        }
        case TFieldType::ftString: {
            const std::string* s = std::get_if<std::string>(&v);
            if (!s)
                Fail("packet: " + where.Text() + ", " + FieldAt(fields, col) + " holds a number, not a text");
            if (Utf8Length(*s) > static_cast<std::size_t>(f.Size))
                Fail("packet: " + where.Text() + ", " + FieldAt(fields, col) + " is longer than " +
                     std::to_string(f.Size) + " characters");
            sink.String(*s);
            break;
        }
        }
    }
}

struct TArraySink {
    json::array& Out;
    void Null() { Out.emplace_back(nullptr); }
    void Integer(std::int64_t n) { Out.emplace_back(n); }
    void Double(double d) { Out.emplace_back(d); }
    void String(std::string_view s) { Out.emplace_back(json::string_view(s.data(), s.size())); }
    void DateTime(double d) { Out.emplace_back(json::string_view(DateTimeToIso(d))); }
};

json::array RowToJson(const std::vector<TFieldDef>& fields, const TRow& row, const TWhere& where)
{
    json::array out;
    out.reserve(row.size());
    TArraySink sink{out};
    EmitRow(fields, row, where, sink);
    return out;
}

// The end of a text being written: appends without the library's per-call bookkeeping
// (the encoders append a few bytes at a time, thousands of times per packet).
class TOut {
public:
    TOut(std::string& text, std::size_t estimate) : m_text(text) { m_text.resize(estimate); }
    ~TOut() { m_text.resize(m_length); }
    TOut(const TOut&) = delete;
    TOut& operator=(const TOut&) = delete;

    // Room for n more bytes, to be written at the returned place and then Commit(n)-ed.
    char* Room(std::size_t n)
    {
        if (m_text.size() - m_length < n) [[unlikely]]
            Grow(n);
        return m_text.data() + m_length;
    }
    void Commit(std::size_t n) { m_length += n; }
    TOut& operator+=(char c)
    {
        *Room(1) = c;
        ++m_length;
        return *this;
    }
    TOut& operator+=(std::string_view s) { return append(s.data(), s.size()); }
    TOut& append(const char* p, std::size_t n)
    {
        std::memcpy(Room(n), p, n);
        m_length += n;
        return *this;
    }
    TOut& append(const char* first, const char* last) { return append(first, static_cast<std::size_t>(last - first)); }

private:
    [[gnu::noinline]] void Grow(std::size_t n) { m_text.resize(std::max(m_text.size() * 2, m_length + n)); }

    std::string& m_text;
    std::size_t m_length = 0;
};

// JSON text written straight into a string, without building a document first.
struct TTextSink {
    TOut& Out;
    bool First = true;

    void Separator()
    {
        if (!First)
            Out += ',';
        First = false;
    }
    void Null()
    {
        Separator();
        Out += "null";
    }
    void Integer(std::int64_t n)
    {
        Separator();
        char buf[24];
        Out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
    }
    void Double(double d)
    {
        Separator();
        char buf[32];
        Out.append(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);  // shortest form that reads back
    }
    void String(std::string_view s)
    {
        Separator();
        AppendQuoted(Out, s);
    }
    void DateTime(double d)
    {
        Separator();
        char buf[kIsoLength + 2] = {'"'};
        FormatIso(d, buf + 1);
        buf[kIsoLength + 1] = '"';
        Out.append(buf, sizeof buf);
    }
    static void AppendQuoted(TOut& out, std::string_view s)
    {
        static constexpr char hex[] = "0123456789abcdef";
        char* const start = out.Room(s.size() * 6 + 2);  // every byte escaped, at the worst
        char* p = start;
        *p++ = '"';
        std::size_t i = 0;
        while (i < s.size()) {
            // Eight bytes at a time while none needs an escape (the common case).
            if (i + 8 <= s.size() && !NeedsEscape(Load8(s.data() + i))) {
                std::memcpy(p, s.data() + i, 8);
                p += 8;
                i += 8;
                continue;
            }
            const auto c = static_cast<unsigned char>(s[i++]);
            if (c >= 0x20 && c != '"' && c != '\\') {
                *p++ = static_cast<char>(c);
                continue;
            }
            *p++ = '\\';
            switch (c) {
            case '"': *p++ = '"'; break;
            case '\\': *p++ = '\\'; break;
            case '\n': *p++ = 'n'; break;
            case '\r': *p++ = 'r'; break;
            case '\t': *p++ = 't'; break;
            default:
                std::memcpy(p, "u00", 3);
                p[3] = hex[c >> 4];
                p[4] = hex[c & 15];
                p += 5;
            }
        }
        *p++ = '"';
        out.Commit(static_cast<std::size_t>(p - start));
    }
};

void AppendFieldsText(TOut& out, const std::vector<TFieldDef>& fields)
{
    CheckFieldDefs(fields);
    out += "\"fields\":[";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out += ',';
        out += "{\"name\":";
        TTextSink::AppendQuoted(out, fields[i].Name);
        out += ",\"type\":\"";
        out += TypeName(fields[i].DataType);
        out += '"';
        if (fields[i].DataType == TFieldType::ftString) {
            out += ",\"size\":";
            out += std::to_string(fields[i].Size);
        }
        out += '}';
    }
    out += ']';
}

void AppendRowText(TOut& out, const std::vector<TFieldDef>& fields, const TRow& row, const TWhere& where)
{
    out += '[';
    TTextSink sink{out};
    EmitRow(fields, row, where, sink);
    out += ']';
}

// ---- decoding --------------------------------------------------------------

const json::object& AsObject(const json::value& v, const std::string& what)
{
    const json::object* o = v.if_object();
    if (!o)
        Fail("packet: " + what + " must be an object");
    return *o;
}

const json::array& AsArray(const json::value& v, const std::string& what)
{
    const json::array* a = v.if_array();
    if (!a)
        Fail("packet: " + what + " must be an array");
    return *a;
}

// Members of o must be exactly the required ones plus any of the optional ones; what()
// names o in a message.
template <class What>
void CheckMembers(const json::object& o, std::initializer_list<std::string_view> required,
                  std::initializer_list<std::string_view> optional, What what)
{
    for (std::string_view r : required)
        if (!o.contains(r))
            Fail("packet: " + std::string(what()) + " lacks the member '" + std::string(r) + "'");
    for (const auto& kv : o) {
        bool known = false;
        for (std::string_view r : required)
            known = known || kv.key() == r;
        for (std::string_view r : optional)
            known = known || kv.key() == r;
        if (!known)
            Fail("packet: " + std::string(what()) + " has an unknown member '" + std::string(kv.key()) + "'");
    }
}

std::vector<TFieldDef> FieldsFromJson(const json::value& v)
{
    const json::array& arr = AsArray(v, "'fields'");
    std::vector<TFieldDef> fields;
    fields.reserve(arr.size());
    for (std::size_t i = 0; i < arr.size(); ++i) {
        const json::object* fieldObject = arr[i].if_object();
        if (!fieldObject)
            Fail("packet: field #" + std::to_string(i + 1) + " must be an object");
        const json::object& o = *fieldObject;
        CheckMembers(o, {"name", "type"}, {"size"}, [i] { return "field #" + std::to_string(i + 1); });
        const json::string* name = o.at("name").if_string();
        if (!name || name->empty())
            Fail("packet: field #" + std::to_string(i + 1) + " needs a non-empty text 'name'");
        TFieldDef f;
        f.Name = std::string(*name);
        if (HasNul(f.Name))
            Fail("packet: field #" + std::to_string(i + 1) + " has a name holding the character U+0000");
        const json::string* type = o.at("type").if_string();
        if (!type)
            Fail("packet: field '" + f.Name + "' needs a text 'type'");
        if (*type == "real")
            f.DataType = TFieldType::ftFloat;
        else if (*type == "string")
            f.DataType = TFieldType::ftString;
        else if (*type == "datetime")
            f.DataType = TFieldType::ftDateTime;
        else
            Fail("packet: field '" + f.Name + "' has the unknown type '" + std::string(*type) + "'");
        if (const json::value* size = o.if_contains("size")) {
            if (f.DataType != TFieldType::ftString)
                Fail("packet: field '" + f.Name + "' is not a string and takes no size");
            if (!size->is_int64() && !size->is_uint64())
                Fail("packet: field '" + f.Name + "' needs a whole 'size'");
            const std::int64_t n = size->is_int64() ? size->get_int64() : -1;
            if (n <= 0 || n > 1'000'000)
                Fail("packet: field '" + f.Name + "' needs a positive size");
            f.Size = static_cast<int>(n);
        } else if (f.DataType == TFieldType::ftString) {
            Fail("packet: string field '" + f.Name + "' needs a positive size");
        }
        fields.push_back(std::move(f));
    }
    CheckFieldDefs(fields);
    return fields;
}

TRow RowFromJson(const std::vector<TFieldDef>& fields, const json::value& v, const TWhere& where)
{
    const json::array* rowArray = v.if_array();
    if (!rowArray)
        Fail("packet: " + where.Text() + " must be an array");
    const json::array& arr = *rowArray;
    if (arr.size() != fields.size())
        Fail("packet: " + where.Text() + " has " + std::to_string(arr.size()) + " values, expected " +
             std::to_string(fields.size()));
    TRow row;
    row.reserve(arr.size());
    for (std::size_t col = 0; col < arr.size(); ++col) {
        const json::value& cell = arr[col];
        const TFieldDef& f = fields[col];
        if (cell.is_null()) {
            row.emplace_back(std::monostate{});
            continue;
        }
        switch (f.DataType) {
        case TFieldType::ftFloat: {
            double d = 0;
            if (cell.is_double())
                d = cell.get_double();
            else if (cell.is_int64())
                d = static_cast<double>(cell.get_int64());
            else if (cell.is_uint64())
                d = static_cast<double>(cell.get_uint64());
            else
                Fail("packet: " + where.Text() + ", " + FieldAt(fields, col) + " must be a number or null");
            if (!std::isfinite(d))
                Fail("packet: " + where.Text() + ", " + FieldAt(fields, col) + " is not a finite number");
            row.emplace_back(d);
            break;
        }
        case TFieldType::ftString: {
            const json::string* s = cell.if_string();
            if (!s)
                Fail("packet: " + where.Text() + ", " + FieldAt(fields, col) + " must be a text or null");
            std::string_view sv(s->data(), s->size());
            if (HasNul(sv))
                Fail("packet: " + where.Text() + ", " + FieldAt(fields, col) + " holds the character U+0000");
            std::size_t len = 0;
            try {
                len = Utf8Length(sv);
            } catch (const EPacketError&) {
                Fail("packet: " + where.Text() + ", " + FieldAt(fields, col) + " is not valid UTF-8");
            }
            if (len > static_cast<std::size_t>(f.Size))
                Fail("packet: " + where.Text() + ", " + FieldAt(fields, col) + " is longer than " +
                     std::to_string(f.Size) + " characters");
            row.emplace_back(std::string(sv));
            break;
        }
        case TFieldType::ftDateTime: {
            const json::string* s = cell.if_string();
            if (!s)
                Fail("packet: " + where.Text() + ", " + FieldAt(fields, col) + " must be a date-time text or null");
            try {
                row.emplace_back(IsoToDateTime(std::string_view(s->data(), s->size())));
            } catch (const EPacketError& e) {
                Fail("packet: " + where.Text() + ", " + FieldAt(fields, col) + ": " + e.what());
            }
            break;
        }
        }
    }
    return row;
}

unsigned ReadDigits(std::string_view s, std::size_t pos, std::size_t count, bool& ok)
{
    unsigned n = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            ok = false;
            return 0;
        }
        n = n * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return n;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text, std::size_t at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
    const std::size_t left = text.size() - at;
    const unsigned char c = *p;
    if (c < 0x80)
        return 1;
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (left <= extra)
        return 0;
    for (std::size_t i = 1; i <= extra; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return extra + 1;
}

std::size_t Utf8Length(std::string_view text)
{
    std::size_t count = 0;
    const auto* base = reinterpret_cast<const unsigned char*>(text.data());
    const auto* p = base;
    const auto* end = p + text.size();
    while (p < end) {
        // Eight ASCII bytes at a time.
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (w & 0x8080808080808080ull)
                break;
            p += 8;
            count += 8;
        }
        if (p >= end)
            break;
        if (*p < 0x80) {
            ++p;
            ++count;
            continue;
        }
        const std::size_t n = Utf8SequenceLength(text, static_cast<std::size_t>(p - base));
        if (n == 0)
            throw EPacketError("text is not valid UTF-8");
        p += n;
        ++count;
    }
    return count;
}

double EncodeDate(int year, int month, int day)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        throw EPacketError("date " + std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day) +
                           " does not exist");
    return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                               kEpochOffset);
}

void DecodeDate(double dateTime, int& year, int& month, int& day)
{
    // The whole part is the day whatever the sign; the fraction is the time of day.
    CivilFromDays(static_cast<std::int64_t>(std::trunc(dateTime)) - kEpochOffset, year, month, day);
}

namespace {

// Writes "YYYY-MM-DDTHH:MM:SS" into out[0..19), digit by digit (this runs for every date of
// a packet, so no formatting library and no allocation).
void FormatIso(double dateTime, char* out)
{
    if (!std::isfinite(dateTime) || dateTime < kMinDateTime || dateTime >= kMaxDateTime)
        throw EPacketError("date-time value out of range");
    std::int64_t days = static_cast<std::int64_t>(std::trunc(dateTime));
    auto secs = static_cast<std::int64_t>(std::llround(std::fabs(dateTime - static_cast<double>(days)) * 86400.0));
    if (secs >= 86400) {
        secs -= 86400;
        days += 1;
    }
    int y = 0, m = 0, d = 0;
    CivilFromDays(days - kEpochOffset, y, m, d);
    std::memcpy(out, "0000-00-00T00:00:00", kIsoLength);
    const auto put = [out](std::size_t at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    put(0, y, 4);
    put(5, m, 2);
    put(8, d, 2);
    put(11, static_cast<int>(secs / 3600), 2);
    put(14, static_cast<int>(secs / 60 % 60), 2);
    put(17, static_cast<int>(secs % 60), 2);
}

}  // namespace

std::string DateTimeToIso(double dateTime)
{
    char buf[kIsoLength];
    FormatIso(dateTime, buf);
    return std::string(buf, kIsoLength);
}

double IsoToDateTime(std::string_view s)
{
    const auto bad = [s] {
        std::string text = "'";
        text.append(s.substr(0, 40)).append("' is not a date-time of the form YYYY-MM-DDTHH:MM:SS");
        return EPacketError(text);
    };
    if (s.size() != 10 && s.size() != 19)
        throw bad();
    bool ok = s[4] == '-' && s[7] == '-';
    const unsigned y = ReadDigits(s, 0, 4, ok);
    const unsigned mo = ReadDigits(s, 5, 2, ok);
    const unsigned d = ReadDigits(s, 8, 2, ok);
    unsigned h = 0, mi = 0, se = 0;
    if (s.size() == 19) {
        ok = ok && s[10] == 'T' && s[13] == ':' && s[16] == ':';
        h = ReadDigits(s, 11, 2, ok);
        mi = ReadDigits(s, 14, 2, ok);
        se = ReadDigits(s, 17, 2, ok);
    }
    if (!ok || h > 23 || mi > 59 || se > 59)
        throw bad();
    double date = 0;
    try {
        date = EncodeDate(static_cast<int>(y), static_cast<int>(mo), static_cast<int>(d));
    } catch (const EPacketError&) {
        throw bad();
    }
    const double time = (h * 3600.0 + mi * 60.0 + se) / 86400.0;
    // Before the epoch the whole part still counts days and the fraction is added away from zero.
    return date < 0 ? date - time : date + time;
}

boost::json::value PacketToJson(const TDataPacket& packet)
{
    json::object o;
    o.reserve(2);
    o.emplace("fields", FieldsToJson(packet.Fields));
    json::array rows;
    rows.reserve(packet.Rows.size());
    for (std::size_t i = 0; i < packet.Rows.size(); ++i)
        rows.emplace_back(RowToJson(packet.Fields, packet.Rows[i], TWhere{"row", i}));
    o.emplace("rows", std::move(rows));
    return o;
}

TDataPacket PacketFromJson(const boost::json::value& v)
{
    const json::object& o = AsObject(v, "a data packet");
    CheckMembers(o, {"fields", "rows"}, {}, [] { return "a data packet"; });
    TDataPacket packet;
    packet.Fields = FieldsFromJson(o.at("fields"));
    const json::array& rows = AsArray(o.at("rows"), "'rows'");
    packet.Rows.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        packet.Rows.push_back(RowFromJson(packet.Fields, rows[i], TWhere{"row", i}));
    return packet;
}

std::string EncodePacket(const TDataPacket& packet)
{
    std::string text;
    {
        TOut out(text, 64 + packet.Fields.size() * 48 + packet.Rows.size() * packet.Fields.size() * 16);
        out += '{';
        AppendFieldsText(out, packet.Fields);
        out += ",\"rows\":[";
        for (std::size_t i = 0; i < packet.Rows.size(); ++i) {
            if (i)
                out += ',';
            AppendRowText(out, packet.Fields, packet.Rows[i], TWhere{"row", i});
        }
        out += "]}";
    }  // the writer trims the text to what was written
    return text;
}

boost::json::value DeltaToJson(const TDeltaPacket& delta)
{
    json::object o;
    o.reserve(2);
    o.emplace("fields", FieldsToJson(delta.Fields));
    json::array changes;
    changes.reserve(delta.Changes.size());
    for (std::size_t i = 0; i < delta.Changes.size(); ++i) {
        const TChange& c = delta.Changes[i];
        const TWhere where{"change", i};
        json::object e;
        e.reserve(3);
        switch (c.Kind) {
        case TChangeKind::ckInsert:
            e.emplace("op", "insert");
            e.emplace("new", RowToJson(delta.Fields, c.New, where));
            break;
        case TChangeKind::ckUpdate:
            e.emplace("op", "update");
            e.emplace("old", RowToJson(delta.Fields, c.Old, where));
            e.emplace("new", RowToJson(delta.Fields, c.New, where));
            break;
        case TChangeKind::ckDelete:
            e.emplace("op", "delete");
            e.emplace("old", RowToJson(delta.Fields, c.Old, where));
            break;
        }
        changes.emplace_back(std::move(e));
    }
    o.emplace("changes", std::move(changes));
    return o;
}

TDeltaPacket DeltaFromJson(const boost::json::value& v)
{
    const json::object& o = AsObject(v, "a delta packet");
    CheckMembers(o, {"fields", "changes"}, {}, [] { return "a delta packet"; });
    TDeltaPacket delta;
    delta.Fields = FieldsFromJson(o.at("fields"));
    const json::array& changes = AsArray(o.at("changes"), "'changes'");
    delta.Changes.reserve(changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const std::string where = "change " + std::to_string(i + 1);
        const json::object& e = AsObject(changes[i], where);
        const json::value* op = e.if_contains("op");
        const json::string* ops = op ? op->if_string() : nullptr;
        if (!ops)
            Fail("packet: " + where + " needs a text 'op'");
        TChange c;
        if (*ops == "insert") {
            CheckMembers(e, {"op", "new"}, {}, [&]() -> const std::string& { return where; });
            c.Kind = TChangeKind::ckInsert;
            c.New = RowFromJson(delta.Fields, e.at("new"), TWhere{"change", i, " 'new'"});
        } else if (*ops == "update") {
            CheckMembers(e, {"op", "old", "new"}, {}, [&]() -> const std::string& { return where; });
            c.Kind = TChangeKind::ckUpdate;
            c.Old = RowFromJson(delta.Fields, e.at("old"), TWhere{"change", i, " 'old'"});
            c.New = RowFromJson(delta.Fields, e.at("new"), TWhere{"change", i, " 'new'"});
        } else if (*ops == "delete") {
            CheckMembers(e, {"op", "old"}, {}, [&]() -> const std::string& { return where; });
            c.Kind = TChangeKind::ckDelete;
            c.Old = RowFromJson(delta.Fields, e.at("old"), TWhere{"change", i, " 'old'"});
        } else {
            Fail("packet: " + where + " has the unknown op '" + std::string(*ops) + "'");
        }
        delta.Changes.push_back(std::move(c));
    }
    return delta;
}

std::string EncodeDelta(const TDeltaPacket& delta)
{
    std::string text;
    {
        TOut out(text, 64 + delta.Fields.size() * 48 + delta.Changes.size() * delta.Fields.size() * 32);
        out += '{';
        AppendFieldsText(out, delta.Fields);
        out += ",\"changes\":[";
        for (std::size_t i = 0; i < delta.Changes.size(); ++i) {
            const TChange& c = delta.Changes[i];
            const TWhere where{"change", i};
            if (i)
                out += ',';
            switch (c.Kind) {
            case TChangeKind::ckInsert:
                out += "{\"op\":\"insert\",\"new\":";
                AppendRowText(out, delta.Fields, c.New, where);
                break;
            case TChangeKind::ckUpdate:
                out += "{\"op\":\"update\",\"old\":";
                AppendRowText(out, delta.Fields, c.Old, where);
                out += ",\"new\":";
                AppendRowText(out, delta.Fields, c.New, where);
                break;
            case TChangeKind::ckDelete:
                out += "{\"op\":\"delete\",\"old\":";
                AppendRowText(out, delta.Fields, c.Old, where);
                break;
            }
            out += '}';
        }
        out += "]}";
    }  // the writer trims the text to what was written
    return text;
}
