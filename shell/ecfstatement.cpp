#include "shell/ecfstatement.h"

#include "host/db/amount.h"
#include "host/vcl/mask.h"

#include "ger17900_version.h"

#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>

#include <cmath>
#include <cstdio>
#include <map>

namespace {

QString Html(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

/// An amount as Brazilians write it: 1.234.567,89. The server sends whole cents; an
/// account's balance may pass what a line holds, and then shows as the reply wrote it.
QString BrAmount(double value)
{
    const std::optional<std::int64_t> cents = AmountCents(value);
    std::string digits = cents ? std::to_string(*cents < 0 ? -*cents : *cents)
                               : QString::number(std::fabs(value), 'f', 2).remove('.').toStdString();
    if (digits.size() < 3)
        digits.insert(0, 3 - digits.size(), '0');
    const std::size_t whole = digits.size() - 2;
    QString out = value < 0 && digits.find_first_not_of('0') != std::string::npos ? "-" : "";
    for (std::size_t i = 0; i < whole; ++i) {
        if (i > 0 && (whole - i) % 3 == 0)
            out += '.';
        out += digits[i];
    }
    return out + ',' + QString::fromStdString(digits.substr(whole));
}

QString TypeName(const std::string& type)
{
    static const std::map<std::string, QString> kNames = {
        {"N", "Não utilizado"}, {"C", "Saldo de Conta Contábil"},
        {"V", "Valor"},         {"A", "Lançamentos Contábeis"},
        {"L", "Livro Caixa"},   {"O", "Competência"},
    };
    const auto it = kNames.find(type);
    return it == kNames.end() ? Html(type) : it->second;
}

/// The record's field texts after its code: "|Y672|a|b|" gives {"a", "b"}.
std::vector<std::string> RecordFields(const std::string& record)
{
    std::vector<std::string> out;
    std::size_t at = record.find('|', 1);
    while (at != std::string::npos) {
        const std::size_t next = record.find('|', at + 1);
        if (next == std::string::npos)
            break;
        out.push_back(record.substr(at + 1, next - at - 1));
        at = next;
    }
    return out;
}

}  // namespace

std::string MaskedAccount(const std::string& code, const std::string& mask)
{
    try {
        const TEditMask parsed(mask);
        if (parsed.IsEmpty())
            return code;
        std::string shown = parsed.EditText(parsed.Place(code));
        while (!shown.empty() && (shown.back() == ' ' || shown.back() == '_'))
            shown.pop_back();
        return shown;
    } catch (const std::exception&) {
        return code;
    }
}

QString EcfStatementHtml(const TEcfStatement& s)
{
    const TEcfRecordReply& r = s.Record;
    QString html;
    html += "<html><body style=\"font-family: 'DejaVu Sans'; font-size: 9pt;\">";
    html += "<h2 style=\"margin-bottom: 2pt;\">Demonstrativo do Registro Y672</h2>";
    html += "<p style=\"margin-top: 0;\">Outras Informações (Lucro Presumido ou Arbitrado)</p>";
    html += "<table cellspacing=\"0\" cellpadding=\"2\">";
    html += "<tr><td><b>Empresa</b></td><td>" + Html(s.Company) +
            (s.CompanyName.empty() ? QString() : " – " + Html(s.CompanyName)) + "</td></tr>";
    html += "<tr><td><b>Ano-calendário</b></td><td>" + QString::number(s.Year) + "</td></tr>";
    if (!r.Profile.Message.empty())
        html += "<tr><td><b>Perfil</b></td><td>" + Html(r.Profile.Message) + "</td></tr>";
    html += "</table>";

    // The record as it goes into the return; a break may come after any bar.
    QString record = Html(r.Record);
    record.replace("|", "|&#8203;");
    html += "<p><b>Registro</b><br><span style=\"font-family: 'DejaVu Sans Mono'; font-size: 8pt;\">" + record +
            "</span></p>";

    // Each field, and under a computed one the accounts that made it.
    std::map<int, const TEcfLineValue*> computed;
    for (const TEcfLineValue& v : r.Values)
        computed[v.Code] = &v;
    const std::vector<std::string> texts = RecordFields(r.Record);
    html += "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"3\" border=\"1\" "
            "style=\"border-collapse: collapse; border-color: #999;\">";
    html += "<tr style=\"background-color: #e8e8e8;\"><th align=\"left\">Campo</th><th align=\"left\">Nome</th>"
            "<th align=\"left\">Linha</th><th align=\"left\">Tipo</th><th align=\"right\">Valor</th></tr>";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const TEcfField* field = i < r.Fields.size() ? &r.Fields[i] : nullptr;
        const std::string value = texts[i].empty() ? "(vazio)" : texts[i];
        html += "<tr><td>" + QString("%1").arg(i + 2, 2, 10, QChar('0')) + "</td><td>" +
                (field ? Html(field->Name) : QString()) + "</td><td>" +
                (field && field->Code ? QString::number(field->Code) : QString()) + "</td><td>" +
                (field ? TypeName(field->Type) : QString()) + "</td><td align=\"right\">" + Html(value) + "</td></tr>";
        const auto it = field ? computed.find(field->Code) : computed.end();
        if (it == computed.end())
            continue;
        for (const TEcfAccountValue& a : it->second->Accounts)
            html += "<tr><td></td><td colspan=\"3\" style=\"color: #333;\">&nbsp;&nbsp;conta " +
                    Html(MaskedAccount(a.Code, s.AccountMask)) + (a.Name.empty() ? QString() : " – " + Html(a.Name)) +
                    "</td><td align=\"right\">" + BrAmount(a.Value) + "</td></tr>";
    }
    html += "</table>";

    html += "<h3>Ocorrências</h3>";
    if (r.Findings.empty())
        html += "<p>Nenhuma.</p>";
    for (const TEcfFinding& f : r.Findings) {
        const bool error = f.Level == "ERRO";
        html += "<p style=\"margin: 1pt 0;\">" +
                QString(error ? "<span style=\"color: #b00000; font-weight: bold;\">ERRO</span>" : "AVISO") +
                (f.Code ? " – linha " + QString::number(f.Code) : QString()) + ": " + Html(f.Message) + "</p>";
    }
    html += "<p style=\"color: #666; font-size: 7pt; margin-top: 12pt;\">Emitido em " +
            QDateTime::currentDateTime().toString("dd/MM/yyyy HH:mm") + " por ger17900-host " GER_VERSION ".</p>";
    html += "</body></html>";
    return html;
}

void LayOutEcfStatement(const TEcfStatement& statement, QTextDocument& document, QPagedPaintDevice& device)
{
    // Fonts are measured on the device, so that 9 pt is 9 pt on paper.
    document.documentLayout()->setPaintDevice(&device);
    document.setHtml(EcfStatementHtml(statement));
    const QRectF page = device.pageLayout().paintRectPixels(device.logicalDpiX());
    document.setPageSize(page.size());
}

bool WriteEcfStatementPdf(const TEcfStatement& statement, const QString& path, QString* error)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    writer.setResolution(300);
    writer.setTitle("Demonstrativo do Registro Y672");
    writer.setCreator("ger17900-host");
    QTextDocument document;
    LayOutEcfStatement(statement, document, writer);
    QPainter painter;
    if (!painter.begin(&writer)) {
        if (error)
            *error = "não foi possível escrever " + path;
        return false;
    }
    const QSizeF page = document.pageSize();
    const int pages = document.pageCount();
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            writer.newPage();
        painter.save();
        painter.translate(0, -page.height() * i);
        document.drawContents(&painter, QRectF(0, page.height() * i, page.width(), page.height()));
        painter.restore();
    }
    return painter.end();
}
