// An office at work on one ger17900-server: N users of the screen, each with its own
// keep-alive connection, company and reference year, each going round without a pause:
//
//   load      getInformacoes (the header left)
//   save  x5  five lines posted one at a time, each a setOutrasInf of its one change
//             (a template line takes a number from getPrxOutrasInf first)
//   accounts  getContasInf of the line just made "C" (the accounts page opened)
//   link  x2  two accounts added to it, each posted by itself: getPrxContasOutrasInf,
//             then setContasInf with its insert
//   reload    getInformacoes (the Verify command)
//
// After a warm-up it times every action that starts and ends inside the measured
// window and prints, per action, the count, the refusals and failures, and the p50,
// p99 and largest latency. An action that fails ends its user's round: the user
// starts again from the load, as the screen reloads after a refusal.
//
//   bench_office --port P --db DB --users N [--seconds 20] [--warmup 3]
//
// User u works on company u % 100 ("00" to "99", which the database must hold:
// bench/server/office.sh adds them) and year 2014 + u / 100, so up to 500 users
// never share a company-year; years up to 2018 keep the screen's post-load
// adjustment of later years out of the round. The accounts to link come from the
// chart (CONTCTBL), read once from DB as the screen's search reads it.

#include "bench/server/screenclient.h"
#include "server/dbconnection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <thread>
#include <variant>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

enum TAction { aLoad, aSave, aAccounts, aLink, aReload, kActionCount };
constexpr const char* kActionNames[kActionCount] = {"load", "save", "accounts", "link", "reload"};

constexpr int kCompanies = 100;
constexpr int kFirstYear = 2014;
constexpr int kYears = 5;
constexpr std::size_t kLinesPerRound = 5;
constexpr std::size_t kLinksPerRound = 2;
constexpr std::size_t kRoundStep = 7;
// Different messages kept per action, so that a failing run shows what failed.
constexpr std::size_t kMessagesKept = 3;

struct TSettings {
    unsigned short Port = 0;
    std::string Db;
    int Users = 0;
    double Seconds = 20;
    double Warmup = 3;
};

struct TAccountOfChart {
    std::string Code;
    std::string Name;
};

/// The measured window: actions that start at or after Start and end before End.
struct TWindow {
    TClock::time_point Start;
    TClock::time_point End;
};

/// What one user (or, merged, the whole office) saw of one action.
struct TTally {
    std::vector<double> Micros;
    long Refused = 0;
    long Failed = 0;
    std::vector<std::string> Messages;

    void Keep(std::string message)
    {
        if (Messages.size() < kMessagesKept && std::find(Messages.begin(), Messages.end(), message) == Messages.end())
            Messages.push_back(std::move(message));
    }

    void Merge(TTally&& other)
    {
        Micros.insert(Micros.end(), other.Micros.begin(), other.Micros.end());
        Refused += other.Refused;
        Failed += other.Failed;
        for (auto& m : other.Messages)
            Keep(std::move(m));
    }
};

struct TOfficeTally {
    std::array<TTally, kActionCount> Actions;
    long Rounds = 0;           // rounds completed inside the window
    long ErrorsOutside = 0;    // refusals and failures in the warm-up or after the window
    long AccountPages = 0;     // accounts pages loaded inside the window
    long AccountRows = 0;      // their rows
    long LargestAccounts = 0;  // most rows of one accounts page
    long Connects = 0;

    void Merge(TOfficeTally&& other)
    {
        for (int a = 0; a < kActionCount; ++a)
            Actions[a].Merge(std::move(other.Actions[a]));
        Rounds += other.Rounds;
        ErrorsOutside += other.ErrorsOutside;
        AccountPages += other.AccountPages;
        AccountRows += other.AccountRows;
        LargestAccounts = std::max(LargestAccounts, other.LargestAccounts);
        Connects += other.Connects;
    }
};

class TOfficeUser {
public:
    TOfficeUser(int index, const TSettings& settings, const std::vector<TAccountOfChart>& chart, const TWindow& window)
        : m_company((index % kCompanies < 10 ? "0" : "") + std::to_string(index % kCompanies)),
          m_year(kFirstYear + index / kCompanies), m_calls(settings.Port), m_chart(chart), m_window(window),
          m_nextAccount(static_cast<std::size_t>(index) * 7 % chart.size())
    {}

    /// Goes round until the window is over.
    void Run()
    {
        while (TClock::now() < m_window.End)
            if (Round() && InWindow(m_roundStart, TClock::now()))
                ++m_tally.Rounds;
        m_tally.Connects = m_calls.Connects();
    }

    TOfficeTally& Tally() { return m_tally; }

private:
    bool InWindow(TClock::time_point start, TClock::time_point end) const
    {
        return start >= m_window.Start && end < m_window.End;
    }

    /// Runs one action; false when it failed (the round ends) or the window is over.
    bool Timed(TAction action, const std::function<void()>& work)
    {
        const auto start = TClock::now();
        if (start >= m_window.End)
            return false;
        TTally& tally = m_tally.Actions[action];
        try {
            work();
        } catch (const std::exception& e) {
            const bool refused = dynamic_cast<const ECallRefused*>(&e) != nullptr;
            if (start >= m_window.Start)
                ++(refused ? tally.Refused : tally.Failed);
            else
                ++m_tally.ErrorsOutside;
            tally.Keep(e.what());
            return false;
        }
        const auto end = TClock::now();
        if (InWindow(start, end))
            tally.Micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        return true;
    }

    /// One round of the user's work; false when it ended early.
    bool Round()
    {
        m_roundStart = TClock::now();
        double date = EncodeDate(m_year, 12, 31);
        TDataPacket lines;
        TLineFields f;
        if (!Timed(aLoad, [&] {
                lines = m_calls.GetInformacoes(m_company, date);
                f = TLineFields(lines);
            }))
            return false;

        // Five lines that move on with each round; the first of them that is not "C"
        // yet becomes "C" (its accounts are linked below), the others "V" with a new
        // value, so that every post changes its line. The five move on by a number of
        // lines prime to the layouts' 19 and 20, so that every line in turn comes first
        // and the links spread over all of them.
        const std::size_t first = m_round++ * kRoundStep % lines.Rows.size();
        auto lineAt = [&](std::size_t k) -> TRow& { return lines.Rows[(first + k) % lines.Rows.size()]; };
        std::size_t accountsLine = 0;
        while (accountsLine + 1 < kLinesPerRound && IsText(lineAt(accountsLine)[f.Type], "C"))
            ++accountsLine;
        for (std::size_t k = 0; k < kLinesPerRound; ++k) {
            TRow& row = lineAt(k);
            TRow now = row;
            now[f.Type] = std::string(k == accountsLine ? "C" : "V");
            now[f.Value] = k == accountsLine ? 0.0 : static_cast<double>(1000 + ++m_values);
            // The post stamps the header's company and the date the load left.
            now[f.Company] = m_company;
            now[f.Date] = date;
            if (!Timed(aSave, [&] { row = m_calls.PostLine(lines.Fields, row, now); }))
                return false;
        }

        // Numbered by its post.
        const double line = std::get<double>(lineAt(accountsLine)[f.Nr]);
        TDataPacket accounts;
        if (!Timed(aAccounts, [&] { accounts = m_calls.GetContasInf(line); }))
            return false;
        if (InWindow(m_roundStart, TClock::now())) {
            ++m_tally.AccountPages;
            m_tally.AccountRows += static_cast<long>(accounts.Rows.size());
            m_tally.LargestAccounts = std::max(m_tally.LargestAccounts, static_cast<long>(accounts.Rows.size()));
        }
        for (std::size_t k = 0; k < kLinksPerRound; ++k)
            if (!Timed(aLink, [&] { Link(accounts, line); }))
                return false;

        return Timed(aReload, [&] { lines = m_calls.GetInformacoes(m_company, date); });
    }

    /// The positions of the lines' fields that a round changes or reads.
    struct TLineFields {
        TLineFields() = default;
        explicit TLineFields(const TDataPacket& lines)
            : Type(FieldIndex(lines.Fields, "IDTIPO")), Value(FieldIndex(lines.Fields, "VRREGY672EMPR")),
              Company(FieldIndex(lines.Fields, "CDEMPRESA")), Date(FieldIndex(lines.Fields, "DTREFERENCIA")),
              Nr(FieldIndex(lines.Fields, "NRSEQUENCIAL"))
        {
            if (lines.Rows.empty())
                throw std::runtime_error("no lines in the reply");
        }
        std::size_t Type = 0, Value = 0, Company = 0, Date = 0, Nr = 0;
    };

    static bool IsText(const TValue& v, std::string_view text)
    {
        const auto* s = std::get_if<std::string>(&v);
        return s && *s == text;
    }

    /// Adds an account to `line` and to its accounts page `accounts`.
    void Link(TDataPacket& accounts, double line)
    {
        accounts.Rows.push_back(m_calls.PostAccount(accounts.Fields, NewAccount(accounts, line)));
    }

    /// A new account row of `line`, unnumbered, with the next account of the chart
    /// that the line does not hold: the screen refuses a second link of one account
    /// before it sends anything. Account codes are digits, so the screen's case-blind
    /// comparison is a plain one.
    TRow NewAccount(const TDataPacket& accounts, double line)
    {
        const std::size_t code = FieldIndex(accounts.Fields, "CDCONTCTBL");
        for (std::size_t tries = 0; tries < m_chart.size(); ++tries) {
            const TAccountOfChart& a = m_chart[m_nextAccount++ % m_chart.size()];
            bool held = false;
            for (const TRow& r : accounts.Rows)
                held = held || IsText(r[code], a.Code);
            if (held)
                continue;
            TRow row(accounts.Fields.size());
            row[FieldIndex(accounts.Fields, "NRSEQUENCIAL")] = 0.0;
            row[code] = a.Code;
            row[FieldIndex(accounts.Fields, "NMCONTCTBL")] = a.Name;
            row[FieldIndex(accounts.Fields, "NRSEQY672EMPR")] = line;
            return row;
        }
        throw std::runtime_error("the line holds every account of the chart");
    }

    const std::string m_company;
    const int m_year;
    TScreenClient m_calls;
    const std::vector<TAccountOfChart>& m_chart;
    const TWindow& m_window;
    std::size_t m_nextAccount;
    std::size_t m_round = 0;
    long m_values = 0;
    TClock::time_point m_roundStart;
    TOfficeTally m_tally;
};

std::vector<TAccountOfChart> ReadChart(const std::string& db)
{
    auto pool = OpenDbPool(db, {}, true);
    std::vector<TAccountOfChart> chart;
    for (auto& r : pool->Acquire()->Query("SELECT CDCONTCTBL, NMCONTCTBL FROM CONTCTBL ORDER BY CDCONTCTBL", {}))
        chart.push_back({DbAsText(r[0]), DbAsText(r[1])});
    if (chart.empty())
        throw std::runtime_error("the chart of accounts of " + db + " is empty");
    return chart;
}

TSettings ParseArguments(int argc, char** argv)
{
    TSettings s;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            throw std::invalid_argument("missing value after " + arg);
        const std::string value = argv[++i];
        if (arg == "--port")
            s.Port = static_cast<unsigned short>(std::stoi(value));
        else if (arg == "--db")
            s.Db = value;
        else if (arg == "--users")
            s.Users = std::stoi(value);
        else if (arg == "--seconds")
            s.Seconds = std::stod(value);
        else if (arg == "--warmup")
            s.Warmup = std::stod(value);
        else
            throw std::invalid_argument("unknown option " + arg);
    }
    if (s.Port == 0 || s.Db.empty() || s.Users < 1 || s.Users > kCompanies * kYears || s.Seconds <= 0 || s.Warmup < 0)
        throw std::invalid_argument("usage: bench_office --port P --db DB --users N (1 to " +
                                    std::to_string(kCompanies * kYears) + ") [--seconds S] [--warmup S]");
    return s;
}

/// CPU time (user and system) this process has used so far, in seconds.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/// Prints the office's figures; `wall` is the whole run's time, warm-up included.
void Print(const TSettings& s, TOfficeTally& office, double wall)
{
    std::printf("office: %d users on 127.0.0.1:%u, %.0f s measured after %.0f s of warm-up\n", s.Users, s.Port,
                s.Seconds, s.Warmup);
    std::printf("%-9s %9s %8s %7s %8s %8s %8s %9s\n", "action", "count", "refused", "failed", "p50 ms", "p99 ms",
                "max ms", "per s");
    long errors = 0;
    for (int a = 0; a < kActionCount; ++a) {
        TTally& t = office.Actions[a];
        std::sort(t.Micros.begin(), t.Micros.end());
        errors += t.Refused + t.Failed;
        std::printf("%-9s %9zu %8ld %7ld %8.2f %8.2f %8.2f %9.0f\n", kActionNames[a], t.Micros.size(), t.Refused,
                    t.Failed, SortedPercentile(t.Micros, 50) / 1000, SortedPercentile(t.Micros, 99) / 1000,
                    t.Micros.empty() ? 0.0 : t.Micros.back() / 1000, static_cast<double>(t.Micros.size()) / s.Seconds);
    }
    std::printf("rounds: %ld (%.0f/s); accounts page: %.1f rows on average, at most %ld; connections opened: %ld for "
                "%d users; errors outside the window: %ld\n",
                office.Rounds, static_cast<double>(office.Rounds) / s.Seconds,
                office.AccountPages ? static_cast<double>(office.AccountRows) / static_cast<double>(office.AccountPages)
                                    : 0.0,
                office.LargestAccounts, office.Connects, s.Users, office.ErrorsOutside);
    // The users' own share of the client cores: a busy client would inflate the latencies.
    const double cpu = CpuSeconds();
    std::printf("the simulator's CPU: %.1f s in %.1f s (%.2f cores)\n", cpu, wall, cpu / wall);
    for (int a = 0; a < kActionCount; ++a)
        for (const std::string& m : office.Actions[a].Messages)
            std::printf("%s: %s\n", kActionNames[a], m.c_str());
    if (errors > 0 || office.ErrorsOutside > 0)
        std::printf("ERRORS: %ld inside the window, %ld outside\n", errors, office.ErrorsOutside);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const TSettings settings = ParseArguments(argc, argv);
        const std::vector<TAccountOfChart> chart = ReadChart(settings.Db);

        TWindow window;
        std::vector<std::unique_ptr<TOfficeUser>> users;
        for (int u = 0; u < settings.Users; ++u)
            users.push_back(std::make_unique<TOfficeUser>(u, settings, chart, window));
        // The window is set once every thread exists, before any of them starts.
        std::latch go(1);
        std::vector<std::thread> threads;
        for (auto& user : users)
            threads.emplace_back([&go, &user] {
                go.wait();
                user->Run();
            });
        window.Start = TClock::now() +
                       std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(settings.Warmup));
        window.End = window.Start +
                     std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(settings.Seconds));
        const auto began = TClock::now();
        go.count_down();
        for (auto& t : threads)
            t.join();
        const double wall = std::chrono::duration<double>(TClock::now() - began).count();

        TOfficeTally office;
        for (auto& user : users)
            office.Merge(std::move(user->Tally()));
        Print(settings, office, wall);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_office: %s\n", e.what());
        return 1;
    }
}
