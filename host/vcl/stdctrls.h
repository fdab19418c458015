#pragma once
// Labels: a caption shown on a form, with a bold-font flag.

#include "host/vcl/controls.h"

#include <string>

/// A caption on a form; it never takes the focus.
class TLabel : public TControl {
public:
    explicit TLabel(TComponent* owner) : TControl(owner) {}

    const std::string& Caption() const { return m_caption; }
    void SetCaption(const std::string& value);
    /// The caption is drawn in a bold font.
    bool FontBold() const { return m_fontBold; }
    void SetFontBold(bool value);

private:
    std::string m_caption;
    bool m_fontBold = false;
};
