#pragma once
// A field of a record set: one column, its attributes, and the typed access to the value
// it holds in the record set's active record.

#include "host/db/datapacket.h"

#include <functional>
#include <string>

class TClientDataSet;

/// How a control shows a field's text.
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

/// A column of a TClientDataSet. Fields are created by TClientDataSet::AddField (or by a
/// first SetData on a record set without fields) and live as long as the record set.
///
/// Reading: the value comes from the active record — the row being edited or inserted,
/// else the current row, or the row a TDisplayRecord is drawing. A closed or empty record
/// set reads null. Null is distinct from 0 and "": a null value reads 0 through AsFloat,
/// AsInteger and AsDateTime and "" through AsString and Text.
///
/// Writing (SetValue, SetAs..., Clear, SetText) is allowed only while the record set is
/// editing or inserting; otherwise, or when the record set or the field is read-only, or
/// the value does not fit (a text longer than Size characters, a non-finite number), it
/// throws EDatabaseError naming the field and changes nothing. Text given to a real or
/// date-time field that does not read as one throws EConvertError. A value that fits is
/// given to OnValidate, which may refuse it. After every accepted write the record set's
/// views are told (TDataLink::RecordChanged) and then OnChange runs.
class TField {
public:
    TField(TClientDataSet& dataSet, int index, TFieldDef def);
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    const std::string& FieldName() const { return m_def.Name; }
    TFieldType DataType() const { return m_def.DataType; }
    /// Maximum length in characters of a string field; 0 for the other kinds.
    int Size() const { return m_def.Size; }
    const TFieldDef& Def() const { return m_def; }
    /// Position in the record set's field list, from 0.
    int Index() const { return m_index; }
    TClientDataSet& DataSet() const { return m_dataSet; }

    /// Caption for column titles and messages; the field name until set.
    const std::string& DisplayLabel() const { return m_displayLabel; }
    void SetDisplayLabel(std::string label) { m_displayLabel = std::move(label); }
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    /// A required field must not be null when its row is posted.
    bool Required() const { return m_required; }
    void SetRequired(bool required) { m_required = required; }
    /// Edit mask for the controls that edit the field; the field itself does not apply it.
    const std::string& EditMask() const { return m_editMask; }
    void SetEditMask(std::string mask) { m_editMask = std::move(mask); }
    /// Width in characters of a column showing the field: Size for strings, 10 for reals,
    /// 18 for date-times until set.
    int DisplayWidth() const { return m_displayWidth; }
    void SetDisplayWidth(int width) { m_displayWidth = width; }
    /// Real fields right-justified, so that decimals line up; the others left, until set.
    TAlignment Alignment() const { return m_alignment; }
    void SetAlignment(TAlignment alignment) { m_alignment = alignment; }

    TValue Value() const;
    /// Stores v: null, a number (real and date-time fields) or a text (string fields).
    /// A text for a real or date-time field is converted as by SetAsString, a number for a
    /// string field as by AsString.
    void SetValue(const TValue& v);
    bool IsNull() const;
    /// Sets the value to null.
    void Clear();

    /// Real or date-time: the number; string: the text read by StrToFloat; null: 0.
    double AsFloat() const;
    void SetAsFloat(double value);
    /// The value rounded half away from zero; throws EConvertError when it does not fit
    /// an int (or a string field's text is not a whole number).
    int AsInteger() const;
    void SetAsInteger(int value);
    /// Real: FloatToStr under the record set's format settings; date-time: DateTimeToStr;
    /// string: the text; null: "".
    std::string AsString() const;
    /// Real: empty text sets null, else StrToFloat under the record set's format settings;
    /// date-time: empty sets null, else StrToDateTime; string: the text as given.
    void SetAsString(const std::string& text);
    double AsDateTime() const;
    void SetAsDateTime(double value);

    /// Text for an editor: OnGetText(*this, text, false) when bound, else AsString.
    std::string Text() const;
    /// Text for display: OnGetText(*this, text, true) when bound, else AsString.
    std::string DisplayText() const;
    /// Text entered by the user: OnSetText(*this, text) when bound, else SetAsString.
    void SetText(const std::string& text);

    /// Asks the views of the record set (every data link of every data source on it) to
    /// put the input focus on the control showing this field; the first that can, does.
    void FocusControl();

    /// Before every write of the value, with the value that would be stored (a text
    /// already converted); an exception it raises refuses the write, which then
    /// changes nothing, and passes on.
    std::function<void(TField&, const TValue& value)> OnValidate;
    /// After every write of the value.
    std::function<void(TField&)> OnChange;
    /// Fills text for Text (displayText false) or DisplayText (displayText true).
    std::function<void(TField&, std::string& text, bool displayText)> OnGetText;
    /// Takes the place of the default conversion of SetText.
    std::function<void(TField&, const std::string& text)> OnSetText;

private:
    /// The record set's and the field's names, for the detail of an error.
    std::string Where() const;

    TClientDataSet& m_dataSet;
    int m_index;
    TFieldDef m_def;
    std::string m_displayLabel;
    bool m_visible = true;
    bool m_readOnly = false;
    bool m_required = false;
    std::string m_editMask;
    int m_displayWidth = 10;
    TAlignment m_alignment;
};
