/*
 * Splits the caption from the not-found text, runs the search dialog and turns a give-up into
 * false or Abort().
 */
#include "host/nor/pesquisa.h"

#include "host/vcl/forms.h"
#include "host/vcl/sysutils.h"

bool Pesquisar(TDataSource& source, const std::string& texts, bool abortOnCancel, bool showNotFound)
{
    const std::size_t bar = texts.find('|');
    const std::string caption = texts.substr(0, bar);
    // Only the first bar splits: "A|b|c" gives caption "A" and text "b|c".
    const std::string notFound = bar == std::string::npos || !showNotFound ? std::string() : texts.substr(bar + 1);
    if (Application == nullptr)
        throw EInvalidOperation("Pesquisar: nenhuma aplicação instalada");
    const bool picked = Application->Dialogs().Search(source, caption, notFound);
    if (!picked && abortOnCancel)
        Abort();
    return picked;
}
