/*
 * Parses edit masks into a list of positions, places and renders text under them, and drives a
 * single-line edit that holds one cell per mask position or, without a mask, a plain string. UTF-8
 * text is decoded to code points on the way in, so one index means the same character in the mask,
 * the cells, the caret and the selection, and is encoded again on the way out. Typing, deleting
 * and setting text prepare the new content apart from the old and hand it to Apply, so a refusal
 * on the way leaves the edit as it was.
 */
#include "host/vcl/mask.h"

#include "host/vcl/btnpesquisa.h"
#include "host/vcl/forms.h"

#include <algorithm>

namespace {

bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// U+00D7 and U+00F7, the multiplication and division signs, sit among the Latin-1 letters and are
// left out. Letters of other scripts are refused, and so the L, l, A and a positions refuse them
// too.
bool IsLetter(char32_t c)
{
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'))
        return true;
    // Latin-1 and Latin Extended letters (accents of Portuguese names).
    if (c >= 0xC0 && c <= 0x24F)
        return c != 0xD7 && c != 0xF7;
    return false;
}

char32_t ToUpper(char32_t c)
{
    if (c >= U'a' && c <= U'z')
        return c - 32;
    // Latin-1 pairs differ by 32 as in ASCII: U+00E9 becomes U+00C9. U+00FF is left out because
    // its capital is U+0178; letters from U+0100 up keep their case.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return c - 32;
    return c;
}

char32_t ToLower(char32_t c)
{
    if (c >= U'A' && c <= U'Z')
        return c + 32;
    // Stops at U+00DE because U+00DF is already a small letter, and adding 32 would turn it into
    // U+00FF.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 32;
    return c;
}

}  // namespace

// The lead byte gives the sequence length, and each continuation byte adds six bits: C3 A9 starts
// as 3 and becomes 3 * 64 + 0x29 = 0xE9.
std::u32string Utf8Decode(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t cp = b;
        if (b >= 0x80) {
            if ((b & 0xE0) == 0xC0) {
                extra = 1;
                cp = b & 0x1F;
            } else if ((b & 0xF0) == 0xE0) {
                extra = 2;
                cp = b & 0x0F;
            } else if ((b & 0xF8) == 0xF0) {
                extra = 3;
                cp = b & 0x07;
            } else {
                extra = 4;  // not a lead byte
            }
        }
        // The marker 4 fails here, and so does a sequence cut off by the end of the text, before a
        // byte past the end is read.
        bool ok = extra < 4 && i + extra < text.size();
        for (std::size_t k = 1; ok && k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            // One byte is skipped, not the whole sequence, so a valid character right after a
            // broken one survives: C3 41 gives U+FFFD and then 'A'.
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

// The reverse of the decoder: 0xE9 splits into 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
std::string Utf8Encode(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string Utf8Encode(std::u32string_view text)
{
    std::string out;
    for (char32_t c : text)
        out += Utf8Encode(c);
    return out;
}

TEditMask::TEditMask(std::string_view text) : m_source(text)
{
    const std::u32string all = Utf8Decode(text);
    // Split on unescaped ';': mask, save-literals flag, blank character.
    std::vector<std::u32string> parts(1);
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The escape pair is copied whole, so "\;" does not split and the backslash is still there
        // for the loop over the mask to interpret. After the first part a backslash is an ordinary
        // character.
        if (all[i] == U'\\' && i + 1 < all.size() && parts.size() == 1) {
            parts.back() += all[i];
            parts.back() += all[++i];
        } else if (all[i] == U';' && parts.size() < 3) {
            // Once there are three parts, a further ';' belongs to the third: "99;0;;" makes ';'
            // the blank character.
            parts.emplace_back();
        } else {
            parts.back() += all[i];
        }
    }
    if (parts.size() > 1)
        m_saveLiterals = !(parts[1] == U"0");
    // An empty third part leaves the default; of a longer one only the first character counts.
    if (parts.size() > 2 && !parts[2].empty())
        m_blank = parts[2][0];

    const std::u32string& mask = parts[0];
    // Case marks and '!' add no position, as their continue skips the push_back. Each position
    // copies the mode in force: ">L<l<>c" gives three positions with Case 1, -1 and 0.
    int caseMode = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        char32_t c = mask[i];
        TPosition p;
        p.Case = caseMode;
        switch (c) {
        case U'\\':
            if (i + 1 >= mask.size())
                throw EMaskError("Máscara de edição termina com o caractere de escape: " + m_source);
            p.Literal = mask[++i];
            break;
        case U'>': caseMode = 1; continue;
        case U'<':
            // "<>" has to be recognised as a pair; read singly, its '>' would switch to upper case
            // instead of ending the case change.
            if (i + 1 < mask.size() && mask[i + 1] == U'>') {
                ++i;
                caseMode = 0;
            } else {
                caseMode = -1;
            }
            continue;
        case U'!': continue;
        case U'_': p.Literal = U' '; break;
        case U'0':
            p.Kind = TKind::Digit;
            p.Required = true;
            break;
        case U'9': p.Kind = TKind::Digit; break;
        case U'#': p.Kind = TKind::DigitOrSign; break;
        case U'L':
            p.Kind = TKind::Letter;
            p.Required = true;
            break;
        case U'l': p.Kind = TKind::Letter; break;
        case U'A':
            p.Kind = TKind::AlphaNumeric;
            p.Required = true;
            break;
        case U'a': p.Kind = TKind::AlphaNumeric; break;
        case U'C':
            p.Kind = TKind::Any;
            p.Required = true;
            break;
        case U'c': p.Kind = TKind::Any; break;
        default: p.Literal = c; break;
        }
        m_positions.push_back(p);
    }
}

// Gives exactly one cell per position, which the rendering methods count on when they use one
// index for both.
TEditMask::TCells TEditMask::Blank() const
{
    TCells cells(m_positions.size(), 0);
    for (std::size_t i = 0; i < m_positions.size(); ++i)
        if (m_positions[i].Kind == TKind::Literal)
            cells[i] = m_positions[i].Literal;
    return cells;
}

// The kind is tested on the character as typed and the case applied afterwards, so ">L" stores 'a'
// as 'A'. An index past the last position throws std::out_of_range.
std::optional<char32_t> TEditMask::Accept(std::size_t index, char32_t ch) const
{
    const TPosition& p = m_positions.at(index);
    bool ok = false;
    switch (p.Kind) {
    case TKind::Literal: return std::nullopt;
    case TKind::Digit: ok = IsDigit(ch); break;
    case TKind::DigitOrSign: ok = IsDigit(ch) || ch == U'+' || ch == U'-'; break;
    case TKind::Letter: ok = IsLetter(ch); break;
    case TKind::AlphaNumeric: ok = IsLetter(ch) || IsDigit(ch); break;
    // Control characters are refused, and so is U+FFFD, which Utf8Decode puts in for invalid
    // bytes.
    case TKind::Any: ok = ch >= 0x20 && ch != 0x7F && ch != 0xFFFD; break;
    }
    if (!ok)
        return std::nullopt;
    if (p.Case > 0)
        return ToUpper(ch);
    if (p.Case < 0)
        return ToLower(ch);
    return ch;
}

// Walks positions and characters with separate indexes. Under "9.9.9.99.9999" both "12" and "1.2"
// fill positions 0 and 2: a '.' equal to the literal is consumed, any other character waits for
// the next position. A text that ends early is accepted and leaves the rest unfilled, required
// positions included; IsComplete finds those.
TEditMask::TCells TEditMask::Place(std::string_view text) const
{
    const std::u32string chars = Utf8Decode(text);
    TCells cells = Blank();
    std::size_t next = 0;
    for (std::size_t i = 0; i < m_positions.size() && next < chars.size(); ++i) {
        const TPosition& p = m_positions[i];
        char32_t c = chars[next];
        if (p.Kind == TKind::Literal) {
            if (c == p.Literal)
                ++next;
            continue;
        }
        ++next;
        // The space is already consumed while its cell stays 0, so later characters keep their
        // place: "1 3" under "999" gives 1, unfilled, 3.
        if (c == U' ') {
            if (p.Required)
                throw EMaskError("\"" + std::string(text) + "\" deixa em branco uma posição obrigatória de " + Shown(),
                                 "máscara " + m_source);
            continue;
        }
        auto taken = Accept(i, c);
        if (!taken)
            throw EMaskError("\"" + std::string(text) + "\" não está no formato " + Shown() + ": '" + Utf8Encode(c) +
                                 "' não cabe na posição " + std::to_string(i + 1),
                             "máscara " + m_source);
        cells[i] = *taken;
    }
    // The positions ran out before the characters: "123" under "99" leaves the 3 over. A leftover
    // space counts as well.
    if (next < chars.size())
        throw EMaskError("\"" + std::string(text) + "\" é longo demais para o formato " + Shown(),
                         "máscara " + m_source);
    return cells;
}

// Yields one character per cell, so an index into this text is also a mask position; the caret and
// selection of TMaskEdit depend on that.
std::string TEditMask::EditText(const TCells& cells) const
{
    std::u32string out;
    for (char32_t c : cells)
        out += c ? c : m_blank;
    return Utf8Encode(out);
}

std::string TEditMask::Text(const TCells& cells) const
{
    std::u32string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (m_positions[i].Kind == TKind::Literal) {
            if (m_saveLiterals)
                out += cells[i];
            continue;
        }
        // An inner gap must stay visible: under "999", 1, unfilled, 3 gives "1 3", which Place
        // reads back into the same cells.
        out += cells[i] ? cells[i] : U' ';
    }
    if (!m_saveLiterals)
        while (!out.empty() && out.back() == U' ')
            out.pop_back();
    return Utf8Encode(out);
}

std::string TEditMask::Shown() const
{
    std::u32string out;
    for (const TPosition& p : m_positions)
        out += p.Kind == TKind::Literal ? p.Literal : U'_';
    return Utf8Encode(out);
}

// Under "00/99" an untouched text passes, while "1" alone fails for the second 0. Filling just an
// optional position fails too, since it counts as filled and the required ones are missing.
bool TEditMask::IsComplete(const TCells& cells) const
{
    bool anyFilled = false;
    bool requiredMissing = false;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (m_positions[i].Kind == TKind::Literal)
            continue;
        if (cells[i])
            anyFilled = true;
        else if (m_positions[i].Required)
            requiredMissing = true;
    }
    return !anyFilled || !requiredMissing;
}

TMaskEdit::TMaskEdit(TComponent* owner) : TWinControl(owner) { SetTabStop(true); }

void TMaskEdit::SetEditMask(const std::string& mask)
{
    if (mask == m_mask.Source())
        return;
    // Parsing into a local lets a malformed mask throw before m_mask is touched.
    TEditMask parsed(mask);
    // Read while the old mask still stands, because Text looks up each cell in the positions of
    // the mask it was made for.
    const std::string current = Text();
    TEditMask::TCells cells;
    if (!parsed.IsEmpty()) {
        try {
            cells = parsed.Place(current);
        } catch (const EMaskError&) {
            cells = parsed.Blank();
        }
    }
    m_mask = std::move(parsed);
    Apply(std::move(cells), m_mask.IsEmpty() ? Utf8Decode(current) : std::u32string{}, 0);
}

std::string TMaskEdit::Text() const { return IsMasked() ? m_mask.Text(m_cells) : Utf8Encode(m_plain); }

std::string TMaskEdit::EditText() const { return IsMasked() ? m_mask.EditText(m_cells) : Utf8Encode(m_plain); }

int TMaskEdit::Length() const { return static_cast<int>(IsMasked() ? m_cells.size() : m_plain.size()); }

void TMaskEdit::SetText(const std::string& text)
{
    // Place may throw before Apply is reached, and then the content, the caret and the modified
    // flag all stay as they were.
    if (IsMasked())
        Apply(m_mask.Place(text), {}, 0);
    else
        Apply({}, Utf8Decode(text), 0);
    m_modified = false;
}

// m_cells and m_plain are replaced here and nowhere else, and the selection collapses to cursor,
// which callers must keep within 0 and Length() because it is not clamped. OnChange runs last, so
// its handler already sees the new content and caret.
void TMaskEdit::Apply(TEditMask::TCells cells, std::u32string plain, int cursor)
{
    const std::string before = EditText();
    m_cells = std::move(cells);
    m_plain = std::move(plain);
    m_cursor = cursor;
    m_anchor = cursor;
    // The shown text decides, not the key: deleting at a position already unfilled fires no event.
    if (EditText() != before) {
        ViewChanged();
        if (OnChange)
            OnChange(*this);
    } else {
        ViewChanged();  // the cursor may have moved
    }
}

void TMaskEdit::SetMaxLength(int value)
{
    // A negative value becomes 0, which KeyPress reads as no limit. A text already longer is not
    // cut.
    m_maxLength = std::max(0, value);
    ViewChanged();
}

void TMaskEdit::SetReadOnly(bool value)
{
    if (value == m_readOnly)
        return;
    m_readOnly = value;
    ViewChanged();
}

void TMaskEdit::SetSelStart(int value)
{
    m_cursor = std::clamp(value, 0, Length());
    m_anchor = m_cursor;
    ViewChanged();
}

void TMaskEdit::SetSelLength(int value)
{
    // Taken before either end moves, since SelStart is derived from both. As the lower bound
    // below, it turns a negative value into an empty selection.
    const int start = SelStart();
    m_anchor = start;
    m_cursor = std::clamp(start + value, start, Length());
    ViewChanged();
}

void TMaskEdit::Select(int anchor, int caret)
{
    m_anchor = std::clamp(anchor, 0, Length());
    m_cursor = std::clamp(caret, 0, Length());
    ViewChanged();
}

void TMaskEdit::SelectAll() { Select(0, Length()); }

void TMaskEdit::ClickAt(int position)
{
    int caret = std::clamp(position, 0, Length());
    if (IsMasked()) {
        // The first unfilled input position, else the last input position: a place
        // for the next character typed.
        int limit = -1;
        int lastInput = -1;
        // Under "99/99" with only the first digit filled, limit is 1 and a click at 4 lands on 1.
        // With all filled, lastInput is 4 and a click at 5 lands on 4. A mask of literals only
        // leaves both at -1, and the click stands.
        for (int i = 0; i < Length(); ++i) {
            if (m_mask.Position(static_cast<std::size_t>(i)).Kind == TEditMask::TKind::Literal)
                continue;
            lastInput = i;
            if (limit < 0 && m_cells[static_cast<std::size_t>(i)] == 0)
                limit = i;
        }
        if (limit < 0)
            limit = lastInput;
        if (limit >= 0)
            caret = std::min(caret, limit);
    }
    SetSelStart(caret);
}

// Left at the start passes -1 and Right at the end Length() + 1; both branches clamp. Extending
// keeps m_anchor, so Shift+Left after Shift+Right shrinks the selection again.
void TMaskEdit::MoveCaret(int position, bool extend)
{
    if (extend)
        Select(m_anchor, position);
    else
        SetSelStart(position);
}

// Changes the caller's copies, not the edit. Plain text closes up after the erase, while masked
// cells keep their index, so characters behind the selection do not move.
void TMaskEdit::ClearSelection(TEditMask::TCells& cells, std::u32string& plain) const
{
    const auto start = static_cast<std::size_t>(SelStart());
    const auto count = static_cast<std::size_t>(SelLength());
    if (!IsMasked()) {
        plain.erase(start, count);
        return;
    }
    for (std::size_t i = start; i < start + count && i < cells.size(); ++i)
        if (m_mask.Position(i).Kind != TEditMask::TKind::Literal)
            cells[i] = 0;
}

bool TMaskEdit::KeyPress(char32_t key)
{
    if (!EnabledInChain() || m_readOnly)
        return false;
    const bool selection = SelLength() > 0;
    // Typed over a selection: the selected characters go first, the caret to its start.
    auto cursor = static_cast<std::size_t>(selection ? SelStart() : m_cursor);
    // Working on copies means that a refused key typed over a selection leaves both the selection
    // and its characters in place.
    TEditMask::TCells cells = m_cells;
    std::u32string plain = m_plain;
    if (selection)
        ClearSelection(cells, plain);

    if (!IsMasked()) {
        if (key == 8) {
            if (!selection) {
                if (cursor == 0)
                    return false;
                plain.erase(--cursor, 1);
            }
        } else {
            if (key < 0x20 || key == 0x7F)
                return false;
            // The selection is already gone from plain here, so a full edit still takes a
            // character typed over a selection.
            if (m_maxLength > 0 && plain.size() >= static_cast<std::size_t>(m_maxLength))
                return false;
            plain.insert(cursor++, 1, key);
        }
        Apply(std::move(cells), std::move(plain), static_cast<int>(cursor));
        m_modified = true;
        return true;
    }

    const std::size_t length = m_mask.Length();
    auto isLiteral = [&](std::size_t i) { return m_mask.Position(i).Kind == TEditMask::TKind::Literal; };

    if (key == 8) {
        if (!selection) {
            std::size_t i = cursor;
            // Passes literals to reach the input position before them: under "99/99" with the
            // caret at 3, the '/' at 2 is skipped, position 1 is cleared and the caret goes to 1.
            while (i > 0 && isLiteral(i - 1))
                --i;
            if (i == 0)
                return false;
            cursor = --i;
            cells[i] = 0;
        }
        Apply(std::move(cells), {}, static_cast<int>(cursor));
        m_modified = true;
        return true;
    }

    // Typing the literal under the caret just steps over it; neither the text nor the modified
    // flag changes.
    if (!selection && cursor < length && isLiteral(cursor) && m_mask.Position(cursor).Literal == key) {
        SetSelStart(static_cast<int>(cursor + 1));
        return true;
    }
    std::size_t target = cursor;
    while (target < length && isLiteral(target))
        ++target;
    if (target >= length)
        return false;
    std::optional<char32_t> taken;
    // A space empties an optional position and moves on, instead of being tested against its kind.
    const bool blank = key == U' ' && !m_mask.Position(target).Required;
    if (!blank)
        taken = m_mask.Accept(target, key);
    // With "12/34" typed under "99/99", the 2 has already moved the caret to 3. The '/' is then
    // refused at 3 but equals the literal at 2, so it counts as taken.
    if (!blank && !taken) {
        // The literal the cursor just skipped, typed by the user: no change.
        return !selection && cursor > 0 && isLiteral(cursor - 1) && m_mask.Position(cursor - 1).Literal == key;
    }
    cells[target] = blank ? 0 : *taken;
    // Puts the caret on the next input position, or at the length when only literals follow, where
    // a further character is refused.
    std::size_t after = target + 1;
    while (after < length && isLiteral(after))
        ++after;
    Apply(std::move(cells), {}, static_cast<int>(after));
    m_modified = true;
    return true;
}

bool TMaskEdit::KeyDown(TWord key, TShiftState shift)
{
    const int length = Length();
    const bool extend = (shift & ssShift) != 0;
    if ((key == VK_DOWN && (shift & ssAlt) != 0) || key == VK_F4) {
        // The search button bound to this edit, if the form has one.
        if (TForm* form = ParentForm())
            for (std::size_t i = 0; i < form->ComponentCount(); ++i)
                if (auto* search = dynamic_cast<TBtnPesquisa*>(&form->Components(i));
                    search != nullptr && search->Associate() == this) {
                    search->Click();
                    return true;
                }
        return false;
    }
    // Other Ctrl combinations end here unhandled, so Ctrl with an arrow or Delete does not act
    // like the bare key.
    if ((shift & ssCtrl) != 0) {
        if (key != 'A')
            return false;
        SelectAll();
        return true;
    }
    switch (key) {
    case VK_LEFT:
        // Without Shift, Left over a selection lands on its start, Right on its end.
        if (!extend && SelLength() > 0)
            SetSelStart(SelStart());
        else
            MoveCaret(m_cursor - 1, extend);
        return true;
    case VK_RIGHT:
        if (!extend && SelLength() > 0)
            SetSelStart(SelStart() + SelLength());
        else
            MoveCaret(m_cursor + 1, extend);
        return true;
    case VK_HOME: MoveCaret(0, extend); return true;
    case VK_END: MoveCaret(length, extend); return true;
    case VK_RETURN:
        if (TForm* form = ParentForm()) {
            form->PressTab(false);
            return true;
        }
        return false;
    case VK_DELETE: break;
    default: return false;
    }
    // Only Delete gets this far; the caret, select-all, search and Enter keys have returned, so
    // they also work on a read-only edit.
    if (!EnabledInChain() || m_readOnly)
        return false;
    TEditMask::TCells cells = m_cells;
    std::u32string plain = m_plain;
    if (SelLength() > 0) {
        const int start = SelStart();
        ClearSelection(cells, plain);
        Apply(std::move(cells), std::move(plain), start);
        m_modified = true;
        return true;
    }
    if (m_cursor >= length)
        return false;
    const auto cursor = static_cast<std::size_t>(m_cursor);
    if (!IsMasked()) {
        plain.erase(cursor, 1);
    } else {
        // Under "99/99" with the caret at 2, Delete passes the '/' and clears position 3, while
        // the caret stays at 2.
        std::size_t i = cursor;
        while (i < cells.size() && m_mask.Position(i).Kind == TEditMask::TKind::Literal)
            ++i;
        if (i >= cells.size())
            return false;
        cells[i] = 0;
    }
    Apply(std::move(cells), std::move(plain), m_cursor);
    m_modified = true;
    return true;
}

bool TMaskEdit::TypeText(std::string_view text)
{
    bool all = true;
    // KeyPress stands left of the && so that it still runs after a refusal; the other way round,
    // the rest of the text would be skipped.
    for (char32_t c : Utf8Decode(text))
        all = KeyPress(c) && all;
    return all;
}

void TMaskEdit::ValidateEdit() const
{
    // Only typed content is checked: a short text placed by SetText resets m_modified and passes.
    if (IsMasked() && m_modified && !m_mask.IsComplete(m_cells))
        throw EMaskError("Valor de entrada inválido: preencha todas as posições obrigatórias.",
                         "máscara " + m_mask.Source() + ", texto \"" + EditText() + "\"");
}

void TMaskEdit::DoEnter()
{
    // With everything selected, the first character taken replaces the old content instead of
    // adding to it.
    if (m_autoSelect)
        SelectAll();
    TWinControl::DoEnter();
}

void TMaskEdit::DoExit()
{
    // An exception here skips the base class call. m_modified stays set, so a later exit checks
    // again.
    ValidateEdit();
    TWinControl::DoExit();
}
