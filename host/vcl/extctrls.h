#pragma once
// Panels: containers that group controls; their enter and exit events run when the
// focus comes into or leaves the group (see forms.h).

#include "host/vcl/controls.h"

#include <string>

/// A container with an optional caption; not a tab stop itself.
class TPanel : public TWinControl {
public:
    explicit TPanel(TComponent* owner) : TWinControl(owner) {}

    const std::string& Caption() const { return m_caption; }
    void SetCaption(const std::string& value);

private:
    std::string m_caption;
};
