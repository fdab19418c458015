#pragma once
// The remote data module "GER17900.rdmOutrasInf": the six methods that the
// other-information screen calls, over the server's storage.
//
// Saving a delta: one write transaction per delta, all or nothing.
//   - an insert of a line is refused (lines come only from the layout);
//   - an update whose original NRSEQUENCIAL is 0 is the first save of a
//     template line: it is stored under the new number, which must be one the
//     server issued (getPrxOutrasInf) and no row has taken; an account insert
//     likewise (getPrxContasOutrasInf);
//   - a line's description and layout line (DSREGY672, NRSEQY672) are the
//     layout's for its code and year, whatever the client sent (a stored line
//     whose code the year's layout no longer has keeps its own); its value is
//     checked and stored in whole cents;
//   - every other update and every delete must find the stored row as the
//     original values describe it (company, date, code, type, value; code and
//     line for an account), or the whole delta is rolled back with a message
//     naming the row and asking to reload (optimistic concurrency);
//   - a change whose effect is already stored is accepted again and does
//     nothing (a resend after a lost reply): an update or first save whose new
//     row is the stored one, an account insert whose row is stored exactly as
//     sent, a delete of a row already gone or of a line never stored; any other
//     stored row under the number is a conflict;
//   - the changes that took effect are written to the audit table in the same
//     transaction, as a delta of the rows as stored (a line's deletion takes
//     its accounts with it); a delta that changed nothing writes nothing at all.
//
// What a server keeps in memory is safe to share a database with other server
// processes and programs: each year's layout lines (they change only with
// `migrate`, after which the servers restart); on SQLite only, the rest of a block
// of reserved numbers; and the last loads of the lines, each with the stamp of its
// company and date (Y672VERSAO) read in the same statement as the lines: a load is
// answered from memory only when the stamp, read again by that call, is still the
// same. Every change of a line, by anyone, draws a new random stamp, and a stamp never
// comes back, so no write acknowledged before the call began is missed, and a
// restored backup cannot pass an old load for current. On SQLite the stamp is read only
// when the database's change mark moved; on PostgreSQL the loads that wait together
// share one statement that reads their stamps (LoadLinesLater). A refused lines delta
// drops the kept loads of its companies and dates: the client's reload reads the database.
// Everything else is read from the database on each call.
//
// On PostgreSQL a delta takes its row locks before its first write in one order:
// counters of its companies and dates, lines by number, accounts by number; one that
// PostgreSQL aborts as a deadlock or serialization failure runs again (IWriteExecutor),
// and one that a constraint refuses (another server stored the same row first) runs
// once more, so that its checks see the winner and name the real conflict.

#include "host/db/datapacket.h"
#include "server/dbconnection.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

/// The arguments do not fit the method (wrong packet fields or kinds); the
/// endpoint answers it as invalid params.
class EInvalidParams : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Reply of the load and save methods: ok with a packet (none for saves), or
/// refused with a message for the user.
struct TMethodReply {
    bool Ok = true;
    std::string Message;
    bool HasData = false;
    TDataPacket Data;
};

/// One load of the lines: the packet and its JSON text (EncodePacket).
struct TLoadedLines {
    TDataPacket Data;
    std::string Text;
};

/// A write's completion: its result, or (error set) what failed it: EDbError for a
/// storage failure. Called once, on the write executor's thread (writeexecutor.h), or
/// at once on the caller's for a write that needs no transaction.
template <class T>
using TDoneWith = std::function<void(T result, std::exception_ptr error)>;
/// A save's completion: the reply (ok, or refused with a message).
using TSaveDone = TDoneWith<TMethodReply>;

/// Waits for a write that `start(done)` begins and answers its result, or throws what
/// failed it: for a command or a test, which has nothing else to do meanwhile.
template <class T, class Start>
T WaitFor(Start&& start)
{
    std::promise<T> outcome;
    auto result = outcome.get_future();
    start(TDoneWith<T>([&outcome](T value, std::exception_ptr error) {
        if (error)
            outcome.set_exception(std::move(error));
        else
            outcome.set_value(std::move(value));
    }));
    return result.get();
}

struct TDeltaKind;
class TCallPool;
class IWriteExecutor;

struct TModuleOptions {
    /// Threads for the calls that take long and, on PostgreSQL, for the write
    /// transactions (TCallPool); 0: they run on the caller's thread.
    int CallThreads = 0;
    /// How many numbers an SQLite counter row hands out per durable reservation
    /// (numbers of a block left unissued at a restart are skipped, never issued).
    int NumberBlock = 1000;
    /// An issued number that no save took within it is no longer taken (its first save
    /// is refused as a number not issued); 0: kept until taken.
    std::chrono::seconds NumberMaxAge{0};
};

class TRdmOutrasInf {
public:
    explicit TRdmOutrasInf(TDbPool& pool, const TModuleOptions& options = {});
    /// Waits for the writes submitted to end (their completions called).
    ~TRdmOutrasInf();
    TRdmOutrasInf(const TRdmOutrasInf&) = delete;
    TRdmOutrasInf& operator=(const TRdmOutrasInf&) = delete;

    /// Lines of the company for 31 December of the year of `referenceDate`,
    /// which is set to that date, as they are kept in memory (no copy of the packet);
    /// null for an unknown company, which the method refuses with UnknownCompany().
    std::shared_ptr<const TLoadedLines> LoadLines(const std::string& company, double& referenceDate);
    /// The database cannot tell without a statement whether a kept load is current
    /// (PostgreSQL: no change mark, IDbConnection::ChangeMark), so a load waits for a
    /// round trip: LoadLinesLater shares it among the loads that wait together.
    bool LoadsWait() const { return m_pool.Kind() == TDbKind::PostgreSql; }
    /// LoadLines, answered to `done` on a call thread. The loads asked for while the read
    /// of the stamps runs (one at a time) wait for the next, which reads the stamps of all
    /// of them in one statement; a read begun after a load was asked for sees every write
    /// acknowledged before it. A load whose kept stamp is the one read is answered from memory, any
    /// other is read in full, on a call thread of its own.
    void LoadLinesLater(const std::string& company, double& referenceDate,
                        TDoneWith<std::shared_ptr<const TLoadedLines>> done);
    static TMethodReply UnknownCompany();
    /// Accounts linked to the stored line `lineNumber`, ordered by number.
    TMethodReply getContasInf(double lineNumber);

    // The writes: each returns at once and calls `done` once its transaction is
    // committed or it was refused (at once, here, for a delta without changes). A
    // delta and a peer must stay as they are until then. A delta whose fields do not
    // fit throws EInvalidParams here, and `done` is not called.

    /// Applies a change log of cdsOutrasInf; `peer` goes to the audit.
    void setOutrasInf(const TDeltaPacket& delta, const std::string& peer, TSaveDone done);
    /// Applies a change log of cdsContas.
    void setContasInf(const TDeltaPacket& delta, const std::string& peer, TSaveDone done);
    /// Next line number, recorded as issued before it is answered; unique across
    /// threads and processes.
    void getPrxOutrasInf(TDoneWith<double> done);
    /// Next account-row number, likewise.
    void getPrxContasOutrasInf(TDoneWith<double> done);
    /// Runs `work` as one write transaction of the server (IWriteExecutor::Submit): the
    /// one way anything of the server writes to the database. `statements`: each of its
    /// statements is whole by itself and harmless to run again (TJobKind::Statements).
    void Write(std::function<void(IDbConnection&)> work, std::function<void(std::exception_ptr)> done,
               bool statements = false, std::string queue = {});
    /// Write, for work that answers a result: `done` has it once committed.
    template <class T, class F>
    void WriteAndAnswer(F work, TDoneWith<T> done, bool statements = false)
    {
        auto result = std::make_shared<T>();
        Write(
            [work = std::move(work), result](IDbConnection& c) mutable { *result = work(c); },
            [result, done = std::move(done)](std::exception_ptr error) { done(std::move(*result), std::move(error)); },
            statements);
    }
    /// Where a call that takes long runs.
    TCallPool& Calls() { return *m_calls; }

    /// Marks a number issued by getPrxOutrasInf (getPrxContasOutrasInf) as taken by
    /// a row that the caller writes itself inside its own transaction on c (a copy
    /// of a year), as a first save takes it; false when the number was not issued
    /// or a row has taken it already.
    static bool TakeLineNumber(IDbConnection& c, double nr);
    static bool TakeAccountNumber(IDbConnection& c, double nr);

    /// The fields of cdsOutrasInf and of cdsContas, in order.
    static const std::vector<TFieldDef>& LineFields();
    static const std::vector<TFieldDef>& AccountFields();

    /// Template rows (NRSEQY672, CDREGY672, DSREGY672) of a year's layout,
    /// ascending by code; read once per year.
    const std::vector<TRow>& LayoutOf(IDbConnection& c, int year);

    TDbPool& Pool() { return m_pool; }

private:
    /// The block of numbers of an SQLite counter row not yet issued; touched by the
    /// writer's thread only (the jobs of the group commit), and trusted only while the
    /// counter's row holds it reserved.
    struct TSequence {
        std::int64_t Next = 1;
        std::int64_t Last = 0;
    };
    void ApplyDelta(const TDeltaKind& kind, const TDeltaPacket& delta, const std::string& peer, TSaveDone done);
    void NextNumber(TSequence& seq, const char* name, TDoneWith<double> done);
    /// The issue time before which numbers not taken are dropped, when it is time to
    /// drop them (once a minute at most).
    std::optional<std::int64_t> PruneDue();
    /// A refused lines delta drops the kept loads of its companies and dates.
    void DropKeptLoads(const TDeltaPacket& delta, const std::vector<int>& map);
    /// Runs `read` on a pooled connection, once more on a new one when the link
    /// to the database broke under it.
    template <class F>
    auto Reading(F&& read);

    /// A load asked for: the company, its reference date (31 December, as text and as
    /// a day count, and its year) and the key it is kept under.
    struct TLoadKey {
        std::string Company;
        std::string Date;
        double Day = 0;
        int Year = 0;
        std::string Key;
    };
    /// Sets `referenceDate` to 31 December of its year; none for a company code that
    /// cannot be one.
    static std::optional<TLoadKey> LoadKeyOf(const std::string& company, double& referenceDate);
    /// The load kept under `key` when its stamp is `stamp`.
    std::shared_ptr<const TLoadedLines> KeptAt(const std::string& key, std::int64_t stamp);
    /// Reads the lines and their stamp in one statement, and keeps them with `mark`; null
    /// for an unknown company.
    std::shared_ptr<const TLoadedLines> ReadLoad(IDbConnection& c, const TLoadKey& key,
                                                 const std::optional<TChangeMark>& mark);
    /// Reads the stamps of the loads waiting (LoadLinesLater) and answers them, until
    /// none waits; runs on a call thread, one at a time.
    void ReadStamps();

    TDbPool& m_pool;
    std::int64_t m_block;
    std::chrono::seconds m_numberMaxAge;
    std::atomic<std::int64_t> m_nextPrune{0};
    TSequence m_lines;
    TSequence m_accounts;
    std::shared_mutex m_layoutMutex;
    std::map<int, std::vector<TRow>> m_layouts;

    /// Loads kept per reference date and company, each with the counter it was read at
    /// and the database's change mark (IDbConnection::ChangeMark) read before it.
    struct TKeptLoad {
        std::int64_t Version = 0;
        std::optional<TChangeMark> Mark;
        std::shared_ptr<const TLoadedLines> Load;
    };
    static constexpr std::size_t kMaxKeptLoads = 4096;
    std::shared_mutex m_loadsMutex;
    std::unordered_map<std::string, TKeptLoad> m_loads;
    /// The loads waiting for the next read of the stamps, and whether one is running.
    struct TWaitingLoad {
        TLoadKey Load;
        TDoneWith<std::shared_ptr<const TLoadedLines>> Done;
    };
    std::mutex m_waitingMutex;
    std::vector<TWaitingLoad> m_waiting;
    /// A read of the stamps is running: a load that comes meanwhile waits for the next.
    bool m_stampsReading = false;
    /// The call threads, then the writes (which may run on them): the writes end first.
    std::unique_ptr<TCallPool> m_calls;
    std::unique_ptr<IWriteExecutor> m_writer;
};
