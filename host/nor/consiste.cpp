/*
 * Judges application-server replies, shows their refusals and tidies typed codes and numbers.
 * CheckResultServ tells three outcomes apart: a payload, a refusal passed to MensErro, and a
 * malformed reply thrown with a shortened quote from Shown. The text helpers share IsBlank, so
 * trimming, the emptiness test and code padding agree on what a blank is. RoundDec works on
 * decimal digits as text rather than on the binary value.
 */
#include "host/nor/consiste.h"

#include "host/vcl/forms.h"
#include "host/vcl/sysutils.h"

#include <boost/json.hpp>

#include <charconv>
#include <cmath>
#include <system_error>

namespace {

const char kInvalidReply[] = "O servidor de aplicação deu uma resposta inválida.";

// The cast keeps bytes from 0x80 up, as in UTF-8 letters, from turning negative and counting as
// blanks where char is signed.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The reply as it came, cut short: a malformed reply may be a whole packet.
std::string Shown(const boost::json::value& reply)
{
    std::string text = boost::json::serialize(reply);
    if (text.size() > 200) {
        std::size_t cut = 200;
        // A two-byte letter at bytes 199 and 200 moves the cut to 199, which leaves it out whole.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;  // not inside a UTF-8 sequence
        text = text.substr(0, cut) + "...";
    }
    return text;
}

}  // namespace

void MensErro(const std::string& text, bool abort)
{
    // Without a dialog service the text would be lost; raise it as an error instead.
    if (Application == nullptr || !Application->HasDialogs())
        throw std::runtime_error(text);
    Application->Dialogs().ShowError(text);
    if (abort)
        Abort();
}

boost::json::value CheckResultServ(const boost::json::value& reply, bool abort, int /*helpContext*/)
{
    const boost::json::object* object = reply.if_object();
    if (object == nullptr)
        throw EServerReply(kInvalidReply, "esperado um objeto, recebido " + Shown(reply));
    const boost::json::value* ok = object->if_contains("ok");
    if (ok == nullptr || !ok->is_bool())
        throw EServerReply(kInvalidReply, "falta \"ok\" lógico em " + Shown(reply));
    if (ok->as_bool()) {
        const boost::json::value* data = object->if_contains("data");
        return data != nullptr ? *data : boost::json::value();
    }
    const boost::json::value* message = object->if_contains("message");
    if (message == nullptr || !message->is_string())
        throw EServerReply(kInvalidReply, "recusa sem mensagem em " + Shown(reply));
    MensErro(std::string(message->as_string()), abort);
    // Reached only with abort false, after the dialog; a success without data gives the same null.
    return {};
}

std::string AllTrim(std::string_view text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsBlank(text[first]))
        ++first;
    while (last > first && IsBlank(text[last - 1]))
        --last;
    return std::string(text.substr(first, last - first));
}

bool EmptyString(std::string_view text)
{
    for (char c : text)
        if (!IsBlank(c))
            return false;
    return true;
}

std::string Ajusta(std::string_view text, int width)
{
    std::string code = AllTrim(text);
    // An empty code would pass the digit test below and be padded to "00" for width 2.
    if (code.empty())
        return code;
    for (char c : code)
        if (c < '0' || c > '9')
            return code;
    // Longer codes are not cut, and the signed comparison makes a zero or negative width add
    // nothing.
    if (static_cast<int>(code.size()) < width)
        code.insert(0, static_cast<std::size_t>(width) - code.size(), '0');
    return code;
}

double RoundDec(double value, int decimals)
{
    if (decimals < 0 || decimals > 15)
        throw std::invalid_argument("RoundDec: casas decimais fora de 0..15: " + std::to_string(decimals));
    if (!std::isfinite(value))
        return value;

    // Round the shortest decimal text that reads back as value, so that the tie is
    // judged on the number the user typed (2.675), not on its binary neighbour.
    char buf[400];
    // Fixed notation has no exponent, so digits can be picked by their distance from the point.
    const auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (written.ec != std::errc())
        return value;
    std::string digits(buf, written.ptr);

    const bool negative = !digits.empty() && digits[0] == '-';
    if (negative)
        digits.erase(0, 1);
    const std::size_t point = digits.find('.');
    // With no digit beyond those wanted, value needs no rounding; past this test the deciding
    // digit exists.
    if (point == std::string::npos || digits.size() - point - 1 <= static_cast<std::size_t>(decimals))
        return value;

    // Keep the integer part and `decimals` fraction digits; the next digit decides.
    std::string kept = digits.substr(0, point) + digits.substr(point + 1, static_cast<std::size_t>(decimals));
    const bool roundUp = digits[point + 1 + static_cast<std::size_t>(decimals)] >= '5';
    if (roundUp) {
        // Carries leftwards through nines: 9.995 to 2 places keeps "999", which becomes "000" and
        // then "1000", read below as 10.00.
        std::size_t i = kept.size();
        while (i > 0) {
            --i;
            if (kept[i] == '9') {
                kept[i] = '0';
            } else {
                ++kept[i];
                break;
            }
            if (i == 0)
                kept.insert(0, 1, '1');
        }
    }
    // Counted from the right, because a carry may have lengthened the integer part.
    const std::size_t intLen = kept.size() - static_cast<std::size_t>(decimals);
    std::string text = kept.substr(0, intLen);
    if (decimals > 0)
        text += "." + kept.substr(intLen);

    double result = 0;
    std::from_chars(text.data(), text.data() + text.size(), result);
    // A negative value that rounds to zero gives plain 0, not -0: -0.001 to 2 places, for example.
    return negative && result != 0 ? -result : result;
}
