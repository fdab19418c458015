#include "server/ecfcommands.h"

#include "server/commandline.h"
#include "server/ecfcommon.h"
#include "server/ecfcopy.h"
#include "server/ecffile.h"
#include "server/ecfprofile.h"
#include "server/ecfrecord.h"
#include "server/rdmoutrasinf.h"
#include "server/schema.h"
#include "server/trialbalance.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kImportHelp = R"(usage: ger17900-server import-balancete --db DB --company CC --year YYYY FILE
                                        [--password-file FILE]

Stores the company's trial balance (balancete) of the calendar year, replacing
the one imported before, in one transaction. FILE is the CSV that accounting
systems export: a header line that names the columns, e.g.
  conta;saldo_anterior;debitos;creditos;saldo_atual
(in any order, case and accents; "Saldo Anterior", "Débito", "Saldo Final",
"Descrição", a D/C column after a balance, "Tipo" S/A), then one line per
account, amounts in the Brazilian form (1.234,56), balances with a D or C
suffix, a D/C column, or a sign (-300,00 or (300,00) is the other side; with no
side anywhere, negative is credit); ';', tab or ',' separated; UTF-8, Latin-1 or
UTF-16. Every line is checked (account in the chart, amounts well-formed,
opening + debits - credits = closing to the cent); group (synthetic) and totals
lines are checked against the sums of the accounts and not stored. A faulty file
is refused whole, each faulty line named on stderr, and nothing is stored; a
description unlike the chart's is reported (AVISO) without refusing the file.
Exit 0 when stored, 2 for a usage or file error.
)";

constexpr const char* kExportHelp =
    R"(usage: ger17900-server export-y672 --db DB --company CC --year YYYY
                                   [--escrituracao L|C] [--forma-trib N] [--password-file FILE]

Prints the company's record Y672 of the ECF for the calendar year on stdout, one
line, from its stored lines of 31 December and its trial balance, in the layout
of that year. On stderr: first the profile the record was checked with (the
company's stored profile of the year, see perfil-ecf), then each finding, one
line starting "ERRO:" or "AVISO:" that names the line, then each account of
the trial balance with a balance that no line links, one line starting "NOTA:".
--escrituracao (L Livro Caixa, C contábil) and --forma-trib (the return's form
of taxation, 1 to 9) override the stored profile for this run.
Exit 0 without an ERRO, 3 with one (the record is still printed), 2 for a usage
error (unknown company, a year before 2014, no stored line).

  export-y672 --db DB --all --year YYYY --out DIR [--merge-dir ECFDIR]

Every company's record of the year, each checked with its stored profile, written
to DIR/Y672-CC-YYYY.txt (one line, CR LF); with --merge-dir, put instead into the
company's ECF file found in ECFDIR (the one .txt file whose name begins with the
company's code and a character that is no digit, e.g. "01-ECF-2015.txt"),
written to DIR under the ECF file's name with -Y672 (a record with an ERRO is not
merged). One summary line per company on stdout: code, name, errors, warnings,
file. Exit 3 when any record has an ERRO, else 0.
)";

constexpr const char* kProfileHelp =
    R"(usage: ger17900-server perfil-ecf --db DB --company CC --year YYYY
                                  [--escrituracao L|C|-] [--forma-trib N|-] [--password-file FILE]

The company's tax profile of the calendar year, as record 0010 of its ECF gives
it: the kind of bookkeeping (TIP_ESC_PRE: L Livro Caixa, C contábil) and the
form of taxation (FORMA_TRIB, 1 to 9). export-y672 and the desktop's dialog
check the record with it. Without --escrituracao and --forma-trib it prints the
stored profile; with them it stores the profile ("-" clears a part).
Exit 0, or 2 for a usage error or a refusal.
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

constexpr const char* kMergeHelp =
    R"(usage: ger17900-server ecf-merge --db DB --company CC --year YYYY --file ECF.txt
                                 [--output OUT] [--force] [--password-file FILE]

Puts the company's record Y672 of the calendar year into an ECF file as the tax
program writes it (Latin-1, CR LF, one record a line): in place of the Y672 that
is there, or at its place in block Y, with Y990, the 9900 lines and 9990 and 9999
counted anew. The file's record 0000 must be of that year; its record 0010 gives
the form of taxation (FORMA_TRIB) and the bookkeeping (TIP_ESC_PRE) that the
record's checks depend on. A signed file (anything after 9999) is refused: put the
record in before signing. The result goes to OUT (default: NAME-Y672.txt beside
the file); the file itself is never changed. Each finding goes to stderr.
Exit 0 when merged, 3 when the record has an ERRO (nothing is written unless
--force), 2 for a usage error or a file that is no ECF.
)";

constexpr const char* kImportEcfHelp =
    R"(usage: ger17900-server import-ecf --db DB --company CC --file ECF.txt [--replace | --reference-only]
                                  [--password-file FILE]

Stores the record Y672 of a delivered ECF file (Latin-1, CR LF, one record a
line) as the company's lines of the file's calendar year (its record 0000), read
by the layout of that year: each amount or rate as a line of type Valor with its
value, the stock method as Valor with its digit, the regime of 2014-2015 as Livro
Caixa or Competência, an empty field as Não utilizado. The file's record 0010
(FORMA_TRIB, TIP_ESC_PRE) is stored as the company's profile of the year. A year
that holds stored lines is refused unless --replace. One transaction, one audit
row. The company must be in the database (the file's CNPJ is not matched).
With --reference-only the lines are not touched: the record is kept as what the
company delivered for that year (in place of one kept before), and the next
year's checks across years take its closing fields from it.
Exit 0 when stored, 2 for a usage error, a refusal or a file that is no ECF.
)";

int Year(const TCommandLine& a, const std::string& name)
{
    const std::string text = a.Required(name);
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

std::string PasswordOf(const TCommandLine& a)
{
    const std::string* file = a.Find("--password-file");
    if (!file)
        return {};
    std::string s = ReadFileBytes(*file, 1 << 20);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    if (s.empty())
        throw EUsage(*file + " is empty");
    return s;
}

/// The database, refused unless its schema is the one this program writes.
std::unique_ptr<TDbPool> OpenDb(const TCommandLine& a)
{
    auto pool = OpenDbPool(a.Required("--db"), PasswordOf(a), true);  // a missing file is refused, not created
    auto conn = pool->Acquire();
    const int schema = SchemaVersion(*conn);
    if (schema != kSchemaVersion)
        throw std::runtime_error("the database has schema version " + std::to_string(schema) + ", this program needs " +
                                 std::to_string(kSchemaVersion) + ": run ger17900-server migrate --db ...");
    return pool;
}

int Import(const TCommandLine& a)
{
    if (a.Arguments().size() != 1)
        throw EUsage("import-balancete needs one FILE");
    const std::string company = CompanyCode(a.Required("--company"));
    const int year = Year(a, "--year");
    const std::string bytes = ReadFileBytes(a.Arguments()[0], kMaxBalanceFileBytes);
    auto pool = OpenDb(a);
    TRdmOutrasInf module(*pool);
    const auto out = WaitFor<TImportOutcome>(
        [&](auto done) { ImportTrialBalance(module, company, year, bytes, kAllFaults, std::move(done)); });
    if (!out.Stored) {
        std::fprintf(stderr, "ger17900-server: %s\n", out.RefusalText().c_str());
        return 2;
    }
    for (const TBalanceFault& n : out.Notices)
        std::fprintf(stderr, "AVISO: linha %d: %s\n", n.Line, n.Message.c_str());
    std::printf("balancete de %d da empresa %s gravado: %lld contas", year, company.c_str(),
                static_cast<long long>(out.Accounts));
    if (out.SyntheticChecked > 0)
        std::printf("; %d %s conferidas com a soma das contas", out.SyntheticChecked,
                    out.SyntheticChecked == 1 ? "linha sintética" : "linhas sintéticas");
    if (out.TotalsChecked > 0)
        std::printf("; totais conferidos");
    if (out.Replaced > 0)
        std::printf(" (substituiu o anterior, de %lld contas)", static_cast<long long>(out.Replaced));
    std::printf("\n");
    return 0;
}

/// The profile options of a command; `clear` lets "-" empty a part (as -1).
TY672Options ProfileOptions(const TCommandLine& a, bool clear, bool& any)
{
    TY672Options options;
    any = false;
    if (const std::string* value = a.Find("--escrituracao")) {
        any = true;
        if (clear && *value == "-")
            options.Escrituracao = 0;
        else if (*value != "L" && *value != "C")
            throw EUsage(std::string("--escrituracao must be L (Livro Caixa) or C (contábil)") +
                         (clear ? " or -" : ""));
        else
            options.Escrituracao = (*value)[0];
    }
    if (const std::string* value = a.Find("--forma-trib")) {
        any = true;
        if (clear && *value == "-")
            options.FormaTrib = 0;
        else if (value->size() != 1 || (*value)[0] < '1' || (*value)[0] > '9')
            throw EUsage(std::string("--forma-trib must be a digit from 1 to 9") + (clear ? " or -" : ""));
        else
            options.FormaTrib = (*value)[0] - '0';
    }
    return options;
}

int ExportAll(const TCommandLine& a);

int Export(const TCommandLine& a)
{
    if (a.Has("--all"))
        return ExportAll(a);
    if (a.Has("--out") || a.Has("--merge-dir"))
        throw EUsage("--out and --merge-dir go with --all");
    const std::string company = CompanyCode(a.Required("--company"));
    const int year = Year(a, "--year");
    bool any = false;
    const TY672Options options = ProfileOptions(a, false, any);
    auto pool = OpenDb(a);
    auto conn = pool->Acquire();
    const TY672Record record = BuildY672(*conn, company, year, options);
    std::printf("%s\n", record.Text.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", record.ProfileText(year).c_str());
    for (const TY672Finding& f : record.Findings)
        std::fprintf(stderr, "%s\n", f.Line().c_str());
    for (const TY672Unlinked& u : record.Unlinked)
        std::fprintf(stderr, "%s\n", UnlinkedLine(u).c_str());
    return record.HasError() ? 3 : 0;
}

int Profile(const TCommandLine& a)
{
    const std::string company = CompanyCode(a.Required("--company"));
    const int year = Year(a, "--year");
    bool any = false;
    TY672Options given = ProfileOptions(a, true, any);
    auto pool = OpenDb(a);
    auto conn = pool->Acquire();
    CheckCompanyAndYear(*conn, company, year);
    std::optional<TY672Options> stored = LoadEcfProfile(*conn, company, year);
    if (any) {
        // A part not named keeps its stored value.
        TY672Options next = stored.value_or(TY672Options{});
        if (a.Has("--escrituracao"))
            next.Escrituracao = given.Escrituracao;
        if (a.Has("--forma-trib"))
            next.FormaTrib = given.FormaTrib;
        TRdmOutrasInf module(*pool);
        stored = WaitFor<std::optional<TY672Options>>(
            [&](auto done) { StoreEcfProfile(module, company, year, next, "linha de comando", std::move(done)); });
    }
    if (!stored) {
        std::printf("empresa %s, %d: nenhum perfil gravado\n", company.c_str(), year);
        return 0;
    }
    std::printf("empresa %s, %d: escrituração %s, forma de tributação %s\n", company.c_str(), year,
                stored->Escrituracao ? std::string(1, stored->Escrituracao).c_str() : "(não informada)",
                stored->FormaTrib ? std::to_string(stored->FormaTrib).c_str() : "(não informada)");
    return 0;
}

int Copy(const TCommandLine& a)
{
    TCopyRequest rq;
    rq.Company = CompanyCode(a.Required("--company"));
    rq.From = Year(a, "--from");
    rq.To = Year(a, "--to");
    rq.Replace = a.Has("--replace");
    rq.Peer = "linha de comando";
    auto pool = OpenDb(a);
    // A small block: numbers left unused by a short run are skipped for good.
    TRdmOutrasInf module(*pool, {.NumberBlock = 16});
    const auto out = WaitFor<TCopyOutcome>([&](auto done) { CopyYear(module, rq, std::move(done)); });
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

/// Writes `text` to `path`: beside its name first, renamed once whole, so that a
/// failure never leaves half a file under the name.
void WriteWhole(const std::string& path, const std::string& text)
{
    const std::string partial = path + ".partial";
    std::error_code ec;
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            std::filesystem::remove(partial, ec);
            throw std::runtime_error("cannot write " + path);
        }
    }
    std::filesystem::rename(partial, path, ec);
    if (ec) {
        std::filesystem::remove(partial, ec);
        throw std::runtime_error("cannot write " + path);
    }
}

/// NAME-Y672.txt beside the file NAME.txt (or NAME-Y672 beside NAME).
std::string MergedName(const std::string& path)
{
    const std::filesystem::path p(path);
    return (p.parent_path() / (p.stem().string() + "-Y672" + p.extension().string())).string();
}

int Merge(const TCommandLine& a)
{
    const std::string company = CompanyCode(a.Required("--company"));
    const int year = Year(a, "--year");
    const std::string path = a.Required("--file");
    const std::string target = a.Value("--output", MergedName(path));
    std::error_code ec;
    if (std::filesystem::equivalent(path, target, ec))
        throw EUsage("--output names the ECF file itself, which is never changed");
    // A delivered ECF of a large company runs to tens of megabytes.
    const std::string bytes = ReadFileBytes(path, std::size_t{1} << 30);
    TEcfFileInfo info;
    try {
        info = ReadEcfFile(bytes);
    } catch (const EEcfFile& e) {
        throw EUsage(path + ": " + e.what());
    }
    if (info.Year != year)
        throw EUsage(path + " is the ECF of " + std::to_string(info.Year) + ", not of " + std::to_string(year));
    auto pool = OpenDb(a);
    auto conn = pool->Acquire();
    const TY672Record record = BuildY672(*conn, company, year, ProfileOfEcfFile(info));
    for (const TY672Finding& f : record.Findings)
        std::fprintf(stderr, "%s\n", f.Line().c_str());
    // The file's CNPJ, which the database cannot check (it stores none): the person sees
    // whose file it is before it goes anywhere.
    std::printf("arquivo ECF de %d, CNPJ %s\n", info.Year, PlainText(info.Cnpj).c_str());
    std::printf("perfil do registro 0010: forma de tributação %s, escrituração %s\n",
                info.FormaTrib ? std::string(1, info.FormaTrib).c_str() : "(não informada)",
                info.TipEscPre ? std::string(1, info.TipEscPre).c_str() : "(não informada)");
    if (record.HasError() && !a.Has("--force")) {
        std::printf("registro Y672 com erro: nada foi gravado (--force grava assim mesmo)\n");
        return 3;
    }
    TEcfMerged merged;
    try {
        merged = MergeY672(bytes, record.Text);
    } catch (const EEcfFile& e) {
        throw EUsage(path + ": " + e.what());
    }
    WriteWhole(target, merged.Text);
    std::printf("registro Y672 de %d da empresa %s %s em %s\n", year, company.c_str(),
                merged.Replaced ? "substituiu o que havia" : "inserido no bloco Y", target.c_str());
    return record.HasError() ? 3 : 0;
}

int ImportEcf(const TCommandLine& a)
{
    const std::string company = CompanyCode(a.Required("--company"));
    const std::string path = a.Required("--file");
    const std::string bytes = ReadFileBytes(path, std::size_t{1} << 30);
    TEcfFileInfo info;
    try {
        info = ReadEcfFile(bytes);
    } catch (const EEcfFile& e) {
        throw EUsage(path + ": " + e.what());
    }
    if (info.Y672.empty())
        throw EUsage(path + ": o arquivo não tem registro Y672");
    auto pool = OpenDb(a);
    if (a.Has("--reference-only")) {
        if (a.Has("--replace"))
            throw EUsage("--reference-only touches no line: --replace goes without it");
        TRdmOutrasInf module(*pool);
        const bool replaced = WaitFor<bool>([&](auto done) {
            KeepDeliveredY672(module, company, info.Year, info.Y672, "linha de comando", std::move(done));
        });
        std::printf("arquivo ECF de %d, CNPJ %s\n", info.Year, PlainText(info.Cnpj).c_str());
        std::printf("registro Y672 de %d (%s) guardado como o entregue pela empresa %s%s; as linhas não foram "
                    "alteradas\n",
                    info.Year, path.c_str(), company.c_str(), replaced ? " (no lugar do guardado antes)" : "");
        return 0;
    }
    TRdmOutrasInf module(*pool, {.NumberBlock = 16});
    TImportRecordRequest rq;
    rq.Company = company;
    rq.Year = info.Year;
    rq.Record = info.Y672;
    const TY672Options profile = ProfileOfEcfFile(info);
    rq.Escrituracao = profile.Escrituracao;
    rq.FormaTrib = profile.FormaTrib;
    rq.Replace = a.Has("--replace");
    rq.Peer = "linha de comando";
    const auto out = WaitFor<TImportRecordOutcome>([&](auto done) { ImportY672Record(module, rq, std::move(done)); });
    int typed = 0;
    for (const TCopiedLine& l : out.Stored)
        typed += l.Type != "N";
    std::printf("arquivo ECF de %d, CNPJ %s\n", info.Year, PlainText(info.Cnpj).c_str());
    std::printf("registro Y672 de %d (%s) gravado como as linhas da empresa %s: %zu linhas, %d preenchidas", rq.Year,
                path.c_str(), company.c_str(), out.Stored.size(), typed);
    if (out.Replaced > 0)
        std::printf("; %d %s", out.Replaced,
                    out.Replaced == 1 ? "linha gravada substituída" : "linhas gravadas substituídas");
    if (rq.Escrituracao != 0 || rq.FormaTrib != 0)
        std::printf("; perfil do 0010 gravado: escrituração %s, forma de tributação %s",
                    rq.Escrituracao ? std::string(1, rq.Escrituracao).c_str() : "-",
                    rq.FormaTrib ? std::to_string(rq.FormaTrib).c_str() : "-");
    std::printf("\n");
    return 0;
}

/// The ECF file of a company in a folder: the one .txt file whose name begins with
/// its code and a character that is no digit; "" when there is none, or more than one
/// (`why` says which).
std::string EcfFileOf(const std::string& folder, const std::string& company, std::string& why)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(ec) && entry.path().extension() == ".txt" && name.size() > 2 &&
            name.starts_with(company) && (name[2] < '0' || name[2] > '9') && name.find("-Y672") == std::string::npos)
            found.push_back(entry.path().string());
    }
    if (ec)
        throw EUsage("cannot read the folder " + folder);
    if (found.size() == 1)
        return found[0];
    why = found.empty() ? "nenhum arquivo ECF da empresa em " + folder
                        : std::to_string(found.size()) + " arquivos ECF da empresa em " + folder;
    return {};
}

int ExportAll(const TCommandLine& a)
{
    if (a.Has("--company"))
        throw EUsage("--all and --company exclude each other");
    const int year = Year(a, "--year");
    const std::string out = a.Required("--out");
    const std::string* mergeDir = a.Find("--merge-dir");
    bool anyOption = false;
    const TY672Options options = ProfileOptions(a, false, anyOption);
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    if (!std::filesystem::is_directory(out, ec))
        throw EUsage("cannot make the folder " + out);
    auto pool = OpenDb(a);
    auto conn = pool->Acquire();
    bool anyError = false;
    int written = 0;
    const auto companies = conn->Query("SELECT CDEMPRESA, NMEMPRESA FROM EMPRESA ORDER BY CDEMPRESA", {});
    for (const DbRow& row : companies) {
        const std::string company = DbAsText(row[0]);
        const std::string name = PlainText(DbAsText(row[1]));
        std::printf("%s  %s  ", company.c_str(), name.c_str());
        // Merged into a file, the record is checked as ecf-merge checks it: with the
        // file's own 0010 (the options still over it).
        std::string ecf, bytes, why;
        TY672Options profile = options;
        try {
            if (mergeDir) {
                ecf = EcfFileOf(*mergeDir, company, why);
                if (ecf.empty()) {
                    std::printf("não inserido: %s\n", why.c_str());
                    continue;
                }
                bytes = ReadFileBytes(ecf, std::size_t{1} << 30);
                const TEcfFileInfo info = ReadEcfFile(bytes);
                if (info.Year != year) {
                    std::printf("não inserido: %s é a ECF de %d\n", ecf.c_str(), info.Year);
                    continue;
                }
                const TY672Options file = ProfileOfEcfFile(info);
                if (profile.Escrituracao == 0)
                    profile.Escrituracao = file.Escrituracao;
                if (profile.FormaTrib == 0)
                    profile.FormaTrib = file.FormaTrib;
                std::printf("CNPJ %s  ", PlainText(info.Cnpj).c_str());
            }
        } catch (const EEcfFile& e) {
            std::printf("não inserido: %s: %s\n", ecf.c_str(), e.what());
            continue;
        }
        TY672Record record;
        try {
            record = BuildY672(*conn, company, year, profile);
        } catch (const EEcfRefused& e) {
            std::printf("sem registro: %s\n", e.what());
            continue;
        }
        int errors = 0, warnings = 0;
        for (const TY672Finding& f : record.Findings)
            (f.Level == TFindingLevel::Erro ? errors : warnings) += 1;
        anyError = anyError || errors > 0;
        std::printf("%d %s, %d %s  ", errors, errors == 1 ? "erro" : "erros", warnings,
                    warnings == 1 ? "aviso" : "avisos");
        if (!mergeDir) {
            const std::string file =
                (std::filesystem::path(out) / ("Y672-" + company + "-" + std::to_string(year) + ".txt")).string();
            WriteWhole(file, record.Text + "\r\n");
            std::printf("%s\n", file.c_str());
            ++written;
            continue;
        }
        if (errors > 0) {
            std::printf("não inserido: o registro tem erros (%s)\n", ecf.c_str());
            continue;
        }
        const std::string file =
            (std::filesystem::path(out) / std::filesystem::path(MergedName(ecf)).filename()).string();
        WriteWhole(file, MergeY672(bytes, record.Text).Text);
        std::printf("%s\n", file.c_str());
        ++written;
    }
    std::printf("%d de %zu empresas gravadas em %s\n", written, companies.size(), out.c_str());
    return anyError ? 3 : 0;
}

/// The commands of the tax record and the options each takes (every one --db and
/// --password-file).
const std::vector<TCommand>& EcfCommands()
{
    static const std::vector<TCommand> commands = {
        {"import-balancete", {{"--db", "--company", "--year", "--password-file"}, {}}, Import, kImportHelp},
        {"export-y672",
         {{"--db", "--company", "--year", "--escrituracao", "--forma-trib", "--password-file", "--out", "--merge-dir"},
          {"--all"}},
         Export,
         kExportHelp,
         true},
        {"ecf-merge",
         {{"--db", "--company", "--year", "--file", "--output", "--password-file"}, {"--force"}},
         Merge,
         kMergeHelp,
         true},
        {"import-ecf",
         {{"--db", "--company", "--file", "--password-file"}, {"--replace", "--reference-only"}},
         ImportEcf,
         kImportEcfHelp,
         true},
        {"perfil-ecf",
         {{"--db", "--company", "--year", "--escrituracao", "--forma-trib", "--password-file"}, {}},
         Profile,
         kProfileHelp,
         true},
        {"copy-year",
         {{"--db", "--company", "--from", "--to", "--password-file"}, {"--replace"}},
         Copy,
         kCopyHelp,
         true},
    };
    return commands;
}

}  // namespace

bool IsEcfCommand(std::string_view command) { return FindCommand(EcfCommands(), command) != nullptr; }

int RunEcfCommand(int argc, char** argv)
{
    try {
        const TCommand* c = FindCommand(EcfCommands(), argv[1]);
        if (!c)
            throw std::logic_error(std::string("not a command of the tax record: ") + argv[1]);
        return RunCommand(*c, argc, argv);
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
