#include "screencalls/lookupqueries.h"

void DefineQryEmpresa(TADOIBQuery& query)
{
    query.SetSQL({
        "SELECT",
        "   E.CDEMPRESA,",
        "   E.NMEMPRESA",
        "FROM ",
        "   EMPRESA E ",
        "WHERE",
        "   ((E.CDEMPRESA = :P_CDEMPRESA) OR (:P_TCDEMPRESA = 'T'))",
        "ORDER BY ",
        "   E.CDEMPRESA",
        " ",
    });
    query.SetSQL_ORACLE({
        "SELECT E.CDEMPRESA,  E.NMEMPRESA,",
        "       C.DTINICRELA, C.DTFINARELA",
        "FROM EMPRESA E, CONTOPECTBL C",
        "WHERE",
        "   (E.CDEMPRESA    = :P_CDEMPRESA OR :P_TCDEMPRESA = 'T') AND",
        "   (C.CDEMPRESA(+) = E.CDEMPRESA) ",
        "ORDER BY E.CDEMPRESA",
    });
    query.SetSQL_MSSQL({
        "SELECT ",
        "   E.CDEMPRESA,  ",
        "   E.NMEMPRESA,",
        "   C.DTINICRELA, ",
        "   C.DTFINARELA",
        "FROM ",
        "   EMPRESA E LEFT JOIN CONTOPECTBL C",
        "             ON C.CDEMPRESA = E.CDEMPRESA",
        "WHERE",
        "   (E.CDEMPRESA    = :P_CDEMPRESA OR :P_TCDEMPRESA = 'T')",
        "ORDER BY ",
        "   E.CDEMPRESA",
    });
    query.SetSQL_IB({
        "",
        "SELECT ",
        "   E.CDEMPRESA,  ",
        "   E.NMEMPRESA,",
        "   C.DTINICRELA, ",
        "   C.DTFINARELA",
        "FROM ",
        "   EMPRESA E LEFT JOIN CONTOPECTBL C",
        "             ON C.CDEMPRESA = E.CDEMPRESA",
        "WHERE",
        "   (E.CDEMPRESA    = :P_CDEMPRESA OR :P_TCDEMPRESA = 'T')",
        "ORDER BY ",
        "   E.CDEMPRESA",
    });
    TADOIBStringField& code = query.AddStringField("qryEmpresaCDEMPRESA", "CDEMPRESA", 2);
    code.SetDisplayLabel("Código");
    code.SetKey(true);
    query.AddStringField("qryEmpresaNMEMPRESA", "NMEMPRESA", 40).SetDisplayLabel("Nome");
}

void DefineQryContCtbl(TADOIBQuery& query)
{
    query.SetSQL({
        "SELECT CDCONTCTBL, NMCONTCTBL",
        "FROM CONTCTBL",
        "WHERE ((CDCONTCTBL = :P_CDCONTCTBL) OR ('T' = :P_TCDCONTCTBL))",
        "ORDER BY CDCONTCTBL",
        " ",
        " ",
    });
    // The code's size is not part of the definition; 20 is the string field's own default.
    TADOIBStringField& code = query.AddStringField("qryContCtblCDCONTCTBL", "CDCONTCTBL", 20);
    code.SetRequired(true);
    code.SetKey(true);
    code.SetDisplayWidth(20);
    code.SetDisplayLabel("Código");
    query.AddStringField("qryContCtblNMCONTCTBL", "NMCONTCTBL", 40).SetDisplayLabel("Nome");
}

void abreQryEmpresa(TADOIBQuery& qryEmpresa, const std::string& code, const std::string& all)
{
    qryEmpresa.Close();
    qryEmpresa.ParamByName("P_CDEMPRESA").SetAsString(code);
    qryEmpresa.ParamByName("P_TCDEMPRESA").SetAsString(all);
    qryEmpresa.Open();
}

void AbreQryContCtbl(TADOIBQuery& qryContCtbl, const std::string& code, const std::string& all)
{
    qryContCtbl.Close();
    qryContCtbl.ParamByName("P_CDCONTCTBL").SetAsString(code);
    qryContCtbl.ParamByName("P_TCDCONTCTBL").SetAsString(all);
    qryContCtbl.Open();
}
