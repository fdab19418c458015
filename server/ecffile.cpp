#include "server/ecffile.h"

#include <algorithm>
#include <vector>

namespace {

struct TLines {
    std::vector<std::string> Lines;
    std::string Eol = "\r\n";
    bool EndsWithEol = true;
};

/// The record code of a line ("" when the line is no record).
std::string_view Code(std::string_view line)
{
    if (line.size() < 6 || line.front() != '|' || line.back() != '|' || line[5] != '|')
        return {};
    return line.substr(1, 4);
}

/// The fields of a record, its code first.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> out;
    std::string_view rest = line.substr(1, line.size() - 2);
    for (;;) {
        const auto bar = rest.find('|');
        out.push_back(rest.substr(0, bar));
        if (bar == std::string_view::npos)
            return out;
        rest.remove_prefix(bar + 1);
    }
}

bool AllDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// The file's lines, checked: 0000 LECF first, 9999 last, every line a record.
TLines Split(std::string_view bytes)
{
    TLines out;
    if (bytes.find("\r\n") == std::string_view::npos)
        out.Eol = "\n";
    out.EndsWithEol = !bytes.empty() && bytes.back() == '\n';
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.Lines.emplace_back(line);
    }
    if (out.Lines.empty() || Code(out.Lines.front()) != "0000" || Fields(out.Lines.front()).size() < 11 ||
        Fields(out.Lines.front())[1] != "LECF")
        throw EEcfFile("o arquivo não é uma ECF: o primeiro registro não é o 0000 com \"LECF\"");
    std::size_t last = out.Lines.size();
    for (std::size_t i = 0; i < out.Lines.size(); ++i)
        if (Code(out.Lines[i]) == "9999") {
            last = i;
            break;
        }
    if (last == out.Lines.size())
        throw EEcfFile("o arquivo não é uma ECF completa: falta o registro 9999, que encerra o arquivo");
    for (std::size_t i = last + 1; i < out.Lines.size(); ++i)
        if (!out.Lines[i].empty() || i + 1 < out.Lines.size())
            throw EEcfFile("o arquivo está assinado (há dados depois do registro 9999): um arquivo assinado não "
                           "pode ser alterado; insira o registro Y672 no arquivo antes de assiná-lo");
    out.Lines.resize(last + 1);
    for (std::size_t i = 0; i < out.Lines.size(); ++i)
        if (Code(out.Lines[i]).empty())
            throw EEcfFile("o arquivo não é uma ECF: a linha " + std::to_string(i + 1) +
                           " não é um registro (|REG|...|)");
    return out;
}

std::size_t Find(const TLines& file, std::string_view code, std::size_t from = 0)
{
    for (std::size_t i = from; i < file.Lines.size(); ++i)
        if (Code(file.Lines[i]) == code)
            return i;
    return std::string::npos;
}

std::string Counted(std::string_view code, std::size_t count)
{
    return "|" + std::string(code) + "|" + std::to_string(count) + "|";
}

}  // namespace

TEcfFileInfo ReadEcfFile(std::string_view bytes)
{
    const TLines file = Split(bytes);
    const auto head = Fields(file.Lines.front());
    TEcfFileInfo info;
    info.LayoutCode = std::string(head[2]);
    info.Cnpj = std::string(head[3]);
    const std::string_view end = head[10];
    if (end.size() != 8 || !AllDigits(end))
        throw EEcfFile("o registro 0000 não tem uma data final (DT_FIN) no formato ddmmaaaa");
    info.Year = std::stoi(std::string(end.substr(4)));
    if (const auto at = Find(file, "Y672"); at != std::string::npos)
        info.Y672 = file.Lines[at];
    if (const auto at = Find(file, "0010"); at != std::string::npos) {
        const auto f = Fields(file.Lines[at]);
        for (std::size_t i = 2; i < f.size() && i <= 5; ++i)
            if (f[i].size() == 1 && f[i][0] >= '1' && f[i][0] <= '9') {
                info.FormaTrib = f[i][0];
                if (i + 5 < f.size() && (f[i + 5] == "C" || f[i + 5] == "L"))
                    info.TipEscPre = f[i + 5][0];
                break;
            }
    }
    return info;
}

TEcfMerged MergeY672(std::string_view bytes, std::string_view record)
{
    if (Code(record) != "Y672")
        throw std::invalid_argument("MergeY672: not a Y672 record");
    TLines file = Split(bytes);
    const std::size_t open = Find(file, "Y001");
    const std::size_t close = open == std::string::npos ? open : Find(file, "Y990", open);
    if (close == std::string::npos)
        throw EEcfFile("o arquivo não tem o bloco Y (registros Y001 a Y990)");
    TEcfMerged out;
    // In place of the one there, or before the first record that follows it.
    std::size_t at = Find(file, "Y672", open);
    if (at != std::string::npos && at < close) {
        file.Lines[at] = std::string(record);
        out.Replaced = true;
    } else {
        at = open + 1;
        while (at < close && Code(file.Lines[at]) < "Y672")
            ++at;
        file.Lines.insert(file.Lines.begin() + static_cast<std::ptrdiff_t>(at), std::string(record));
    }
    // The block has data now.
    file.Lines[open] = "|Y001|0|";
    const std::size_t closeNow = Find(file, "Y990", open);
    file.Lines[closeNow] = Counted("Y990", closeNow - open + 1);

    // Block 9: the 9900 line of Y672, in the order the codes first appear in the file.
    const std::size_t nine = Find(file, "9001");
    if (nine == std::string::npos)
        throw EEcfFile("o arquivo não tem o bloco 9 (registro 9001)");
    std::vector<std::size_t> counts;
    for (std::size_t i = nine; i < file.Lines.size(); ++i)
        if (Code(file.Lines[i]) == "9900")
            counts.push_back(i);
    auto firstSeen = [&](std::string_view code) {
        const std::size_t i = Find(file, code);
        return i == std::string::npos ? file.Lines.size() : i;
    };
    bool listed = false;
    for (std::size_t i : counts)
        if (Fields(file.Lines[i]).size() >= 2 && Fields(file.Lines[i])[1] == "Y672") {
            file.Lines[i] = "|9900|Y672|1|";
            listed = true;
        }
    if (!listed) {
        std::size_t where = counts.empty() ? Find(file, "9990") : counts.back() + 1;
        for (std::size_t i : counts) {
            const auto f = Fields(file.Lines[i]);
            if (f.size() >= 2 && firstSeen(f[1]) > at) {
                where = i;
                break;
            }
        }
        if (where == std::string::npos)
            throw EEcfFile("o arquivo não tem o registro 9990");
        file.Lines.insert(file.Lines.begin() + static_cast<std::ptrdiff_t>(where), "|9900|Y672|1|");
    }
    std::size_t ninetyNineHundreds = 0;
    for (const auto& line : file.Lines)
        ninetyNineHundreds += Code(line) == "9900";
    for (auto& line : file.Lines)
        if (Code(line) == "9900" && Fields(line).size() >= 2 && Fields(line)[1] == "9900")
            line = "|9900|9900|" + std::to_string(ninetyNineHundreds) + "|";
    const std::size_t nineClose = Find(file, "9990");
    if (nineClose == std::string::npos)
        throw EEcfFile("o arquivo não tem o registro 9990");
    // Block 9's lines run from 9001 to 9999, the last line.
    file.Lines[nineClose] = Counted("9990", file.Lines.size() - Find(file, "9001"));
    file.Lines.back() = Counted("9999", file.Lines.size());

    for (std::size_t i = 0; i < file.Lines.size(); ++i) {
        out.Text += file.Lines[i];
        if (i + 1 < file.Lines.size() || file.EndsWithEol)
            out.Text += file.Eol;
    }
    return out;
}
