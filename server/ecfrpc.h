#pragma once
// The protocol methods of the tax record, in the same method table as the six of the
// screen; their replies have the load and save methods' form ({"ok":true,"data":...}
// or {"ok":false,"message":"..."}):
//
//   getRegistroY672(company, reference date[, escrituracao, forma-trib])
//       data {"record":"|Y672|...|","findings":[{"level":"ERRO","code":5,"message":"..."}],
//             "values":[{"code":7,"type":"C","value":1250.5,"accounts":[{"code":"111010001","value":1000.0}]}],
//             "unlinked":[{"code":"231010001","opening":-150000,"closing":-180000,"message":"NOTA: ..."}],
//             "profile":{"escrituracao":"L","formaTrib":5,"source":"stored","message":"perfil gravado ..."}};
//       the date travels by reference and comes back as 31 December of its year
//       ("byRef":{"1":...}), as with getInformacoes; escrituracao "L", "C" or ""
//       and forma-trib 0 to 9 (0: not given) are optional and override the
//       company's stored profile of the year (source "stored", "options", "both"
//       or "none"); "unlinked" lists the trial balance's accounts with a balance
//       that no line links (opening and closing debit positive)
//   setPerfilEcf(company, year, escrituracao, forma-trib)
//       stores the company's profile of the year ("" and 0 leave a part empty;
//       both empty delete it), with an audit row; data {"escrituracao":"L","formaTrib":5}
//       ; for a printed statement also "fields" (each field's number, official name,
//       the line code that fills it and that line's type), "accountNames" (code to
//       the chart's name) and "companyName"
//   importBalancete(company, year, file)
//       the trial balance file's bytes in base64; data {"accounts":N,"replaced":M},
//       with "synthetic" and "totals" (group and totals lines checked) and "notices"
//       ([{"line":4,"message":"..."}]) when there are any; a faulty file is refused
//       with one line per faulty line of the file (the first 50, then their count)
//   getRegistrosY672(year)
//       every company's record of the year, checked with its stored profile:
//       data {"companies":[{"company":"01","name":"...","errors":0,"warnings":1,
//       "record":"|Y672|...|"},{"company":"03","name":"...","message":"Não há linhas..."}]}
//   mergeEcf(company, year, file, force)
//       an ECF file's bytes in base64; the record checked with the file's 0010 and put
//       into its block Y: data {"file":"<base64>","cnpj":"...","replaced":false,"errors":0,
//       "record":"|Y672|...|"}; a record with an ERRO is refused unless force
//       ({"ok":false,"message":...,"errors":N}), as is a file of another year or one
//       that is no ECF or is signed
//   copyYear(company, from year, to year, replace)
//       data {"copied":[{"code":18,"from":20,"type":"N","accounts":0}],
//             "leftOut":[{"code":6,"message":"..."}],"replaced":0,"accounts":N}

#include "host/db/base64.h"
#include "server/rpcmethod.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The entries of the method table (rpcmethod.h) for the methods above. Bad arguments
/// throw EInvalidParams; storage failures EDbError.
const std::vector<TRpcMethod>& EcfMethods();
