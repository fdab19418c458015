#pragma once
// Pesquisa: the search dialog over a data source.

#include <string>

class TDataSource;

/// Opens the application's search dialog over the rows of source's data set.
/// texts is "caption|not-found text" (without a bar: the caption alone).
/// showNotFound false leaves the not-found text out of the dialog. Returns true
/// when the user picked a row, which is then the current row. When the user
/// gives up, abortOnCancel true abandons the running operation (Abort()), false
/// returns false.
bool Pesquisar(TDataSource& source, const std::string& texts, bool abortOnCancel, bool showNotFound);
