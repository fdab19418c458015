#include "server/ecfcommands.h"

#include "server/ecfcommon.h"
#include "server/ecfcopy.h"
#include "server/ecfrecord.h"
#include "server/rdmoutrasinf.h"
#include "server/schema.h"
#include "server/trialbalance.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kImportHelp = R"(usage: ger17900-server import-balancete --db DB --company CC --year YYYY FILE
                                        [--password-file FILE]

Stores the company's trial balance (balancete) of the calendar year, replacing
the one imported before, in one transaction. FILE is the CSV that accounting
systems export: ';'-separated, the header line
  conta;saldo_anterior;debitos;creditos;saldo_atual
then one line per account, amounts in the Brazilian form (1.234,56), balances
with a D or C suffix (1.000,00D, 300,00C), UTF-8 or Latin-1. Every line is
checked (account in the chart, amounts well-formed, opening + debits - credits =
closing to the cent); a faulty file is refused whole, each faulty line named on
stderr, and nothing is stored.
Exit 0 when stored, 2 for a usage or file error.
)";

constexpr const char* kExportHelp =
    R"(usage: ger17900-server export-y672 --db DB --company CC --year YYYY
                                   [--escrituracao L|C] [--forma-trib N] [--password-file FILE]

Prints the company's record Y672 of the ECF for the calendar year on stdout, one
line, from its stored lines of 31 December and its trial balance, in the layout
of that year. Each finding goes to stderr, one line starting "ERRO:" or
"AVISO:" that names the line. --escrituracao (L Livro Caixa, C contábil) and
--forma-trib (the return's form of taxation, 1 to 9) add the checks that depend
on them.
Exit 0 without an ERRO, 3 with one (the record is still printed), 2 for a usage
error (unknown company, a year before 2014, no stored line).
)";

constexpr const char* kCopyHelp = R"(usage: ger17900-server copy-year --db DB --company CC --from YYYY --to YYYY
                                 [--replace] [--password-file FILE]

Copies the types and linked accounts of the company's lines from one year to
another, for the lines of the target year's layout (a line goes to the line
that fills the same field of the record). Typed values are not copied: lines
of type Valor are left out. Refused when the target year already holds stored
lines, unless --replace (which deletes them first). The lines left out are
listed. Exit 0, or 2 for a usage error or a refusal.
)";

/// A usage error: exit 2 with the text.
class EUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TCommandArgs {
    std::string Command;
    std::map<std::string, std::string> Options;
    std::vector<std::string> Positional;
    bool Help = false;
    bool Replace = false;
};

TCommandArgs ParseArgs(int argc, char** argv, std::initializer_list<const char*> allowed)
{
    TCommandArgs a;
    a.Command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string s = argv[i];
        if (s == "--help" || s == "-h") {
            a.Help = true;
        } else if (s == "--replace" && a.Command == "copy-year") {
            a.Replace = true;
        } else if (s.rfind("--", 0) == 0) {
            bool known = false;
            for (const char* name : allowed)
                known = known || s == name;
            if (!known)
                throw EUsage("unknown option " + s);
            if (i + 1 >= argc)
                throw EUsage("option " + s + " needs a value");
            a.Options[s] = argv[++i];
        } else {
            a.Positional.push_back(s);
        }
    }
    return a;
}

std::string Required(const TCommandArgs& a, const std::string& name)
{
    auto it = a.Options.find(name);
    if (it == a.Options.end() || it->second.empty())
        throw EUsage(a.Command + " needs " + name);
    return it->second;
}

int Year(const TCommandArgs& a, const std::string& name)
{
    const std::string text = Required(a, name);
    if (text.size() != 4 || text.find_first_not_of("0123456789") != std::string::npos)
        throw EUsage(name + " needs a four-digit year, not " + PlainText(text));
    return std::stoi(text);
}

std::string ReadFileBytes(const std::string& path, std::size_t limit)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw EUsage("cannot read " + path);
    std::string bytes;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        bytes.append(buf, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > limit)
            throw EUsage(path + " is larger than " + std::to_string(limit >> 20) + " MiB");
    }
    if (in.bad())
        throw EUsage("cannot read " + path);
    return bytes;
}

std::string PasswordOf(const TCommandArgs& a)
{
    auto it = a.Options.find("--password-file");
    if (it == a.Options.end())
        return {};
    std::string s = ReadFileBytes(it->second, 1 << 20);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    if (s.empty())
        throw EUsage(it->second + " is empty");
    return s;
}

/// The database, refused unless its schema is the one this program writes.
std::unique_ptr<TDbPool> OpenDb(const TCommandArgs& a)
{
    auto pool = OpenDbPool(Required(a, "--db"), PasswordOf(a), true);  // a missing file is refused, not created
    auto conn = pool->Acquire();
    const int schema = SchemaVersion(*conn);
    if (schema != kSchemaVersion)
        throw std::runtime_error("the database has schema version " + std::to_string(schema) + ", this program needs " +
                                 std::to_string(kSchemaVersion) + ": run ger17900-server migrate --db ...");
    return pool;
}

int Import(const TCommandArgs& a)
{
    if (a.Help) {
        std::fputs(kImportHelp, stdout);
        return 0;
    }
    if (a.Positional.size() != 1)
        throw EUsage("import-balancete needs one FILE");
    const std::string company = CompanyCode(Required(a, "--company"));
    const int year = Year(a, "--year");
    const std::string bytes = ReadFileBytes(a.Positional[0], kMaxBalanceFileBytes);
    auto pool = OpenDb(a);
    auto conn = pool->Acquire();
    const TImportOutcome out = ImportTrialBalance(*conn, company, year, bytes);
    if (!out.Stored) {
        std::fprintf(stderr, "ger17900-server: %s\n", out.RefusalText().c_str());
        return 2;
    }
    std::printf("balancete de %d da empresa %s gravado: %lld contas", year, company.c_str(),
                static_cast<long long>(out.Accounts));
    if (out.Replaced > 0)
        std::printf(" (substituiu o anterior, de %lld contas)", static_cast<long long>(out.Replaced));
    std::printf("\n");
    return 0;
}

int Export(const TCommandArgs& a)
{
    if (a.Help) {
        std::fputs(kExportHelp, stdout);
        return 0;
    }
    if (!a.Positional.empty())
        throw EUsage("export-y672 takes no argument " + PlainText(a.Positional[0]));
    const std::string company = CompanyCode(Required(a, "--company"));
    const int year = Year(a, "--year");
    TY672Options options;
    if (auto it = a.Options.find("--escrituracao"); it != a.Options.end()) {
        if (it->second != "L" && it->second != "C")
            throw EUsage("--escrituracao must be L (Livro Caixa) or C (contábil)");
        options.Escrituracao = it->second[0];
    }
    if (auto it = a.Options.find("--forma-trib"); it != a.Options.end()) {
        if (it->second.size() != 1 || it->second[0] < '1' || it->second[0] > '9')
            throw EUsage("--forma-trib must be a digit from 1 to 9");
        options.FormaTrib = it->second[0] - '0';
    }
    auto pool = OpenDb(a);
    auto conn = pool->Acquire();
    const TY672Record record = BuildY672(*conn, company, year, options);
    std::printf("%s\n", record.Text.c_str());
    std::fflush(stdout);
    for (const TY672Finding& f : record.Findings)
        std::fprintf(stderr, "%s\n", f.Line().c_str());
    return record.HasError() ? 3 : 0;
}

int Copy(const TCommandArgs& a)
{
    if (a.Help) {
        std::fputs(kCopyHelp, stdout);
        return 0;
    }
    if (!a.Positional.empty())
        throw EUsage("copy-year takes no argument " + PlainText(a.Positional[0]));
    TCopyRequest rq;
    rq.Company = CompanyCode(Required(a, "--company"));
    rq.From = Year(a, "--from");
    rq.To = Year(a, "--to");
    rq.Replace = a.Replace;
    rq.Peer = "linha de comando";
    auto pool = OpenDb(a);
    // A small block: numbers left unused by a short run are skipped for good.
    TRdmOutrasInf module(*pool, 16);
    const TCopyOutcome out = CopyYear(module, rq);
    for (const TCopiedLine& l : out.Copied) {
        std::printf("linha %d: copiada", l.Code);
        if (l.SourceCode != l.Code)
            std::printf(" da linha %d de %d", l.SourceCode, rq.From);
        std::printf(" (%s, %d %s)\n", l.Type.c_str(), l.Accounts, l.Accounts == 1 ? "conta" : "contas");
    }
    for (const TLeftOut& l : out.LeftOut)
        std::printf("fora: linha %d de %d: %s\n", l.Code, rq.From, l.Reason.c_str());
    const std::size_t n = out.Copied.size();
    std::printf("%s %zu %s e %d %s de %d para %d", n == 1 ? "copiada" : "copiadas", n, n == 1 ? "linha" : "linhas",
                out.Accounts, out.Accounts == 1 ? "conta" : "contas", rq.From, rq.To);
    if (out.Replaced > 0)
        std::printf("; %d %s de %d %s", out.Replaced, out.Replaced == 1 ? "linha gravada" : "linhas gravadas", rq.To,
                    out.Replaced == 1 ? "substituída" : "substituídas");
    std::printf("\n");
    return 0;
}

}  // namespace

bool IsEcfCommand(std::string_view command)
{
    return command == "import-balancete" || command == "export-y672" || command == "copy-year";
}

int RunEcfCommand(int argc, char** argv)
{
    try {
        const std::string command = argv[1];
        if (command == "import-balancete")
            return Import(ParseArgs(argc, argv, {"--db", "--company", "--year", "--password-file"}));
        if (command == "export-y672")
            return Export(ParseArgs(
                argc, argv, {"--db", "--company", "--year", "--escrituracao", "--forma-trib", "--password-file"}));
        return Copy(ParseArgs(argc, argv, {"--db", "--company", "--from", "--to", "--password-file"}));
    } catch (const EUsage& e) {
        std::fprintf(stderr, "ger17900-server: %s (see %s --help)\n", e.what(), argv[1]);
        return 2;
    } catch (const EEcfTargetHoldsLines& e) {
        std::fprintf(stderr, "ger17900-server: %s Use --replace para substituí-las.\n", e.what());
        return 2;
    } catch (const EEcfRefused& e) {
        std::fprintf(stderr, "ger17900-server: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ger17900-server: %s\n", e.what());
        return 1;
    }
}
