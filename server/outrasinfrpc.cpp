/*
 * Adapts the data module's loads, saves and number issuing to the RPC method table: each function
 * unpacks positional arguments, calls the module and turns its result into a TRpcAnswer. Reads
 * answer by return value, while deferred reads and writes answer through a completion that carries
 * either an answer or an exception. Refusals meant for the user travel as ordinary answers, so the
 * exception path is left for real failures.
 */
#include "server/outrasinfrpc.h"

#include "server/rdmoutrasinf.h"

#include <boost/json.hpp>

#include <cmath>

namespace json = boost::json;

namespace {

/// A whole number travels without exponent or fraction.
json::value NumberValue(double d)
{
    // 42.0 becomes the integer 42, while 2.5 stays a double. The bound keeps the cast within int64
    // and below 2^53, where doubles still hold whole numbers exactly; NaN and infinity fail the
    // test.
    if (d == std::floor(d) && std::fabs(d) < 9.0e15)
        return static_cast<std::int64_t>(d);
    return d;
}

TRpcAnswer GetInformacoes(TRdmOutrasInf& module, TRpcArgs& args, const std::string&)
{
    // LoadLines rewrites the date argument in place: 15 March 2023 becomes 31 December 2023, even
    // when the company is unknown.
    auto load = module.LoadLines(args.Text(0), args.Date(1));
    if (!load)
        return MethodAnswer(TRdmOutrasInf::UnknownCompany());
    TRpcAnswer answer;
    // Shares ownership of the whole load while pointing at its text, so the encoded packet is not
    // copied and outlives its removal from the module's kept loads.
    answer.DataText = std::shared_ptr<const std::string>(load, &load->Text);
    return answer;
}

void GetInformacoesLater(TRdmOutrasInf& module, TRpcArgs& args, const std::string&, TRpcAnswerDone done)
{
    module.LoadLinesLater(
        args.Text(0), args.Date(1),
        [done = std::move(done)](std::shared_ptr<const TLoadedLines> load, std::exception_ptr error) {
            if (error) {
                done({}, std::move(error));
            } else if (!load) {
                done(MethodAnswer(TRdmOutrasInf::UnknownCompany()), nullptr);
            } else {
                // Taken before the move below, which leaves `load` null.
                const std::string* text = &load->Text;
                done({true, {}, {}, std::shared_ptr<const std::string>(std::move(load), text)}, nullptr);
            }
        });
}

TRpcAnswer GetContasInf(TRdmOutrasInf& module, TRpcArgs& args, const std::string&)
{
    return MethodAnswer(module.getContasInf(args.Number(0)));
}

/// A save's completion, as the answer of its method.
TSaveDone SaveDone(TRpcAnswerDone done)
{
    return [done = std::move(done)](TMethodReply reply, std::exception_ptr error) {
        if (error)
            done({}, std::move(error));
        else
            done(MethodAnswer(std::move(reply)), nullptr);
    };
}

void SetOutrasInf(TRdmOutrasInf& module, TRpcArgs& args, const std::string& peer, TRpcAnswerDone done)
{
    // The module keeps references to the delta and `peer` for its queued work, so both must stay
    // alive until the completion has run.
    module.setOutrasInf(args.Delta(0), peer, SaveDone(std::move(done)));
}

void SetContasInf(TRdmOutrasInf& module, TRpcArgs& args, const std::string& peer, TRpcAnswerDone done)
{
    module.setContasInf(args.Delta(0), peer, SaveDone(std::move(done)));
}

/// An issued number's completion: the bare number.
TDoneWith<double> NumberDone(TRpcAnswerDone done)
{
    return [done = std::move(done)](double nr, std::exception_ptr error) {
        if (error)
            done({}, std::move(error));
        else
            done({true, NumberValue(nr), {}, {}}, nullptr);
    };
}

void GetPrxOutrasInf(TRdmOutrasInf& module, TRpcArgs&, const std::string&, TRpcAnswerDone done)
{
    module.getPrxOutrasInf(NumberDone(std::move(done)));
}

void GetPrxContasOutrasInf(TRdmOutrasInf& module, TRpcArgs&, const std::string&, TRpcAnswerDone done)
{
    module.getPrxContasOutrasInf(NumberDone(std::move(done)));
}

}  // namespace

const std::vector<TRpcMethod>& OutrasInfMethods()
{
    using K = TRpcArgKind;
    // getInformacoes has two entry points, so a change to one must be matched in the other.
    static const std::vector<TRpcMethod> methods = {
        {.Name = "getInformacoes",
         .Args = {{K::Text}, {K::Date, nullptr, true}},
         .Read = &GetInformacoes,
         .ReadLater = &GetInformacoesLater},
        {.Name = "getContasInf", .Args = {{K::Number}}, .Read = &GetContasInf},
        {.Name = "setOutrasInf", .Args = {{K::Delta}}, .Write = &SetOutrasInf},
        {.Name = "setContasInf", .Args = {{K::Delta}}, .Write = &SetContasInf},
        // Each issued number is recorded durably before it is answered.
        {.Name = "getPrxOutrasInf", .Args = {}, .Write = &GetPrxOutrasInf},
        {.Name = "getPrxContasOutrasInf", .Args = {}, .Write = &GetPrxContasOutrasInf},
    };
    return methods;
}
