#include "host/nor/showavi.h"

#include "host/vcl/forms.h"

namespace {

// Only the user-interface thread shows animations, so a plain counter suffices.
int g_depth = 0;

}  // namespace

void ActiveShowAvi(TForm* /*form*/, TShowAvi /*kind*/)
{
    if (Application == nullptr)
        throw EInvalidOperation("ActiveShowAvi: nenhuma aplicação instalada");
    Application->Dialogs().BusyStart();
    ++g_depth;
}

void ActiveShowAvi(TForm* form, int kind) { ActiveShowAvi(form, static_cast<TShowAvi>(kind)); }

void DeactiveShowAvi()
{
    if (g_depth == 0)
        return;
    --g_depth;
    if (Application != nullptr && Application->HasDialogs())
        Application->Dialogs().BusyStop();
}

int ShowAviDepth() { return g_depth; }
