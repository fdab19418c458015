#pragma once
// Edit masks and the masked edit.
//
// An edit mask reads "mask;save-literals;blank". In the mask part:
//   0 digit, required        9 digit, optional       # digit, + or -, optional
//   L letter, required       l letter, optional
//   A letter or digit, req.  a letter or digit, optional
//   C any character, req.    c any character, optional
//   >  upper case from here  <  lower case from here  <>  no case change
//   \  the next character is a literal    _  a literal blank
//   !  accepted and ignored (it only changes how the platform pads)
//   anything else is a literal, shown and skipped by the cursor.
// save-literals "0" keeps literals out of Text, anything else keeps them (the
// default when omitted); blank is the character shown in an unfilled position
// ('_' when omitted).
//
// Text and EditText of a masked edit, decided so:
//   EditText  every position: literals, typed characters, the blank character
//             in unfilled positions.
//   Text      save-literals 1: EditText with unfilled positions as spaces.
//             save-literals 0: the input positions only (no literals), unfilled
//             ones as spaces, trailing spaces cut.
//   So "9999;1; " untouched gives "    " (four blanks); "99;0; " untouched gives
//   "", with "1" typed "1"; "9.9.9.99.9999;0; " with "1.2" typed gives "12".
// SetText places a text by the same rule in reverse: characters go to the input
// positions in order; a character equal to the literal of the position it meets
// is taken as that literal; a space leaves an optional position unfilled.
//
// The cursor and the selection of a masked edit, as the user meets them:
//   - the focus arriving (Tab, a click, code) selects the whole text;
//   - a click (ClickAt) puts the caret where the user clicked, but never after the
//     first unfilled input position nor after the last input position, so the
//     next character typed always has a place; the selection goes;
//   - typing overwrites the input position at or after the caret; typed over a
//     selection, the selected positions are cleared first;
//   - Backspace and Delete clear the selection, else the position before (after)
//     the caret; Ctrl+A selects everything; Shift with Left, Right, Home or End
//     extends the selection;
//   - Enter moves the focus on as Tab does; F4 or Alt+Down presses the search button
//     bound to the edit (TBtnPesquisa::Associate), when there is one.

#include "host/vcl/controls.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/// A text that the mask refuses, or a malformed mask.
class EMaskError : public EHostError {
public:
    using EHostError::EHostError;
};

/// A parsed edit mask. The empty mask has no positions (a plain edit).
class TEditMask {
public:
    enum class TKind { Literal, Digit, DigitOrSign, Letter, AlphaNumeric, Any };
    struct TPosition {
        TKind Kind = TKind::Literal;
        bool Required = false;
        char32_t Literal = 0;  ///< for literal positions
        int Case = 0;          ///< +1 upper, -1 lower, 0 as typed
    };
    /// The content of every position; 0 marks an unfilled input position
    /// (literal positions hold their literal).
    using TCells = std::vector<char32_t>;

    TEditMask() = default;
    /// Throws EMaskError for a mask that ends in a lone '\'.
    explicit TEditMask(std::string_view text);

    bool IsEmpty() const { return m_positions.empty(); }
    const std::string& Source() const { return m_source; }
    std::size_t Length() const { return m_positions.size(); }
    const TPosition& Position(std::size_t index) const { return m_positions.at(index); }
    bool SaveLiterals() const { return m_saveLiterals; }
    char32_t BlankChar() const { return m_blank; }

    /// Every input position unfilled.
    TCells Blank() const;
    /// The character as position index stores it (case applied), or nothing
    /// when the position refuses it. Literal positions refuse everything.
    std::optional<char32_t> Accept(std::size_t index, char32_t ch) const;
    /// Places text (see the top of this file); throws EMaskError naming the
    /// first character refused, or when the text is too long.
    TCells Place(std::string_view text) const;
    std::string EditText(const TCells& cells) const;
    std::string Text(const TCells& cells) const;
    /// Every input position unfilled, or every required one filled.
    bool IsComplete(const TCells& cells) const;
    /// The mask as messages show it to the user: each input position as '_', the
    /// literals as they are ("_._._.__.____").
    std::string Shown() const;

private:
    std::string m_source;
    std::vector<TPosition> m_positions;
    bool m_saveLiterals = true;
    char32_t m_blank = U'_';
};

/// A single-line edit with an optional edit mask. The text changes by code
/// (SetText, Clear) or by typing at the cursor (KeyPress, TypeText); every
/// change of the shown text fires OnChange once, an unchanged text none.
class TMaskEdit : public TWinControl {
public:
    explicit TMaskEdit(TComponent* owner);

    const std::string& EditMask() const { return m_mask.Source(); }
    /// Sets the mask and places the current text under it (cleared if it does
    /// not fit). Throws EMaskError for a malformed mask, changing nothing.
    void SetEditMask(const std::string& mask);
    bool IsMasked() const { return !m_mask.IsEmpty(); }
    const TEditMask& Mask() const { return m_mask; }

    /// The text as the program reads it (see the top of this file).
    std::string Text() const;
    /// Sets the text by code; throws EMaskError, changing nothing, when the mask
    /// refuses it. Not limited by MaxLength (as the platform). The cursor goes to the start.
    void SetText(const std::string& text);
    /// The shown text, with literals and blank characters.
    std::string EditText() const;
    void Clear() { SetText(""); }

    int MaxLength() const { return m_maxLength; }
    /// Limit of typed characters of an unmasked edit (0: none); a mask sets its own.
    void SetMaxLength(int value);
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool value);
    /// Typed into since the last SetText or SetModified(false).
    bool Modified() const { return m_modified; }
    void SetModified(bool value) { m_modified = value; }

    /// Start of the selection (the caret when nothing is selected), in characters of
    /// EditText (0 = before the first).
    int SelStart() const { return std::min(m_cursor, m_anchor); }
    /// Moves the caret there (clamped) and drops the selection.
    void SetSelStart(int value);
    /// Characters selected from SelStart; 0 when none.
    int SelLength() const { return m_cursor > m_anchor ? m_cursor - m_anchor : m_anchor - m_cursor; }
    /// Selects that many characters from SelStart (clamped).
    void SetSelLength(int value);
    /// Where the caret stands: at one end of the selection.
    int CaretPos() const { return m_cursor; }
    /// Selects from anchor to caret (either order), as the mouse drags.
    void Select(int anchor, int caret);
    void SelectAll();
    /// The user clicks at position (see the top of this file).
    void ClickAt(int position);
    /// Opens the selection after DoEnter (the platform's AutoSelect); true until set.
    bool AutoSelect() const { return m_autoSelect; }
    void SetAutoSelect(bool value) { m_autoSelect = value; }

    /// The user types one character at the cursor (8 = backspace). Returns false,
    /// changing nothing, when the edit is disabled or read-only or the mask
    /// refuses the character there. A typed literal that is the one at the
    /// cursor, or the one the cursor just skipped, is taken without change.
    bool KeyPress(char32_t key);
    /// A non-character key: Left, Right, Home, End move the cursor (with Shift they
    /// extend the selection); Delete clears the selection, else the character at the
    /// cursor (the next input position of a mask); Ctrl+A selects all; Enter moves
    /// the focus on as Tab; F4 and Alt+Down press the edit's search button. Returns
    /// false when the key does nothing (Delete on a disabled or read-only edit).
    bool KeyDown(TWord key, TShiftState shift = ssNone);
    /// Types each character of a UTF-8 text in turn; refused ones are skipped.
    /// Returns whether every character was taken.
    bool TypeText(std::string_view text);

    /// Throws EMaskError when the typed text leaves a required position unfilled.
    void ValidateEdit() const;

    TNotifyEvent OnChange;

protected:
    /// Selects the whole text (AutoSelect), then the enter event.
    void DoEnter() override;
    /// Validates a modified text before the exit event, so a refused text keeps the focus.
    void DoExit() override;

private:
    void Apply(TEditMask::TCells cells, std::u32string plain, int cursor);
    int Length() const;
    /// The content with the selected characters cleared (masked) or erased (plain).
    void ClearSelection(TEditMask::TCells& cells, std::u32string& plain) const;
    void MoveCaret(int position, bool extend);

    TEditMask m_mask;
    TEditMask::TCells m_cells;  ///< masked content
    std::u32string m_plain;     ///< unmasked content
    int m_cursor = 0;
    int m_anchor = 0;  ///< the other end of the selection; m_cursor when none
    int m_maxLength = 0;
    bool m_autoSelect = true;
    bool m_readOnly = false;
    bool m_modified = false;
};

/// UTF-8 helpers shared by the controls: decode (invalid bytes become U+FFFD) and encode.
std::u32string Utf8Decode(std::string_view text);
std::string Utf8Encode(std::u32string_view text);
std::string Utf8Encode(char32_t ch);
