#pragma once
// Copying a company's lines from one calendar year to another: the type of
// each line and its linked accounts, for the lines of the target year's
// layout. A line goes to the target line that fills the same field of the
// official record (ecflayout.h), so in 2019 the stock method of line 20 of
// 2018 lands on line 18, and the payroll of 2018's line 18 is left out.
//
// Left out, and listed: lines without a counterpart in the target year, lines
// of type "V" (a typed value is not copied, and a "V" line without a value is
// not a valid line), and accounts no longer in the chart. A target year that
// already holds stored lines is refused unless they are to be replaced.
//
// Numbers are taken inside the copy's transaction, past the counters of the
// numbering and past every number a row uses (another program may have written
// rows beyond the counters), and the counters move past them; the deletes of
// the replaced lines, the new lines and accounts and one audit row (method
// "copyYear", the changes in the deltas' packet form) are written in the same
// transaction. A concurrent writer's conflicting row rolls it back with a
// message to try again, which then sees that row.

#include "server/rdmoutrasinf.h"

#include <string>
#include <vector>

struct TCopyRequest {
    std::string Company;
    int From = 0;
    int To = 0;
    bool Replace = false;
    std::string Peer;  ///< who asked, for the audit
};

struct TCopiedLine {
    int Code = 0;  ///< the target line code
    int SourceCode = 0;
    std::string Type;
    int Accounts = 0;
};

struct TLeftOut {
    int Code = 0;  ///< the source line code
    std::string Reason;
};

struct TCopyOutcome {
    std::vector<TCopiedLine> Copied;
    std::vector<TLeftOut> LeftOut;
    int Replaced = 0;  ///< stored lines of the target year that were deleted
    int Accounts = 0;  ///< accounts copied
};

/// A delivered ECF's record Y672 stored as the company's lines of that year: each
/// line of the year's layout from the field it fills, read by the layout of the
/// year (an amount or rate as type "V" with its value, the stock method as "V" with
/// its digit, the regime of 2014-2015 as "L" or "O", an empty field or a line
/// without a field as "N"). Written as a copy is (fresh numbers, one transaction,
/// one audit row, method "importEcf"); a year that holds stored lines is refused
/// unless they are to be replaced.
struct TImportRecordRequest {
    std::string Company;
    int Year = 0;
    std::string Record;     ///< "|Y672|…|"
    char Escrituracao = 0;  ///< the file's 0010, stored as the company's profile of
    int FormaTrib = 0;      ///< the year when either is given
    bool Replace = false;
    std::string Peer;
};
struct TImportRecordOutcome {
    std::vector<TCopiedLine> Stored;  ///< SourceCode 0
    int Replaced = 0;
};
/// Each of these writes is one transaction of the module's (TRdmOutrasInf::Write) and
/// answers through `done`.
/// Fails with EEcfRefused for a record that does not fit the year's layout (field count,
/// a malformed amount, an indicator outside its domain), naming the field.
void ImportY672Record(TRdmOutrasInf& module, TImportRecordRequest rq, TDoneWith<TImportRecordOutcome> done);

/// Keeps a delivered record as the company's of that year (DeliveredY672), in place of
/// one kept before, with an audit row (method "importEcfEntregue"); the lines are not
/// touched. Answers whether one was replaced. Fails with EEcfRefused for an unknown
/// company, a year before 2014 or a record that does not fit the year's layout.
void KeepDeliveredY672(TRdmOutrasInf& module, const std::string& company, int year, const std::string& record,
                       const std::string& peer, TDoneWith<bool> done);

/// Copies as described above. Fails with EEcfRefused (unknown company, a year
/// before 2014, the same year twice, no stored line in the source year, stored
/// lines in the target year without Replace, lines changed meanwhile).
void CopyYear(TRdmOutrasInf& module, TCopyRequest rq, TDoneWith<TCopyOutcome> done);
