#include "server/ecfcommon.h"

#include "server/ecflayout.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

std::string PlainText(std::string_view text)
{
    std::size_t cut = std::min<std::size_t>(text.size(), 40);
    while (cut < text.size() && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    std::string out;
    for (char c : text.substr(0, cut))
        out += std::iscntrl(static_cast<unsigned char>(c)) ? '?' : c;
    if (cut < text.size())
        out += "...";
    return out;
}

bool CompanyExists(IDbConnection& conn, const std::string& company)
{
    return company.size() <= 2 && !conn.Query("SELECT CDEMPRESA FROM EMPRESA WHERE CDEMPRESA = $1", {company}).empty();
}

void CheckCompanyAndYear(IDbConnection& conn, const std::string& company, int year)
{
    if (!CompanyExists(conn, company))
        throw EEcfRefused("Empresa " + (company.empty() ? std::string("(vazia)") : PlainText(company)) +
                          " não cadastrada.");
    if (year < kEcfFirstYear || year > 9999)
        throw EEcfRefused("Ano mínimo para referência é 2014.");
}

std::string YearEndText(int year)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-12-31", year);
    return buf;
}

std::string CompanyCode(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    std::string code(text);
    const bool digits = !code.empty() && code.find_first_not_of("0123456789") == std::string::npos;
    if (digits && code.size() < 2)
        code.insert(0, 2 - code.size(), '0');
    return code;
}
