#pragma once
// Page controls and their pages.
//
// A page change by the user (SelectPage, a click on the tab) runs:
//   1. refused, with no event, when the page is disabled, hidden or already active,
//      or the page control itself is not showing or not enabled;
//   1a. the form's open in-place edit is ended (TForm::EndEdit); a refused text
//      ends the change;
//   2. OnChanging(sender, allowChange), allowChange true on entry; false refuses;
//   3. when the focus is inside the page being left, it moves to the page control
//      (with its exit events); if a handler keeps it elsewhere the change is
//      abandoned;
//   4. the page becomes active;
//   5. OnChange.
// A change by code (SetActivePage) runs steps 3 and 4 only: no OnChanging and no
// OnChange, also for a disabled page (as the platform; screens rely on it).

#include "host/vcl/controls.h"

#include <functional>
#include <string>
#include <vector>

class TPageControl;

/// One page of a page control; only the active page shows its controls.
class TTabSheet : public TWinControl {
public:
    explicit TTabSheet(TComponent* owner) : TWinControl(owner) {}
    ~TTabSheet() override;

    const std::string& Caption() const { return m_caption; }
    void SetCaption(const std::string& value);

    /// The page control the page belongs to (its parent), or null.
    TPageControl* PageControl() const;
    /// Adds the page at the end of that control's pages (or takes it out, with null).
    void SetPageControl(TPageControl* control);
    /// Position among the pages (0-based); -1 outside a page control.
    int PageIndex() const;

private:
    std::string m_caption;
};

/// Pages with tabs; one page is active at a time.
class TPageControl : public TWinControl {
public:
    explicit TPageControl(TComponent* owner);

    int PageCount() const { return static_cast<int>(m_pages.size()); }
    TTabSheet& Pages(int index) const { return *m_pages.at(static_cast<std::size_t>(index)); }

    TTabSheet* ActivePage() const { return m_active; }
    /// Index of the active page; -1 when none.
    int ActivePageIndex() const;
    /// Shows sheet by code (see the top of this file): no OnChanging, no OnChange.
    /// Returns false when the focus could not leave the current page. Throws
    /// EInvalidOperation for a page of another control.
    bool SetActivePage(TTabSheet* sheet);
    /// The user selects sheet (see the top of this file); returns whether it became active.
    bool SelectPage(TTabSheet& sheet);
    /// The user turns to the next (or previous) page that can be selected, wrapping
    /// around (Ctrl+Tab, Ctrl+PgDn; Ctrl+Shift+Tab, Ctrl+PgUp), and the focus goes
    /// to the first control of the page; returns whether the page changed.
    bool SelectNextPage(bool goForward);

    /// Alt + the letter marked "&" in a page's caption: that page is selected (as
    /// SelectPage) and the focus goes to its first control.
    bool HasAccelerator(char32_t ch) const override;
    bool DialogChar(char32_t ch) override;

    bool ShowsChild(const TControl& child) const override;

    std::function<void(TObject& sender, bool& allowChange)> OnChanging;
    TNotifyEvent OnChange;

private:
    friend class TTabSheet;
    void InsertPage(TTabSheet& sheet);
    void RemovePage(TTabSheet& sheet);
    bool ChangeActivePage(TTabSheet* sheet);
    /// Selects sheet as the user, then the focus to its first control in tab order
    /// (when the focus is not inside it already).
    bool TurnTo(TTabSheet& sheet);

    std::vector<TTabSheet*> m_pages;
    TTabSheet* m_active = nullptr;
};
