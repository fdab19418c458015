#pragma once
// What the ECF commands and methods share: the refusal of a request that cannot
// be served as asked (unknown company, year before the record exists, nothing
// stored), and how outside input is quoted in messages.

#include "server/dbconnection.h"

#include <stdexcept>
#include <string>
#include <string_view>

/// The request cannot be served as asked; the text is for the user. The command
/// line answers it with exit code 2, the protocol with {"ok":false,"message":...}.
class EEcfRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Refused because the target year of a copy already holds stored lines.
class EEcfTargetHoldsLines : public EEcfRefused {
public:
    using EEcfRefused::EEcfRefused;
};

/// Outside input put in a message: control characters shown as '?', at most 40
/// bytes, cut on a character boundary, "..." when cut.
std::string PlainText(std::string_view text);

/// Whether the company is in table EMPRESA.
bool CompanyExists(IDbConnection& conn, const std::string& company);

/// Throws EEcfRefused unless the company exists ("Empresa 07 não cadastrada.")
/// and the calendar year has a Y672 record (2014 to 9999).
void CheckCompanyAndYear(IDbConnection& conn, const std::string& company, int year);

/// "YYYY-12-31", the reference date of a calendar year as stored.
std::string YearEndText(int year);

/// A company code as stored: trimmed, and a number shorter than two digits
/// left-padded with zeros ("1" -> "01"), as the screen's header does.
std::string CompanyCode(std::string_view text);
