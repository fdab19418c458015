#pragma once
// The protocol's methods as one table: each method's name, its positional arguments and
// its handler. The endpoint finds a method by name, checks the number of arguments,
// decodes and checks each argument in order, runs the handler with the decoded
// arguments and writes the reply; a handler never sees the request's JSON.
//
// Argument kinds and what they accept; anything else is invalid params (-32602), the
// message naming the argument by its 0-based position ("argument 1 must be a number"):
//   text    a string without U+0000 (databases that take C strings would cut it there)
//   number  a finite number
//   date    an ISO 8601 date-time text or the day count, 0001-01-01 .. 9999-12-31
//   bool    true or false
//   delta   a change log (DeltaFromJson)
// An argument's check refines its kind (a year, one of a few texts). Trailing arguments
// may be optional. A by-reference argument is a date: the result carries the value the
// handler left in it under "byRef" at its position, whether the call was served or
// refused.

#include "host/db/datapacket.h"

#include <boost/json/value.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

class TRdmOutrasInf;
struct TMethodReply;

enum class TRpcArgKind { Text, Number, Date, Bool, Delta };

/// The decoded arguments of a call, by position (at most kMaxArgs); reading one as
/// another kind than its table entry's is a programming error (std::bad_variant_access).
class TRpcArgs {
public:
    static constexpr std::size_t kMaxArgs = 4;
    using TArg = std::variant<std::string, double, bool, TDeltaPacket>;

    TRpcArgs() = default;
    ~TRpcArgs()
    {
        for (std::size_t i = 0; i < m_count; ++i)
            Slot(i).~TArg();
    }
    TRpcArgs(const TRpcArgs&) = delete;
    TRpcArgs& operator=(const TRpcArgs&) = delete;

    std::size_t Count() const { return m_count; }
    const std::string& Text(std::size_t i) const { return std::get<std::string>(At(i)); }
    /// A number or a date.
    double Number(std::size_t i) const { return std::get<double>(At(i)); }
    /// A date, writable: what the handler leaves in a by-reference one goes back.
    double& Date(std::size_t i) { return std::get<double>(At(i)); }
    bool Bool(std::size_t i) const { return std::get<bool>(At(i)); }
    const TDeltaPacket& Delta(std::size_t i) const { return std::get<TDeltaPacket>(At(i)); }

    /// Appends the next argument; throws std::length_error past kMaxArgs.
    template <class T>
    void Add(T&& value)
    {
        if (m_count == kMaxArgs)
            throw std::length_error("TRpcArgs: more than kMaxArgs arguments");
        new (&Slot(m_count)) TArg(std::forward<T>(value));
        ++m_count;
    }

private:
    TArg& Slot(std::size_t i) { return *std::launder(reinterpret_cast<TArg*>(m_storage + i * sizeof(TArg))); }
    TArg& At(std::size_t i)
    {
        if (i >= m_count)
            throw std::out_of_range("TRpcArgs: no argument " + std::to_string(i));
        return Slot(i);
    }
    const TArg& At(std::size_t i) const { return const_cast<TRpcArgs*>(this)->At(i); }

    // In place and built one by one: decoding a call's arguments allocates nothing but
    // their own contents, and sets no memory it does not use.
    alignas(TArg) unsigned char m_storage[kMaxArgs * sizeof(TArg)];
    std::size_t m_count = 0;
};

/// One positional argument of a method.
struct TRpcArg {
    TRpcArgKind Kind;
    /// Checks the decoded argument `i` further; throws EInvalidParams.
    void (*Check)(const TRpcArgs& args, std::size_t i) = nullptr;
    bool ByRef = false;
};

/// What a handler answers.
struct TRpcAnswer {
    bool Ok = true;                   ///< false: the call is refused (the value says why)
    boost::json::value Value;         ///< the result's "value", unless Data is set
    std::optional<TDataPacket> Data;  ///< a load's packet: the value is {"ok":true,"data":<packet>}
    /// A load's packet as JSON text, as the module keeps it (in place of Data).
    std::shared_ptr<const std::string> DataText;
};

/// Runs a method that answers at once, on decoded arguments; `peer` is the caller's
/// address, for the audit. Throws EInvalidParams for arguments that do not fit (wrong
/// packet fields, say) and EDbError for storage failures.
using TRpcMethodHandler = TRpcAnswer (*)(TRdmOutrasInf& module, TRpcArgs& args, const std::string& peer);

/// A write's completion: the answer, or (error set) what failed the call, as a handler
/// would have thrown it.
using TRpcAnswerDone = std::function<void(TRpcAnswer answer, std::exception_ptr error)>;
/// Starts a method answered later and returns: a write, which submits its work to the
/// module's write executor (TRdmOutrasInf::Write), `done` being called from the
/// executor's thread once the work is committed or refused; or a read that waits for the
/// database (ReadLater), `done` being called from a call thread. `args` and `peer` stay as
/// they are until then. What it throws (EInvalidParams) is the call's outcome, and `done`
/// is then never called.
using TRpcWriteHandler = void (*)(TRdmOutrasInf& module, TRpcArgs& args, const std::string& peer, TRpcAnswerDone done);

/// Where a method's handler runs; a write's transaction runs on the write executor
/// (writeexecutor.h) wherever its handler was started.
enum class TRunsOn {
    /// On the thread serving the connection: work that answers at once, or submits its
    /// write at once.
    Connection,
    /// On a call thread (TCallPool), the connection's thread serving its other
    /// connections meanwhile: work that takes long (every company's record, a file).
    CallThread,
};

/// One method of the table: either Read (and perhaps ReadLater) or Write is set.
struct TRpcMethod {
    std::string_view Name;
    std::vector<TRpcArg> Args;
    TRunsOn Runs = TRunsOn::Connection;
    TRpcMethodHandler Read = nullptr;  ///< answers at once
    TRpcWriteHandler Write = nullptr;  ///< answers once its write is committed
    /// A read's handler in place of Read where the read waits for the database
    /// (TRdmOutrasInf::LoadsWait): the connection's thread serves its other connections
    /// meanwhile.
    TRpcWriteHandler ReadLater = nullptr;
    std::size_t Optional = 0;  ///< how many of the last Args a call may leave out
};

/// Checks the number of `params` against `method` and decodes them in order into the
/// empty `args`, each checked by its kind and its own check; throws EInvalidParams.
void DecodeArgs(const TRpcMethod& method, const boost::json::array& params, TRpcArgs& args);

/// The answer of a load or save method: {"ok":true,"data":...} (a load's packet as
/// Data) or the refusal {"ok":false,"message":...}.
TRpcAnswer MethodAnswer(TMethodReply&& reply);
