// The ECF file: what a file says of itself, and the record Y672 put into block Y with
// every count of the file made anew, on small synthetic files built from the public
// layout (no real company's data).

#include "server/dbconnection.h"
#include "server/ecffile.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_db.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

std::string CodeOf(const std::string& record) { return record.substr(1, 4); }

/// A whole ECF file from its records of blocks 0 to Y: the block closings and block 9
/// counted here, line by line, as the tax program counts them.
std::string EcfFile(const std::vector<std::string>& records, const std::string& eol = "\r\n")
{
    std::vector<std::string> lines = records;
    // Each block's closing counts its lines, from its x001 on.
    std::map<char, std::size_t> opened;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string code = CodeOf(lines[i]);
        if (code.substr(1) == "001")
            opened[code[0]] = i;
        if (code.substr(1) == "990")
            lines[i] = "|" + code + "|" + std::to_string(i - opened[code[0]] + 1) + "|";
    }
    std::vector<std::string> order;
    std::map<std::string, int> count;
    for (const auto& l : lines)
        if (count[CodeOf(l)]++ == 0)
            order.push_back(CodeOf(l));
    for (const char* code : {"9001", "9900", "9990", "9999"})
        order.emplace_back(code);
    std::vector<std::string> nine{"|9001|0|"};
    for (const auto& code : order) {
        const std::size_t n = code == "9900" ? order.size() : code[0] == '9' ? 1 : count[code];
        nine.push_back("|9900|" + code + "|" + std::to_string(n) + "|");
    }
    nine.push_back("|9990|" + std::to_string(nine.size() + 2) + "|");
    nine.push_back("|9999|" + std::to_string(lines.size() + nine.size() + 1) + "|");
    std::string out;
    for (const auto& l : lines)
        out += l + eol;
    for (const auto& l : nine)
        out += l + eol;
    return out;
}

const std::string k0000 =
    "|0000|LECF|0010|11222333000181|COMERCIO DE AVEIA S\xC3O JO\xC3O LTDA|0|0|||01012023|31122023|N||0||";
const std::string k0010 = "|0010||N|5|T||PPPP||L|||||";
const std::string kY672 = "|Y672|150000,00|180000,00||||||||||||||1250000,00|1|";

std::vector<std::string> Records(std::vector<std::string> blockY)
{
    std::vector<std::string> r{k0000, "|0001|0|", k0010, "|0990|0|"};
    r.insert(r.end(), blockY.begin(), blockY.end());
    return r;
}

TEST(EcfFile, WhatAFileSaysOfItself)
{
    const TEcfFileInfo info = ReadEcfFile(EcfFile(Records({"|Y001|1|", "|Y990|0|"})));
    EXPECT_EQ(info.Cnpj, "11222333000181");
    EXPECT_EQ(info.Year, 2023);
    EXPECT_EQ(info.LayoutCode, "0010");
    EXPECT_EQ(info.FormaTrib, '5');
    EXPECT_EQ(info.TipEscPre, 'L');
    // The layouts of the first years carry HASH_ECF_ANTERIOR and OPT_PAES before FORMA_TRIB.
    auto older = Records({"|Y001|1|", "|Y990|0|"});
    older[0] = "|0000|LECF|0001|11222333000181|X|0|0|||01012014|31122014|N||0||";
    older[2] = "|0010||N|N|7|T||PPPP||C||||N|N|";
    const TEcfFileInfo first = ReadEcfFile(EcfFile(older));
    EXPECT_EQ(first.Year, 2014);
    EXPECT_EQ(first.FormaTrib, '7');
    EXPECT_EQ(first.TipEscPre, 'C');
}

TEST(EcfFile, TheRecordGoesToItsPlaceAndEveryCountIsMadeAnew)
{
    const struct {
        const char* Case;
        std::vector<std::string> Before, After;
        bool Replaced;
    } cases[] = {
        {"between the records before and after it",
         {"|Y001|0|", "|Y540|1|100,00|", "|Y671|0,00|", "|Y680|01|", "|Y990|0|"},
         {"|Y001|0|", "|Y540|1|100,00|", "|Y671|0,00|", kY672, "|Y680|01|", "|Y990|0|"},
         false},
        {"last of the block",
         {"|Y001|0|", "|Y540|1|100,00|", "|Y990|0|"},
         {"|Y001|0|", "|Y540|1|100,00|", kY672, "|Y990|0|"},
         false},
        {"in place of the one there",
         {"|Y001|0|", "|Y540|1|100,00|", "|Y672|1,00||||||||||||||||1|", "|Y800|x|", "|Y990|0|"},
         {"|Y001|0|", "|Y540|1|100,00|", kY672, "|Y800|x|", "|Y990|0|"},
         true},
        {"into a block without data", {"|Y001|1|", "|Y990|0|"}, {"|Y001|0|", kY672, "|Y990|0|"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const TEcfMerged merged = MergeY672(EcfFile(Records(c.Before)), kY672);
        EXPECT_EQ(merged.Text, EcfFile(Records(c.After)));
        EXPECT_EQ(merged.Replaced, c.Replaced);
        // Merging again changes nothing more.
        EXPECT_EQ(MergeY672(merged.Text, kY672).Text, merged.Text);
    }
    // Line ends and Latin-1 bytes stay as they were.
    const auto lf = MergeY672(EcfFile(Records({"|Y001|1|", "|Y990|0|"}), "\n"), kY672).Text;
    EXPECT_EQ(lf, EcfFile(Records({"|Y001|0|", kY672, "|Y990|0|"}), "\n"));
    EXPECT_NE(lf.find("S\xC3O JO\xC3O"), std::string::npos);
}

TEST(EcfFile, FilesThatAreNoEcfOrMustNotChangeAreRefused)
{
    const std::string good = EcfFile(Records({"|Y001|1|", "|Y990|0|"}));
    const struct {
        const char* Case;
        std::string File;
        const char* Message;
    } cases[] = {
        {"empty", "", "não é uma ECF"},
        {"another SPED file", "|0000|LECD|01012023|31122023|X|\r\n|9999|2|\r\n", "não é uma ECF"},
        {"signed", good + "SBRCAAEPDR\x01\x02 signature bytes", "assinado"},
        {"cut short", good.substr(0, good.rfind("|9999|")), "falta o registro 9999"},
        {"a line that is no record",
         good.substr(0, good.find('\n') + 1) + "not a record\r\n" + good.substr(good.find('\n') + 1),
         "não é um registro"},
        {"no block Y", EcfFile({k0000, "|0001|0|", k0010, "|0990|0|"}), "não tem o bloco Y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        try {
            MergeY672(c.File, kY672);
            ADD_FAILURE() << "merged";
        } catch (const EEcfFile& e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
    }
    auto noYear = Records({"|Y001|1|", "|Y990|0|"});
    noYear[0] = "|0000|LECF|0010|11222333000181|X|0|0|||01012023|2023|N||0||";
    EXPECT_THROW(ReadEcfFile(EcfFile(noYear)), EEcfFile);
}

/// The first column of each row, as text, of a SQLite file.
std::vector<std::string> QueryRows(const std::string& file, const std::string& sql)
{
    std::vector<std::string> out;
    for (const DbRow& r : OpenDbPool("sqlite:" + file)->Acquire()->Query(sql, {}))
        out.push_back(DbAsText(r[0]));
    return out;
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

/// Makes demo's file a demo database; answers the database's --db argument. With
/// `balance2015`, company 01's trial balance of 2015 (the README's example) is imported.
std::string DemoIn(const TTempDb& demo, bool balance2015)
{
    std::string out;
    EXPECT_EQ(TServerProcess::RunTool({"init-demo", demo.File()}, &out), 0) << out;
    if (balance2015) {
        EXPECT_EQ(TServerProcess::RunTool({"import-balancete", "--db", demo.Uri(), "--company", "01", "--year", "2015",
                                           GER_DOCS_DIR "/balancete-01-2015.csv"},
                                          &out),
                  0)
            << out;
    }
    return demo.Uri();
}

TEST(EcfFile, TheCommandMergesTheCompanysRecordIntoAFileAndNeverChangesIt)
{
    const TTempDb demo("demo.db");
    const std::string& dir = demo.Dir();
    const std::string db = DemoIn(demo, true);
    std::string out, err;
    // The company's ECF of 2015 as its bookkeeping system wrote it: presumed profit (5),
    // Livro Caixa.
    auto records = Records({"|Y001|0|", "|Y540|1|100,00|", "|Y800|x|", "|Y990|0|"});
    records[0] = "|0000|LECF|0002|11222333000181|X|0|0|||01012015|31122015|N||0||";
    records[2] = "|0010||N|N|5|T||PPPP||L||||N|N|";
    const std::string ecf = EcfFile(records);
    std::ofstream(dir + "/ECF-2015.txt", std::ios::binary) << ecf;

    ASSERT_EQ(TServerProcess::RunTool({"export-y672", "--db", db, "--company", "01", "--year", "2015"}, &out, &err), 0)
        << err;
    const std::string record = out.substr(0, out.find('\n'));
    ASSERT_EQ(TServerProcess::RunTool(
                  {"ecf-merge", "--db", db, "--company", "01", "--year", "2015", "--file", dir + "/ECF-2015.txt"}, &out,
                  &err),
              0)
        << out << err;
    EXPECT_NE(out.find("perfil do registro 0010: forma de tributação 5, escrituração L"), std::string::npos) << out;
    EXPECT_NE(out.find("inserido no bloco Y em " + dir + "/ECF-2015-Y672.txt"), std::string::npos) << out;
    records.insert(records.begin() + 6, record);
    EXPECT_EQ(Read(dir + "/ECF-2015-Y672.txt"), EcfFile(records));
    EXPECT_EQ(Read(dir + "/ECF-2015.txt"), ecf) << "the file given is never changed";

    // Another year's file, a file that is no ECF, the file itself as the output: refused.
    const struct {
        std::vector<std::string> Args;
        const char* Message;
    } refusals[] = {
        {{"--year", "2016", "--file", dir + "/ECF-2015.txt"}, "is the ECF of 2015, not of 2016"},
        {{"--year", "2015", "--file", GER_DOCS_DIR "/balancete-01-2015.csv"}, "não é uma ECF"},
        {{"--year", "2015", "--file", dir + "/ECF-2015.txt", "--output", dir + "/ECF-2015.txt"}, "never changed"},
    };
    for (const auto& r : refusals) {
        std::vector<std::string> args{"ecf-merge", "--db", db, "--company", "01"};
        args.insert(args.end(), r.Args.begin(), r.Args.end());
        EXPECT_EQ(TServerProcess::RunTool(args, &out, &err), 2) << r.Message;
        EXPECT_NE(err.find(r.Message), std::string::npos) << err;
    }
    EXPECT_EQ(Read(dir + "/ECF-2015.txt"), ecf);

    // A record with an ERRO (company 02, 2019: lines of type C and no trial balance) is not
    // merged, unless forced.
    auto of2019 = Records({"|Y001|1|", "|Y990|0|"});
    const std::vector<std::string> merge02{
        "ecf-merge", "--db", db, "--company", "02", "--year", "2019", "--file", dir + "/ECF-02-2019.txt"};
    of2019[0] = "|0000|LECF|0006|11222333000181|X|0|0|||01012019|31122019|N||0||";
    std::ofstream(dir + "/ECF-02-2019.txt", std::ios::binary) << EcfFile(of2019);
    EXPECT_EQ(TServerProcess::RunTool(merge02, &out, &err), 3) << out << err;
    EXPECT_NE(err.find("ERRO: "), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/ECF-02-2019-Y672.txt"));
    auto forced = merge02;
    forced.push_back("--force");
    EXPECT_EQ(TServerProcess::RunTool(forced, &out, &err), 3) << out << err;
    EXPECT_TRUE(std::filesystem::exists(dir + "/ECF-02-2019-Y672.txt"));
}

TEST(EcfFile, EveryCompanyOfAYearAtOnce)
{
    const TTempDb demo("demo.db");
    const std::string& dir = demo.Dir();
    const std::string db = DemoIn(demo, false);
    std::filesystem::create_directories(dir + "/ecf");
    std::string out, err;
    // Three companies in 2018: 01 with its lines, 02 with the types of its 2019, 03 with none.
    ASSERT_EQ(
        TServerProcess::RunTool({"copy-year", "--db", db, "--company", "02", "--from", "2019", "--to", "2018"}, &out),
        0)
        << out;
    EXPECT_EQ(TServerProcess::RunTool({"export-y672", "--db", db, "--all", "--year", "2018", "--out", dir + "/out"},
                                      &out, &err),
              3)
        << out << err;
    const auto lines = [](const std::string& text) {
        std::vector<std::string> v;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);)
            v.push_back(l);
        return v;
    };
    const auto summary = lines(out);
    ASSERT_EQ(summary.size(), 6u) << out;
    EXPECT_TRUE(summary[0].starts_with("01  Comercial Paulista de Alimentos Ltda  1 erro, ")) << summary[0];
    EXPECT_TRUE(summary[0].ends_with(dir + "/out/Y672-01-2018.txt")) << summary[0];
    EXPECT_TRUE(summary[1].starts_with("02  ")) << summary[1];
    EXPECT_TRUE(summary[1].ends_with(dir + "/out/Y672-02-2018.txt")) << summary[1];
    EXPECT_EQ(summary[2],
              "03  Transportadora Gaúcha Ltda  sem registro: Não há linhas gravadas da empresa 03 para 2018.");
    EXPECT_EQ(summary[5], "2 de 5 empresas gravadas em " + dir + "/out");
    ASSERT_EQ(TServerProcess::RunTool({"export-y672", "--db", db, "--company", "01", "--year", "2018"}, &out, &err), 3);
    EXPECT_EQ(Read(dir + "/out/Y672-01-2018.txt"), out.substr(0, out.find('\n')) + "\r\n");

    // Into each company's ECF file of a folder.
    ASSERT_EQ(TServerProcess::RunTool({"import-balancete", "--db", db, "--company", "01", "--year", "2015",
                                       GER_DOCS_DIR "/balancete-01-2015.csv"},
                                      &out),
              0);
    auto records = Records({"|Y001|1|", "|Y990|0|"});
    records[0] = "|0000|LECF|0002|11222333000181|X|0|0|||01012015|31122015|N||0||";
    std::ofstream(dir + "/ecf/01-ECF-2015.txt", std::ios::binary) << EcfFile(records);
    EXPECT_EQ(TServerProcess::RunTool({"export-y672", "--db", db, "--all", "--year", "2015", "--out", dir + "/merged",
                                       "--merge-dir", dir + "/ecf"},
                                      &out, &err),
              0)
        << out << err;
    EXPECT_TRUE(lines(out)[0].ends_with(dir + "/merged/01-ECF-2015-Y672.txt")) << out;
    EXPECT_NE(Read(dir + "/merged/01-ECF-2015-Y672.txt").find("|9900|Y672|1|"), std::string::npos);
    EXPECT_NE(lines(out)[0].find("CNPJ 11222333000181  "), std::string::npos) << out;
    // The file's own 0010 checks the record, as ecf-merge does: full bookkeeping (C)
    // under presumed profit makes fields 02 to 13 errors, so nothing is merged.
    records[2] = "|0010||N|N|5|T||PPPP||C||||N|N|";
    std::ofstream(dir + "/ecf/01-ECF-2015.txt", std::ios::binary) << EcfFile(records);
    std::filesystem::remove_all(dir + "/merged");
    EXPECT_EQ(TServerProcess::RunTool({"export-y672", "--db", db, "--all", "--year", "2015", "--out", dir + "/merged",
                                       "--merge-dir", dir + "/ecf"},
                                      &out, &err),
              3)
        << out << err;
    EXPECT_NE(lines(out)[0].find("não inserido: o registro tem erros"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir + "/merged/01-ECF-2015-Y672.txt"));
}

TEST(EcfFile, ADeliveredRecordBecomesTheYearsLines)
{
    const TTempDb demo("demo.db");
    const std::string& dir = demo.Dir();
    const std::string db = DemoIn(demo, true);
    std::string out, err;
    auto exported = [&](const std::string& company, const std::string& year) {
        TServerProcess::RunTool({"export-y672", "--db", db, "--company", company, "--year", year}, &out, &err);
        return out.substr(0, out.find('\n'));
    };
    // Each year's record, delivered in a file of company 03, read back as 03's lines:
    // the record of 03 is then the one delivered (2015: the regime a Livro Caixa line).
    for (const auto& [company, year, header] :
         {std::tuple{"01", "2015", "|0000|LECF|0002|11222333000181|X|0|0|||01012015|31122015|N||0||"},
          std::tuple{"02", "2019", "|0000|LECF|0006|11222333000181|X|0|0|||01012019|31122019|N||0||"}}) {
        SCOPED_TRACE(year);
        const std::string record = exported(company, year);
        ASSERT_TRUE(record.starts_with("|Y672|")) << out << err;
        auto records = Records({"|Y001|0|", record, "|Y990|0|"});
        records[0] = header;
        const std::string file = dir + "/03-" + year + ".txt";
        std::ofstream(file, std::ios::binary) << EcfFile(records);
        ASSERT_EQ(TServerProcess::RunTool({"import-ecf", "--db", db, "--company", "03", "--file", file}, &out, &err), 0)
            << out << err;
        EXPECT_NE(out.find("perfil do 0010 gravado: escrituração L, forma de tributação 5"), std::string::npos) << out;
        EXPECT_EQ(exported("03", year), record);
        // A year that holds lines is replaced only when asked.
        EXPECT_EQ(TServerProcess::RunTool({"import-ecf", "--db", db, "--company", "03", "--file", file}, &out, &err),
                  2);
        EXPECT_NE(err.find("já tem"), std::string::npos) << err;
        EXPECT_EQ(TServerProcess::RunTool({"import-ecf", "--db", db, "--company", "03", "--file", file, "--replace"},
                                          &out, &err),
                  0)
            << err;
    }
    const std::string types = [&] {
        std::string t;
        for (const auto& row :
             QueryRows(dir + "/demo.db", "SELECT CDREGY672 || IDTIPO FROM Y672EMPR WHERE CDEMPRESA = '03' AND "
                                         "DTREFERENCIA = '2015-12-31' AND CDREGY672 IN (8, 20, 21) ORDER BY CDREGY672"))
            t += row + " ";
        return t;
    }();
    EXPECT_EQ(types, "8N 20L 21V ");

    // What does not fit the year's layout is refused by its field, and nothing is stored.
    const struct {
        const char* Record;
        const char* Message;
    } refusals[] = {
        {"|Y672|1,00|", "O registro Y672 do arquivo tem 1 campos; o de 2016 tem 19."},
        {"|Y672|1.000,00|||||||||||||||||||", "campo 2 (VL_CAPITAL_ANT): valor \"1.000,00\" inválido"},
        {"|Y672|||||||||||||||||||9|", "campo 20 (IND_AVAL_ESTOQ): valor \"9\" fora da lista de 2016"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.Record);
        auto records = Records({"|Y001|0|", r.Record, "|Y990|0|"});
        records[0] = "|0000|LECF|0003|11222333000181|X|0|0|||01012016|31122016|N||0||";
        std::ofstream(dir + "/03-2016.txt", std::ios::binary) << EcfFile(records);
        EXPECT_EQ(TServerProcess::RunTool({"import-ecf", "--db", db, "--company", "03", "--file", dir + "/03-2016.txt"},
                                          &out, &err),
                  2);
        EXPECT_NE(err.find(r.Message), std::string::npos) << err;
    }
    EXPECT_EQ(TServerProcess::RunTool({"import-ecf", "--db", db, "--company", "07", "--file", dir + "/03-2015.txt"},
                                      &out, &err),
              2);
    EXPECT_NE(err.find("Empresa 07 não cadastrada."), std::string::npos) << err;
    EXPECT_EQ(QueryRows(dir + "/demo.db", "SELECT COUNT(*) FROM Y672EMPR WHERE DTREFERENCIA = '2016-12-31'"),
              std::vector<std::string>{"0"});
}

TEST(EcfFile, ADeliveredRecordKeptForTheNextYearsChecks)
{
    const TTempDb demo("demo.db");
    const std::string& dir = demo.Dir();
    const std::string db = DemoIn(demo, false);
    std::string out, err;
    // Company 02 delivered for 2018 a capital of 480.000,00; its 2019 opening says 500.000,00.
    const std::string fields(16, '|');
    auto records = Records({"|Y001|0|", "|Y672||480000,00" + fields, "|Y990|0|"});
    records[0] = "|0000|LECF|0005|11222333000181|X|0|0|||01012018|31122018|N||0||";
    const std::string file = dir + "/02-2018.txt";
    std::ofstream(file, std::ios::binary) << EcfFile(records);
    const std::string lines = QueryRows(dir + "/demo.db", "SELECT COUNT(*) FROM Y672EMPR").at(0);
    ASSERT_EQ(TServerProcess::RunTool({"import-ecf", "--db", db, "--company", "02", "--file", file, "--reference-only"},
                                      &out, &err),
              0)
        << out << err;
    EXPECT_NE(out.find("guardado como o entregue pela empresa 02; as linhas não foram alteradas"), std::string::npos)
        << out;
    EXPECT_EQ(QueryRows(dir + "/demo.db", "SELECT COUNT(*) FROM Y672EMPR").at(0), lines);
    TServerProcess::RunTool({"export-y672", "--db", db, "--company", "02", "--year", "2019"}, &out, &err);
    EXPECT_NE(err.find("500.000,00 difere do fechamento de 2018 (VL_CAPITAL = 480.000,00, da ECF entregue de 2018)"),
              std::string::npos)
        << err;
    // Kept again: in place of the first; a record that does not fit its year is refused.
    ASSERT_EQ(TServerProcess::RunTool({"import-ecf", "--db", db, "--company", "02", "--file", file, "--reference-only"},
                                      &out, &err),
              0);
    EXPECT_NE(out.find("(no lugar do guardado antes)"), std::string::npos) << out;
    records[1 + 4] = "|Y672|1,00|";
    std::ofstream(file, std::ios::binary) << EcfFile(records);
    EXPECT_EQ(TServerProcess::RunTool({"import-ecf", "--db", db, "--company", "02", "--file", file, "--reference-only"},
                                      &out, &err),
              2);
    EXPECT_NE(err.find("tem 1 campos; o de 2018 tem 17"), std::string::npos) << err;
    EXPECT_EQ(QueryRows(dir + "/demo.db", "SELECT DSREGISTRO FROM Y672ENTREGUE").at(0), "|Y672||480000,00" + fields);
}

}  // namespace
