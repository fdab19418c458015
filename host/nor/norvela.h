#pragma once
// Norvela: where the application server is and which edit masks the host uses,
// read from the host's current configuration (host/config) at every call.

#include <string>

/// Kinds of edit picture that the host configures.
enum TPictType {
    ptNenhum = 0,    ///< no mask
    ptData = 1,      ///< a date, "99/99/9999;1;_"
    ptContCtbl = 2,  ///< an accounting-account code, the configured account mask
};

/// Application-server host name or address.
std::string WebURL();
/// Application-server TCP port.
int WebPort();
/// The edit mask for picture kind; an empty mask for ptNenhum and unknown kinds.
std::string DBPict(TPictType kind);
