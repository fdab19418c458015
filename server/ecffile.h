#pragma once
// The ECF as a delivered text file: one record a line, `|`-separated fields, the
// record's code first (`|0000|LECF|…|`), CR LF line ends and Latin-1 text, as the tax
// program writes it; blocks 0, C, E, J, K, L, M, N, P, Q, T, U, V, W, X, Y and 9, each
// opened by its x001 and closed by its x990 (which counts the block's lines), then
// block 9's counts: one 9900 line per record code present (|9900|Y672|1|, in the
// order of the file), 9990 (block 9's lines, 9001 to 9999) and 9999 (the file's lines). A signed
// file has its signature after 9999.
//
// What is read here:
//   0000  field 4 CNPJ, 10 DT_INI and 11 DT_FIN (ddmmaaaa)
//   0010  FORMA_TRIB, the first single digit after OPT_REFIS (layouts differ in the
//         optional fields before it: HASH_ECF_ANTERIOR, OPT_PAES), and TIP_ESC_PRE
//         five fields after it (FORMA_APUR, COD_QUALIF_PJ, FORMA_TRIB_PER and
//         MES_BAL_RED lie between)
// Every other byte of the file is kept as it is.

#include <stdexcept>
#include <string>
#include <string_view>

/// A file that is no ECF, or one that must not be changed (signed); the message says why.
struct EEcfFile : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// What a file says of itself.
struct TEcfFileInfo {
    std::string Cnpj;        ///< 14 digits, as in 0000
    int Year = 0;            ///< calendar year of DT_FIN
    std::string LayoutCode;  ///< COD_VER, e.g. "0006"
    char FormaTrib = 0;      ///< '1'..'9' of 0010, 0 when the file has none
    char TipEscPre = 0;      ///< 'C' or 'L' of 0010, 0 when empty
    std::string Y672;        ///< the file's Y672 line, "" when it has none
};

/// Reads and checks a file's identification; throws EEcfFile for a file that is no
/// ECF (no 0000 with LECF first, no 9999 last, a line that is no record) or that is
/// signed.
TEcfFileInfo ReadEcfFile(std::string_view bytes);

/// The file with `record` (a whole Y672 line, "|Y672|…|", without its line end) in
/// block Y: in place of the one there, or added before the first record of the block
/// that comes after it in the records' order. Y001 then says the block has data, and
/// Y990, the 9900 lines of Y672 (added when missing, in the file's order) and of 9900,
/// 9990 and 9999 are counted anew. Throws EEcfFile as ReadEcfFile does, and for a file
/// without block Y.
struct TEcfMerged {
    std::string Text;
    bool Replaced = false;  ///< a Y672 was there and has been replaced
};
TEcfMerged MergeY672(std::string_view bytes, std::string_view record);
