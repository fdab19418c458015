#include "server/outrasinfrpc.h"

#include "server/rdmoutrasinf.h"

#include <boost/json.hpp>

#include <cmath>

namespace json = boost::json;

namespace {

/// A whole number travels without exponent or fraction.
json::value NumberValue(double d)
{
    if (d == std::floor(d) && std::fabs(d) < 9.0e15)
        return static_cast<std::int64_t>(d);
    return d;
}

TRpcAnswer GetInformacoes(TRdmOutrasInf& module, TRpcArgs& args, const std::string&)
{
    auto load = module.LoadLines(args.Text(0), args.Date(1));
    if (!load)
        return MethodAnswer(TRdmOutrasInf::UnknownCompany());
    TRpcAnswer answer;
    answer.DataText = std::shared_ptr<const std::string>(load, &load->Text);
    return answer;
}

TRpcAnswer GetContasInf(TRdmOutrasInf& module, TRpcArgs& args, const std::string&)
{
    return MethodAnswer(module.getContasInf(args.Number(0)));
}

TRpcAnswer SetOutrasInf(TRdmOutrasInf& module, TRpcArgs& args, const std::string& peer)
{
    return MethodAnswer(module.setOutrasInf(args.Delta(0), peer));
}

TRpcAnswer SetContasInf(TRdmOutrasInf& module, TRpcArgs& args, const std::string& peer)
{
    return MethodAnswer(module.setContasInf(args.Delta(0), peer));
}

/// A queued save's completion, as the answer of its method.
TSaveDone SaveDone(TRpcAnswerDone done)
{
    return [done = std::move(done)](TMethodReply reply, std::exception_ptr error) {
        if (error)
            done({}, std::move(error));
        else
            done(MethodAnswer(std::move(reply)), nullptr);
    };
}

void QueueSetOutrasInf(TRdmOutrasInf& module, TRpcArgs& args, const std::string& peer, TRpcAnswerDone done)
{
    module.setOutrasInf(args.Delta(0), peer, SaveDone(std::move(done)));
}

void QueueSetContasInf(TRdmOutrasInf& module, TRpcArgs& args, const std::string& peer, TRpcAnswerDone done)
{
    module.setContasInf(args.Delta(0), peer, SaveDone(std::move(done)));
}

TRpcAnswer GetPrxOutrasInf(TRdmOutrasInf& module, TRpcArgs&, const std::string&)
{
    return {true, NumberValue(module.getPrxOutrasInf()), {}, {}};
}

TRpcAnswer GetPrxContasOutrasInf(TRdmOutrasInf& module, TRpcArgs&, const std::string&)
{
    return {true, NumberValue(module.getPrxContasOutrasInf()), {}, {}};
}

}  // namespace

const std::vector<TRpcMethod>& OutrasInfMethods()
{
    using K = TRpcArgKind;
    static const std::vector<TRpcMethod> methods = {
        {"getInformacoes", {{K::Text}, {K::Date, nullptr, true}}, &GetInformacoes},
        {"getContasInf", {{K::Number}}, &GetContasInf},
        {"setOutrasInf", {{K::Delta}}, &SetOutrasInf, 0, true, &QueueSetOutrasInf},
        {"setContasInf", {{K::Delta}}, &SetContasInf, 0, true, &QueueSetContasInf},
        // Each issued number is recorded durably before it is answered.
        {"getPrxOutrasInf", {}, &GetPrxOutrasInf, 0, true},
        {"getPrxContasOutrasInf", {}, &GetPrxContasOutrasInf, 0, true},
    };
    return methods;
}
