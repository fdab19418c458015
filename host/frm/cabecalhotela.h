#pragma once
// What a screen's header tells the desktop's own tools (the ECF menu) about the
// company and the year it works on, so that they start from the open screen.

#include <string>

/// A screen with a company and reference-year header. The screen's form implements
/// it; the desktop finds it among the application's forms.
class ICabecalhoTela {
public:
    virtual ~ICabecalhoTela() = default;
    /// The company code as the header shows it (blanks of an empty field included).
    virtual std::string EmpresaDoCabecalho() const = 0;
    /// The reference year as the header shows it.
    virtual std::string AnoDoCabecalho() const = 0;
};
