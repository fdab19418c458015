// What the screen tells the desktop's status bar: the company and year of the
// lines shown, and whether the last change reached the server.
#include "tests/screen/screen_behaviour.h"

#include <ctime>

namespace {

TEST_F(ScreenBehaviour, TheStatusSaysWhatIsLoadedAndWhetherTheLastChangeIsStored)
{
    EXPECT_EQ(screen->StatusText(), "Informe a empresa e a referência; as linhas vêm ao sair do cabeçalho");
    std::tm at{};
    at.tm_year = 2026 - 1900;
    at.tm_mon = 11;
    at.tm_mday = 18;
    at.tm_hour = 14;
    at.tm_min = 32;
    at.tm_sec = 5;
    at.tm_isdst = -1;
    const auto savedAt = std::chrono::system_clock::from_time_t(std::mktime(&at));
    screen->SetClock([savedAt] { return savedAt; });

    AcceptHeader("01", "2015");
    const std::string loaded = "Empresa 01 \u2013 Comercial Paulista de Alimentos Ltda \u00b7 Referência 2015";
    EXPECT_EQ(screen->StatusText(), loaded);

    auto setValue = [&](double code, double value) {
        Do([&] {
            ASSERT_TRUE(screen->cdsOutrasInf->Locate("CDREGY672", code));
            screen->cdsOutrasInf->Edit();
            screen->cdsOutrasInfVRREGY672EMPR->SetAsFloat(value);
            screen->cdsOutrasInf->Post();
        });
    };
    proxy.Drop("setOutrasInf");
    setValue(2, 1);
    EXPECT_EQ(screen->StatusText(), loaded + " \u00b7 1 alteração pendente, enviada com a próxima gravação");
    setValue(3, 2);
    EXPECT_EQ(screen->StatusText(), loaded + " \u00b7 Gravado às 14:32:05");

    // Back in the company code the lines are gone until the header is left again.
    Do([&] { screen->ClickControl(*screen->medCdEmpresa); });
    EXPECT_EQ(screen->StatusText(),
              "Informe a empresa e a referência; as linhas vêm ao sair do cabeçalho \u00b7 Gravado às 14:32:05");
    EXPECT_EQ(Dialogs(), "Error(O servidor de aplicação não respondeu à gravação das linhas. A alteração continua "
                         "pendente e será enviada na próxima gravação.);");
}

TEST_F(ScreenBehaviour, TheStatusNamesTheStoredLinesThatTheAdjustmentRemovedAndASaveOnlyWhenOneStoredSomething)
{
    // 2022: only line 18, already of the later layout; 2021: lines 18 to 20 stored.
    Sql("INSERT INTO Y672EMPR VALUES (951, 1, 18, 'Método de Avaliação do Estoque Final', '01', '2022-12-31', 'V', 2)");
    Sql("INSERT INTO Y672EMPR VALUES (952, 2, 18, 'Valor Total da Folha', '01', '2021-12-31', 'V', 3)");
    Sql("INSERT INTO Y672EMPR VALUES (953, 3, 19, 'Alíquota Reduzida', '01', '2021-12-31', 'N', 0)");
    Sql("INSERT INTO Y672EMPR VALUES (954, 4, 20, 'Método de Avaliação de Estoques', '01', '2021-12-31', 'V', 4)");
    const std::string empresa = "Empresa 01 \u2013 Comercial Paulista de Alimentos Ltda \u00b7 Referência ";

    // Line 18 posted unchanged by the adjustment stores nothing: no "Gravado às".
    AcceptHeader("01", "2022");
    EXPECT_EQ(screen->StatusText(), empresa + "2022");

    Do([&] { screen->ClickControl(*screen->medRef); });
    TypeHeader("01", "2021");
    LeaveHeader();
    const std::string status = screen->StatusText();
    EXPECT_EQ(status.substr(0, status.find(" \u00b7 Gravado às ")),
              empresa + "2021 \u00b7 Linhas 19 e 20 removidas: leiaute a partir de 2019");
    EXPECT_NE(status.find(" \u00b7 Gravado às "), std::string::npos) << status;
    EXPECT_EQ(Codes().substr(Codes().size() - 6), ",17,18");

    // A new load of the year removes nothing more.
    Do([&] { screen->sbtVerificar->Click(); });
    EXPECT_EQ(screen->StatusText().find("removida"), std::string::npos) << screen->StatusText();
    EXPECT_EQ(Dialogs(), "");
}

}  // namespace
