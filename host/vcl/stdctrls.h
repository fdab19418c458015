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
    /// The control that the caption's accelerator (Alt + the letter marked "&")
    /// gives the focus to; null: none.
    TWinControl* FocusControl() const { return m_focusControl; }
    void SetFocusControl(TWinControl* control) { m_focusControl = control; }

    bool HasAccelerator(char32_t ch) const override;
    /// The accelerator focuses FocusControl, when it can take the focus.
    bool DialogChar(char32_t ch) override;

private:
    std::string m_caption;
    bool m_fontBold = false;
    TWinControl* m_focusControl = nullptr;
};
