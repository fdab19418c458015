#pragma once
// Data packets: the form in which a record set's rows and its change log travel
// between the screen and the application server, and their JSON codec.
//
//   rows:  {"fields":[{"name":"CDREGY672","type":"real"},
//                     {"name":"DSREGY672","type":"string","size":500}, ...],
//           "rows":[[...], ...]}
//   delta: {"fields":[...],
//           "changes":[{"op":"insert","new":[...]},
//                      {"op":"update","old":[...],"new":[...]},
//                      {"op":"delete","old":[...]}]}
//
// Field types are "real", "string" (with "size" in characters) and "datetime".
// A value is null, a number, a string, or for a date-time an ISO 8601 local
// date-time ("2019-12-31T00:00:00"); values stand in field order.

#include <boost/json/fwd.hpp>

#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

enum class TFieldType { ftFloat, ftString, ftDateTime };

/// A value as a record holds it and a packet carries it: null, a number (a real,
/// or a date-time as the platform's day count) or a text (UTF-8).
using TValue = std::variant<std::monostate, double, std::string>;

inline bool IsNullValue(const TValue& v) { return std::holds_alternative<std::monostate>(v); }

/// One field of a packet: name, type and, for strings, the size in characters.
struct TFieldDef {
    std::string Name;
    TFieldType DataType = TFieldType::ftFloat;
    int Size = 0;
    bool operator==(const TFieldDef&) const = default;
};

using TRow = std::vector<TValue>;

/// Whole content of a record set.
struct TDataPacket {
    std::vector<TFieldDef> Fields;
    std::vector<TRow> Rows;
};

enum class TChangeKind { ckInsert, ckUpdate, ckDelete };

/// One entry of a change log: an insert carries New, a delete Old, an update both.
struct TChange {
    TChangeKind Kind = TChangeKind::ckInsert;
    TRow Old;
    TRow New;
};

/// A record set's pending change log.
struct TDeltaPacket {
    std::vector<TFieldDef> Fields;
    std::vector<TChange> Changes;
};

/// A packet that is malformed or does not fit its fields; the text names the
/// field (and row) at fault.
class EPacketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Number of characters (code points) of a UTF-8 text; throws EPacketError when
/// the text is not valid UTF-8.
std::size_t Utf8Length(std::string_view text);
/// Length in bytes of the valid UTF-8 sequence (one character) that starts at byte
/// at (< text.size()) of text; 0 when none does.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

// A packet is read from the JSON document that carries it (the client's reply, the
// server's request), and written either as a document or, where it goes out as text,
// straight as its text (EncodePacket, EncodeDelta: the same content, no document built).
// The strict decoders refuse, with EPacketError: a missing or unknown member, an unknown
// field type, a string field without a positive size, duplicate field names, a row of
// the wrong length, a value of the wrong kind, a string longer than its field, a text
// (value or field name) holding U+0000 or not valid UTF-8, a non-finite number, a bad
// date-time. The encoders refuse, likewise, a row that does not fit the fields (its
// length, a value's kind, a text too long or not valid UTF-8, a non-finite number, a
// date-time out of range).
boost::json::value PacketToJson(const TDataPacket& packet);
TDataPacket PacketFromJson(const boost::json::value& v);
std::string EncodePacket(const TDataPacket& packet);

boost::json::value DeltaToJson(const TDeltaPacket& delta);
TDeltaPacket DeltaFromJson(const boost::json::value& v);
std::string EncodeDelta(const TDeltaPacket& delta);

// Date-times are the platform's day count: whole days since 1899-12-30, the
// fraction the time of day.

/// Day count of a calendar date; throws EPacketError for a date that does not exist.
double EncodeDate(int year, int month, int day);
/// Calendar date of a day count (the time of day is ignored).
void DecodeDate(double dateTime, int& year, int& month, int& day);
/// "YYYY-MM-DDTHH:MM:SS", seconds rounded to the nearest whole second.
std::string DateTimeToIso(double dateTime);
/// Reads "YYYY-MM-DDTHH:MM:SS" (or a bare "YYYY-MM-DD"); throws EPacketError otherwise.
double IsoToDateTime(std::string_view s);
