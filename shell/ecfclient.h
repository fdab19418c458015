#pragma once
// The desktop's side of the tax-record methods of the application server
// (getRegistroY672, importBalancete, copyYear): calls them over the
// connection and turns their replies into plain values for the ECF dialog.
// No rule of the record lives here: the server computes, checks and refuses;
// this only forwards and reads.

#include <memory>
#include <string>
#include <vector>

class TConfig;
class TNetConnection;

struct TEcfFinding {
    std::string Level;  ///< "ERRO" or "AVISO"
    int Code = 0;       ///< the line code; 0 for the record as a whole
    std::string Message;
};

struct TEcfAccountValue {
    std::string Code;
    double Value = 0;
    std::string Name;  ///< the chart's, when the server gives it
};

/// A field of the record: its number (2 on), official name, the line code that
/// fills it (0 for none) and that line's type.
struct TEcfField {
    int Number = 0;
    std::string Name;
    int Code = 0;
    std::string Type;
};

struct TEcfLineValue {
    int Code = 0;
    std::string Type;
    double Value = 0;
    std::vector<TEcfAccountValue> Accounts;
};

/// A reply: done, or refused with the server's message (its first line; the
/// other lines, one per faulty line of a file, in Details).
struct TEcfReply {
    bool Ok = false;
    std::string Message;
    std::vector<std::string> Details;
};

/// The profile a record was checked with (the company's stored one unless
/// the request gave options).
struct TEcfProfile {
    std::string Escrituracao;  ///< "L", "C" or ""
    int FormaTrib = 0;         ///< 1 to 9; 0 not known
    std::string Source;        ///< "stored", "options", "both" or "none"
    std::string Message;       ///< for the user
};

struct TEcfRecordReply : TEcfReply {
    std::string Record;
    std::vector<TEcfFinding> Findings;
    std::vector<TEcfLineValue> Values;
    /// The trial balance's accounts with a balance that no line links.
    struct TUnlinked {
        std::string Code;
        double Opening = 0;  ///< debit positive
        double Closing = 0;
        std::string Message;
    };
    std::vector<TUnlinked> Unlinked;
    TEcfProfile Profile;
    /// Findings of level ERRO.
    int Errors() const;
    std::vector<TEcfField> Fields;  ///< in record order, when the server gives them
    std::string CompanyName;        ///< when the server gives it
};

struct TEcfImportReply : TEcfReply {
    long long Accounts = 0;
    long long Replaced = 0;
    int Synthetic = 0;                 ///< group lines checked against the sums of their accounts
    int Totals = 0;                    ///< totals lines checked
    std::vector<std::string> Notices;  ///< "linha N: …", what is worth a look
};

struct TEcfMergeReply : TEcfReply {
    std::string File;  ///< the ECF file with the record in it
    std::string Cnpj;  ///< the file's own (its 0000), for the person to check
    bool Replaced = false;
    int Errors = 0;  ///< the record's ERROs (a refusal for them says how many)
};

/// Every company's record of a year.
struct TEcfSummaryReply : TEcfReply {
    struct TCompany {
        std::string Code;
        std::string Name;
        int Errors = 0;
        int Warnings = 0;
        std::string Record;   ///< "" when the company has none that year
        std::string Message;  ///< why it has none
    };
    std::vector<TCompany> Companies;
};

struct TEcfCopyReply : TEcfReply {
    struct TLine {
        int Code = 0;
        int From = 0;
        std::string Type;
        int Accounts = 0;
    };
    std::vector<TLine> Copied;
    std::vector<TEcfFinding> LeftOut;  ///< Level empty; Code the source line
    int Replaced = 0;
    int AccountsCopied = 0;
};

class TEcfClient {
public:
    /// Connects to the application server of cfg (host, port, timeouts, token).
    explicit TEcfClient(const TConfig& cfg);
    ~TEcfClient();
    TEcfClient(const TEcfClient&) = delete;
    TEcfClient& operator=(const TEcfClient&) = delete;

    /// The record of a company and calendar year; escrituracao "", "L" or "C",
    /// formaTrib 0 (not given) to 9.
    TEcfRecordReply Registro(const std::string& company, int year, const std::string& escrituracao, int formaTrib);
    /// Stores the company's profile of a year ("" and 0 leave a part empty).
    TEcfReply SetProfile(const std::string& company, int year, const std::string& escrituracao, int formaTrib);
    /// Sends a trial balance file as it lies on disk.
    TEcfImportReply Import(const std::string& company, int year, const std::string& fileBytes);
    /// Puts the record of a company and year into an ECF file (its bytes), checked with
    /// the file's own profile; a record with an ERRO only when forced.
    TEcfMergeReply MergeEcf(const std::string& company, int year, const std::string& fileBytes, bool force);
    /// Every company's record of a calendar year, each with its stored profile.
    TEcfSummaryReply Registros(int year);
    /// Copies the lines of one year to another.
    TEcfCopyReply Copy(const std::string& company, int from, int to, bool replace);

    /// Transport and server errors raise ENetError / ERemoteError (host/net);
    /// a reply of the wrong form raises std::runtime_error.
private:
    std::unique_ptr<TNetConnection> m_connection;
};
