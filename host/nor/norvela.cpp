/*
 * Passes configuration values through without caching them; only the date mask is fixed here.
 */
#include "host/nor/norvela.h"

#include "host/config/config.h"

std::string WebURL() { return CurrentConfig().Server.Host; }

int WebPort() { return CurrentConfig().Server.Port; }

std::string DBPict(TPictType kind)
{
    switch (kind) {
    case ptData: return "99/99/9999;1;_";
    case ptContCtbl: return CurrentConfig().AccountMask;
    case ptNenhum: break;
    }
    // ptNenhum and values outside the enumerators end here.
    return {};
}
