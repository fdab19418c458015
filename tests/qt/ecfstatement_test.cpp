// The printed statement of the record Y672: its text (every field, the accounts that
// made a computed one through the account mask, the findings, ERRO marked) and the PDF
// it writes, read back with pdftotext.

#include "shell/ecfstatement.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTextDocument>

#include <cstdio>
#include <memory>

namespace {

TEcfStatement Example()
{
    TEcfStatement s;
    s.Company = "01";
    s.CompanyName = "Comercial Paulista de Alimentos Ltda";
    s.Year = 2015;
    s.AccountMask = "9.9.9.99.9999;0; ";
    TEcfRecordReply& r = s.Record;
    r.Ok = true;
    r.Record = "|Y672|150000,00|180000,00|70000,00||";
    r.Profile.Message = "forma de tributação 5, escrituração L (do cadastro da empresa)";
    r.Fields = {{2, "VL_CAPITAL_ANT", 2, "V"},
                {3, "VL_CAPITAL", 3, "V"},
                {4, "VL_ESTOQUE_ANT", 4, "C"},
                {5, "VL_ESTOQUES", 5, "N"}};
    r.Values = {{4, "C", 70000, {{"113010001", 70000, "Estoque de Mercadorias <Revenda>"}}}};
    r.Findings = {{"AVISO", 9, "VL_APLIC_FIN: conta 111030001 sem saldo"}, {"ERRO", 0, "registro vazio"}};
    return s;
}

std::string PdfText(const QString& path)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("pdftotext -layout '" + path.toStdString() + "' -").c_str(), "r"),
                                               pclose);
    std::string out;
    char buf[4096];
    while (pipe && fgets(buf, sizeof buf, pipe.get()))
        out += buf;
    return out;
}

TEST(EcfStatement, EveryFieldItsAccountsAndTheFindings)
{
    const QString html = EcfStatementHtml(Example());
    QTextDocument doc;
    doc.setHtml(html);
    // The cells one after another, each closed by a bar.
    std::string text = doc.toPlainText().toStdString();
    for (char& c : text)
        if (c == '\n')
            c = '|';
    for (const char* part :
         {"Demonstrativo do Registro Y672", "01 – Comercial Paulista de Alimentos Ltda", "2015",
          "forma de tributação 5, escrituração L", "02|VL_CAPITAL_ANT|2|Valor|150000,00|", "Saldo de Conta Contábil",
          "conta 1.1.3.01.0001 – Estoque de Mercadorias <Revenda>", "70.000,00", "(vazio)", "Ocorrências",
          "AVISO – linha 9: VL_APLIC_FIN: conta 111030001 sem saldo", "ERRO: registro vazio"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    // Texts are escaped, never markup.
    EXPECT_EQ(html.indexOf("<Revenda>"), -1);
    EXPECT_EQ(MaskedAccount("111010001", "9.9.9.99.9999;0; "), "1.1.1.01.0001");
    EXPECT_EQ(MaskedAccount("ABC", "9.9.9.99.9999;0; "), "ABC");
    EXPECT_EQ(MaskedAccount("111010001", ""), "111010001");
}

TEST(EcfStatement, AccountAmountsInTheBrazilianForm)
{
    struct TCase {
        double Value;
        const char* Shown;
    } cases[] = {
        {0, "0,00"},
        {0.05, "0,05"},
        {-1234.5, "-1.234,50"},
        {1234567.89, "1.234.567,89"},
        {9999999999999.99, "9.999.999.999.999,99"},
        {-123456789012345.0, "-123.456.789.012.345,00"},  // a balance past what a line holds
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shown);
        TEcfStatement s = Example();
        s.Record.Values[0].Accounts[0].Value = c.Value;
        const QString html = EcfStatementHtml(s);
        EXPECT_NE(html.indexOf(QString("<td align=\"right\">%1</td></tr>").arg(c.Shown)), -1) << html.toStdString();
    }
}

TEST(EcfStatement, ThePdfHoldsTheStatement)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("y672.pdf");
    QString error;
    ASSERT_TRUE(WriteEcfStatementPdf(Example(), path, &error)) << error.toStdString();
    const std::string text = PdfText(path);
    EXPECT_NE(text.find("Demonstrativo do Registro Y672"), std::string::npos) << text;
    EXPECT_NE(text.find("VL_ESTOQUE_ANT"), std::string::npos) << text;
    EXPECT_NE(text.find("1.1.3.01.0001"), std::string::npos) << text;
    if (const char* keep = std::getenv("GER17900_KEEP_STATEMENT"))
        QFile::copy(path, keep);
    EXPECT_FALSE(WriteEcfStatementPdf(Example(), dir.filePath("no/such/folder/y672.pdf"), &error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
