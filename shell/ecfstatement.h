#pragma once
// "Demonstrativo do Registro Y672": what an accountant files with the return or shows
// the client — the company, the year and the profile the record was checked with,
// each field of the record with its value, the line's type and the accounts that made
// it (code through the account mask, name, balance or movement), and the findings.
// Built from the server's record reply (getRegistroY672) as one document, printed
// through QPrinter (with a preview) or written as a PDF (QPdfWriter), A4.

#include "shell/ecfclient.h"

#include <QString>

#include <string>

class QPagedPaintDevice;
class QTextDocument;

struct TEcfStatement {
    std::string Company;      ///< "01"
    std::string CompanyName;  ///< as the host's lookup gives it; may be empty
    int Year = 0;
    std::string AccountMask;  ///< the host's account mask ("9.9.9.99.9999;0; ")
    TEcfRecordReply Record;
};

/// The statement as rich text (HTML for QTextDocument), every text escaped.
QString EcfStatementHtml(const TEcfStatement& statement);

/// Lays the statement out for a device's page (A4 on a printer or PDF writer).
void LayOutEcfStatement(const TEcfStatement& statement, QTextDocument& document, QPagedPaintDevice& device);

/// Writes the statement as a PDF file; false with `error` set when it cannot.
bool WriteEcfStatementPdf(const TEcfStatement& statement, const QString& path, QString* error);

/// An account code (digits as stored) through the account mask, e.g.
/// "111010001" -> "1.1.1.01.0001"; the code as it is when the mask does not fit it.
std::string MaskedAccount(const std::string& code, const std::string& mask);
