#pragma once
// Declarations shared by the record set, its fields and its data sources.

#include <stdexcept>
#include <string>
#include <string_view>

/// State of a record set:
///   dsInactive  closed: no rows, no fields readable;
///   dsBrowse    open, the cursor on a row (or none when empty), nothing pending;
///   dsEdit      the current row is being changed in an edit buffer;
///   dsInsert    a new row, already placed in the row list, is being filled.
enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

/// An error of the host toolkit. Its text is for the user: Portuguese, naming what
/// the user sees (a column's title, not a field's name) and what happened to the
/// work. Detail holds what lies behind it for the host's log (the record set and
/// field names, a library's own words); the application's dispatch logs it.
class EHostError : public std::runtime_error {
public:
    explicit EHostError(const std::string& text, std::string detail = {})
        : std::runtime_error(text), m_detail(std::move(detail))
    {}
    const std::string& Detail() const { return m_detail; }

private:
    std::string m_detail;
};

/// A record-set operation refused (wrong state, read-only, bad value, unknown field);
/// the text names the field by its label. Nothing was changed.
class EDatabaseError : public EHostError {
public:
    using EHostError::EHostError;
};

/// Options of TClientDataSet::Locate, combined with '|'.
enum TLocateOption : unsigned {
    loCaseInsensitive = 1u,  ///< letters compare without case (ASCII and Latin-1: "AÇÃO" = "ação")
    loPartialKey = 2u,       ///< the value matches a text that starts with it
};
using TLocateOptions = unsigned;

/// Lower case of a UTF-8 text for case-blind comparison: ASCII A-Z and the Latin-1
/// capitals U+00C0..U+00DE (except U+00D7) become their small letters; every other byte
/// is kept, so the result has the same length and a prefix stays a prefix.
std::string Utf8LowerCase(std::string_view text);
