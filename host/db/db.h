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

/// A record-set operation refused (wrong state, read-only, bad value, unknown field);
/// the text names the record set or the field. Nothing was changed.
class EDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
