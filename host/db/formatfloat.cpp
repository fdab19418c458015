/*
 * Turns numbers and dates into user-facing text and back without using the C locale. Formatting by
 * picture works on the decimal digits of the value, not on binary arithmetic, so rounding follows
 * the number as it is read. Parsing goes the other way: the typed text is checked character by
 * character and rebuilt in the plain form that from_chars or IsoToDateTime accepts. Input that
 * does not fit raises EConvertError. Dates pass through the ISO text of the data packet functions,
 * which also decide whether a date exists.
 */
#include "host/db/formatfloat.h"

#include "host/db/datapacket.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace {

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Unlike std::isdigit, this does not depend on the locale and is defined for negative char values,
// such as the bytes of UTF-8 letters.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void NotANumber(std::string_view text)
{
    throw EConvertError("\"" + std::string(text.substr(0, 60)) + "\" não é um número válido");
}

// Shortest decimal form of a finite value in fixed notation, split into its parts.
struct TDecimal {
    bool Negative = false;
    std::string Whole;     // no leading zeros; empty for 0
    std::string Fraction;  // no trailing zeros
};

TDecimal ToDecimal(double value)
{
    // Fixed notation needs 309 digits for the largest double and over 320 characters for the
    // smallest, so 400 is enough and the conversion result needs no error check.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    TDecimal d;
    if (!s.empty() && s.front() == '-') {
        d.Negative = true;
        s.remove_prefix(1);
    }
    // Without a point, dot is npos and the substr below takes the whole text. 0.5 ends up as an
    // empty Whole and Fraction "5".
    const std::size_t dot = s.find('.');
    std::string_view whole = s.substr(0, dot);
    std::string_view frac = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
    while (!whole.empty() && whole.front() == '0')
        whole.remove_prefix(1);
    while (!frac.empty() && frac.back() == '0')
        frac.remove_suffix(1);
    d.Whole = whole;
    d.Fraction = frac;
    return d;
}

// Rounds d to places decimals, half away from zero (d holds the magnitude).
void RoundDecimal(TDecimal& d, std::size_t places)
{
    if (d.Fraction.size() <= places)
        return;
    // The first dropped digit decides. For 1.005 at two places, Fraction is "005" and the digit at
    // index 2 is '5', so it rounds up to 1.01, although the binary value lies slightly below
    // 1.005.
    const bool up = d.Fraction[places] >= '5';
    d.Fraction.resize(places);
    if (up) {
        // Both parts are joined so that a carry can cross the point: 9.996 at two places gives
        // "999", which turns to "000", gains a leading '1' and splits into "10" and "00".
        std::string digits = d.Whole + d.Fraction;
        std::size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9')
            digits[--i] = '0';
        if (i == 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[i - 1];
        d.Whole = digits.substr(0, digits.size() - places);
        d.Fraction = digits.substr(digits.size() - places);
    }
    // Restores the rule that Fraction has no trailing zeros, as cutting can expose some: 1.204 at
    // two places leaves "20", which becomes "2". FormatFloat pads again where the picture asks for
    // it.
    while (!d.Fraction.empty() && d.Fraction.back() == '0')
        d.Fraction.pop_back();
    while (!d.Whole.empty() && d.Whole.front() == '0')
        d.Whole.erase(d.Whole.begin());
}

}  // namespace

std::string FormatFloat(std::string_view picture, double value, const TFormatSettings& settings)
{
    const std::size_t dot = picture.find('.');
    const std::string_view whole = picture.substr(0, dot);
    const std::string_view frac = dot == std::string_view::npos ? std::string_view{} : picture.substr(dot + 1);
    bool grouping = false;
    std::size_t minWhole = 0;
    std::size_t digitsInPicture = 0;
    for (char c : whole) {
        if (c == ',')
            grouping = true;
        else if (c == '0')
            ++minWhole, ++digitsInPicture;
        else if (c == '#')
            ++digitsInPicture;
        else
            throw EConvertError("formato de número desconhecido: \"" + std::string(picture) + "\"");
    }
    std::size_t minFrac = 0;
    for (std::size_t i = 0; i < frac.size(); ++i) {
        // The position of the last '0' counts, not the number of zeros, so ".#0" demands two
        // decimals just as ".00" does.
        if (frac[i] == '0')
            minFrac = i + 1;
        else if (frac[i] != '#')
            throw EConvertError("formato de número desconhecido: \"" + std::string(picture) + "\"");
    }
    // Refuses pictures without any digit place: an empty one, "." or ",".
    if (digitsInPicture + frac.size() == 0)
        throw EConvertError("formato de número desconhecido: \"" + std::string(picture) + "\"");
    if (!std::isfinite(value))
        throw EConvertError("não é possível formatar um valor que não é um número finito");

    TDecimal d = ToDecimal(value);
    // The length of the picture's fraction is the maximum number of decimals, and minFrac the
    // minimum: 2.5 under "0.00" has Fraction "5", padded to "50".
    RoundDecimal(d, frac.size());
    while (d.Fraction.size() < minFrac)
        d.Fraction.push_back('0');
    std::string w = d.Whole;
    while (w.size() < minWhole)
        w.insert(w.begin(), '0');
    if (grouping) {
        // n counts from the end and includes separators already inserted, hence steps of 4 (three
        // digits and one separator). "1234567" becomes "1234.567" at n = 3 and "1.234.567" at n =
        // 7. The strict comparison keeps "123" from getting a leading separator.
        for (std::size_t n = 3; n < w.size(); n += 4)
            w.insert(w.end() - static_cast<std::ptrdiff_t>(n), settings.ThousandSeparator);
    }
    // Tested after rounding, so -0.004 under "0.00" gives "0,00" without a sign. A zero under "#"
    // alone gives an empty text.
    const bool zero = d.Whole.empty() && d.Fraction.find_first_not_of('0') == std::string::npos;
    std::string out = d.Negative && !zero ? "-" : "";
    out += w;
    if (!d.Fraction.empty()) {
        out += settings.DecimalSeparator;
        out += d.Fraction;
    }
    return out;
}

std::string FloatToStr(double value, const TFormatSettings& settings)
{
    // These texts are for display only: StrToFloat refuses them.
    if (!std::isfinite(value))
        return std::isnan(value) ? "NAN" : (value < 0 ? "-INF" : "INF");
    // Negative zero also compares equal to 0, so it loses its sign here.
    if (value == 0)
        return "0";
    const double mag = std::fabs(value);
    char buf[400];
    if (mag >= 1e-5 && mag < 1e15) {
        const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
        std::string s(buf, r.ptr);
        for (char& c : s)
            if (c == '.')
                c = settings.DecimalSeparator;
        return s;
    }
    // to_chars writes a sign and at least two exponent digits, as in "1.5e+20" or "1e-07". The
    // steps below drop the plus and the leading zeros, giving "1,5E20" and "1E-7".
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string s(buf, r.ptr);
    const std::size_t e = s.find('e');
    std::string out = s.substr(0, e);
    for (char& c : out)
        if (c == '.')
            c = settings.DecimalSeparator;
    // exp points into s, so s has to stay alive and unchanged until exp has been appended.
    std::string_view exp(s.c_str() + e + 1);
    out += 'E';
    if (exp.front() == '-')
        out += '-';
    exp.remove_prefix(1);
    while (exp.size() > 1 && exp.front() == '0')
        exp.remove_prefix(1);
    out += exp;
    return out;
}

double StrToFloat(std::string_view text, const TFormatSettings& settings)
{
    std::string_view s = Trim(text);
    std::string plain;
    plain.reserve(s.size() + 1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        // A plus sign is accepted but not copied, because from_chars does not take a leading '+'.
        if (s.front() == '-')
            plain += '-';
        s.remove_prefix(1);
    }
    // An exponent, as FloatToStr writes outside 1e-5 .. 1e15: "1,5E20".
    std::string exponent;
    // The exponent is cut off first, so that the separator and digit checks below see only the
    // mantissa.
    if (const std::size_t e = s.find_first_of("eE"); e != std::string_view::npos) {
        std::string_view exp = s.substr(e + 1);
        s = s.substr(0, e);
        if (!exp.empty() && (exp.front() == '-' || exp.front() == '+')) {
            exponent += exp.front();
            exp.remove_prefix(1);
        }
        if (exp.empty() || exp.size() > 4)
            NotANumber(text);
        for (char c : exp) {
            if (!IsDigit(c))
                NotANumber(text);
            exponent += c;
        }
        exponent.insert(exponent.begin(), 'e');
    }
    // Splits at the first decimal separator; a second one lands in frac and fails the digit check
    // there.
    const std::size_t dec = s.find(settings.DecimalSeparator);
    const std::string_view whole = s.substr(0, dec);
    const std::string_view frac = dec == std::string_view::npos ? std::string_view{} : s.substr(dec + 1);
    // Whole part: digits, or groups split by the thousands separator (1 to 3 digits, then 3s).
    std::size_t group = 0;
    bool grouped = false;
    std::size_t digits = 0;
    for (char c : whole) {
        if (IsDigit(c)) {
            plain += c;
            ++group;
            ++digits;
        } else if (c == settings.ThousandSeparator) {
            // Refuses a leading or doubled separator, and a first group of more than three digits:
            // "1.234.567" passes, "1234.567" does not.
            if (group == 0 || (grouped && group != 3) || group > 3)
                NotANumber(text);
            grouped = true;
            group = 0;
        } else {
            NotANumber(text);
        }
    }
    // The last group has no separator after it, so it is checked here. With the default settings
    // "1.5" is therefore refused instead of being read as 15, while "1.500" reads as 1500.
    if (grouped && group != 3)
        NotANumber(text);
    if (dec != std::string_view::npos) {
        plain += '.';
        for (char c : frac) {
            if (!IsDigit(c))
                NotANumber(text);
            plain += c;
            ++digits;
        }
    }
    // Digits are counted on both sides of the separator, so ",5" and "5," are numbers, but "," or
    // a lone sign is not.
    if (digits == 0)
        NotANumber(text);
    plain += exponent;
    double value = 0;
    const auto r = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // Every character must be consumed. Values outside the range of a double, such as "1E999",
    // also end here.
    if (r.ec != std::errc{} || r.ptr != plain.data() + plain.size() || !std::isfinite(value))
        NotANumber(text);
    return value;
}

std::string DateTimeToStr(double dateTime)
{
    std::string iso;
    try {
        iso = DateTimeToIso(dateTime);
    } catch (const EPacketError& e) {
        // The packet error's own words go into the detail; the user sees only the Portuguese text.
        throw EConvertError("data-hora fora do período aceito", e.what());
    }
    // iso is YYYY-MM-DDTHH:MM:SS
    const std::string_view v(iso);
    std::string out;
    out.reserve(19);
    // Picks the parts by their fixed positions in the ISO text: 2024-03-05 becomes 05/03/2024.
    out.append(v.substr(8, 2)).append("/").append(v.substr(5, 2)).append("/").append(v.substr(0, 4));
    if (v.substr(11) != "00:00:00")
        out.append(" ").append(v.substr(11));
    return out;
}

double StrToDateTime(std::string_view text)
{
    const std::string_view s = Trim(text);
    const auto bad = [&]() -> EConvertError {
        return EConvertError("\"" + std::string(text.substr(0, 40)) + "\" não é uma data válida");
    };
    // dd/mm/yyyy with one- or two-digit day and month.
    std::size_t pos = 0;
    // Reads up to maxDigits digits at pos, moves pos past them and pads with zeros to the full
    // width ISO needs, so "5" becomes "05". A surplus digit stays unread and makes the next expect
    // fail.
    auto number = [&](std::size_t minDigits, std::size_t maxDigits) {
        const std::size_t start = pos;
        while (pos < s.size() && IsDigit(s[pos]) && pos - start < maxDigits)
            ++pos;
        if (pos - start < minDigits)
            throw bad();
        std::string digits(s.substr(start, pos - start));
        while (digits.size() < maxDigits)
            digits.insert(digits.begin(), '0');
        return digits;
    };
    auto expect = [&](char c) {
        if (pos >= s.size() || s[pos] != c)
            throw bad();
        ++pos;
    };
    const std::string day = number(1, 2);
    expect('/');
    const std::string month = number(1, 2);
    expect('/');
    const std::string year = number(4, 4);
    std::string iso = year + "-" + month + "-" + day;
    if (pos < s.size()) {
        // At least one blank must separate date and time; further blanks are skipped.
        expect(' ');
        while (pos < s.size() && s[pos] == ' ')
            ++pos;
        const std::string h = number(1, 2);
        expect(':');
        const std::string mi = number(2, 2);
        std::string se = "00";
        if (pos < s.size()) {
            expect(':');
            se = number(2, 2);
        }
        // Anything left after the seconds makes the whole text invalid.
        if (pos != s.size())
            throw bad();
        iso += "T" + h + ":" + mi + ":" + se;
    }
    try {
        // Only the form has been checked so far. A day such as 31/02 is left to IsoToDateTime,
        // whose error is replaced by one that quotes what the user typed.
        return IsoToDateTime(iso);
    } catch (const EPacketError&) {
        throw bad();
    }
}
