#include "host/db/field.h"

#include "host/db/clientdataset.h"
#include "host/db/formatfloat.h"

#include <climits>
#include <cmath>

namespace {

int DefaultWidth(const TFieldDef& def)
{
    switch (def.DataType) {
    case TFieldType::ftString: return def.Size;
    case TFieldType::ftDateTime: return 18;
    case TFieldType::ftFloat: break;
    }
    return 10;
}

}  // namespace

TField::TField(TClientDataSet& dataSet, int index, TFieldDef def)
    : m_dataSet(dataSet), m_index(index), m_def(std::move(def)), m_displayLabel(m_def.Name),
      m_displayWidth(DefaultWidth(m_def)),
      m_alignment(m_def.DataType == TFieldType::ftFloat ? TAlignment::taRightJustify : TAlignment::taLeftJustify)
{}

std::string TField::Where() const { return m_dataSet.Name() + ", campo " + FieldName(); }

TValue TField::Value() const { return m_dataSet.ReadValue(m_index); }

bool TField::IsNull() const { return IsNullValue(m_dataSet.ReadValue(m_index)); }

void TField::SetValue(const TValue& v)
{
    if (const auto* text = std::get_if<std::string>(&v); text && DataType() != TFieldType::ftString) {
        SetAsString(*text);
    } else if (const auto* number = std::get_if<double>(&v); number && DataType() == TFieldType::ftString) {
        m_dataSet.WriteValue(*this, FloatToStr(*number, m_dataSet.FormatSettings()));
    } else {
        m_dataSet.WriteValue(*this, v);
    }
}

void TField::Clear() { m_dataSet.WriteValue(*this, std::monostate{}); }

double TField::AsFloat() const
{
    const TValue& v = m_dataSet.ReadValue(m_index);
    if (const auto* d = std::get_if<double>(&v))
        return *d;
    if (const auto* s = std::get_if<std::string>(&v)) {
        try {
            return StrToFloat(*s, m_dataSet.FormatSettings());
        } catch (const EConvertError& e) {
            throw EConvertError(DisplayLabel() + ": " + e.what() + ".", Where());
        }
    }
    return 0;
}

void TField::SetAsFloat(double value) { SetValue(value); }

int TField::AsInteger() const
{
    const double d = AsFloat();
    const double r = std::round(d);
    if (DataType() == TFieldType::ftString && r != d)
        throw EConvertError(DisplayLabel() + ": \"" + AsString() + "\" não é um número inteiro.", Where());
    if (!(r >= static_cast<double>(INT_MIN) && r <= static_cast<double>(INT_MAX)))
        throw EConvertError(DisplayLabel() + ": " + FloatToStr(d) + " é grande demais para um número inteiro.",
                            Where());
    return static_cast<int>(r);
}

void TField::SetAsInteger(int value) { SetValue(static_cast<double>(value)); }

std::string TField::AsString() const
{
    const TValue& v = m_dataSet.ReadValue(m_index);
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    if (const auto* d = std::get_if<double>(&v)) {
        if (DataType() == TFieldType::ftDateTime)
            return DateTimeToStr(*d);
        return FloatToStr(*d, m_dataSet.FormatSettings());
    }
    return {};
}

void TField::SetAsString(const std::string& text)
{
    if (DataType() == TFieldType::ftString) {
        m_dataSet.WriteValue(*this, text);
        return;
    }
    if (text.find_first_not_of(" \t") == std::string::npos) {
        m_dataSet.WriteValue(*this, std::monostate{});
        return;
    }
    double value = 0;
    try {
        value =
            DataType() == TFieldType::ftDateTime ? StrToDateTime(text) : StrToFloat(text, m_dataSet.FormatSettings());
    } catch (const EConvertError& e) {
        // A number says the form it takes, with the separators in use.
        const std::string form = DataType() == TFieldType::ftDateTime
                                     ? std::string()
                                     : " (use " + FormatFloat("#,##0.00", 1234.56, m_dataSet.FormatSettings()) + ")";
        throw EConvertError(DisplayLabel() + ": " + e.what() + form + ".", Where());
    }
    m_dataSet.WriteValue(*this, value);
}

double TField::AsDateTime() const { return AsFloat(); }

void TField::SetAsDateTime(double value) { SetValue(value); }

std::string TField::Text() const
{
    if (!OnGetText)
        return AsString();
    std::string text;
    OnGetText(const_cast<TField&>(*this), text, false);
    return text;
}

std::string TField::DisplayText() const
{
    if (!OnGetText)
        return AsString();
    std::string text;
    OnGetText(const_cast<TField&>(*this), text, true);
    return text;
}

void TField::SetText(const std::string& text)
{
    if (OnSetText)
        OnSetText(*this, text);
    else
        SetAsString(text);
}

void TField::FocusControl() { m_dataSet.NotifyFocus(*this); }
