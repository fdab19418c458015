#include "host/qt/qtkeys.h"

#include <QKeyEvent>

namespace {

struct TKeyPair {
    Qt::Key Qt;
    TWord Vcl;
};

// Qt's keys with their toolkit codes; where two Qt keys share a code, the first is
// the one a shortcut shows.
constexpr TKeyPair kKeys[] = {
    {Qt::Key_Backspace, VK_BACK}, {Qt::Key_Tab, VK_TAB},       {Qt::Key_Backtab, VK_TAB},   {Qt::Key_Return, VK_RETURN},
    {Qt::Key_Enter, VK_RETURN},   {Qt::Key_Escape, VK_ESCAPE}, {Qt::Key_PageUp, VK_PRIOR},  {Qt::Key_PageDown, VK_NEXT},
    {Qt::Key_End, VK_END},        {Qt::Key_Home, VK_HOME},     {Qt::Key_Left, VK_LEFT},     {Qt::Key_Up, VK_UP},
    {Qt::Key_Right, VK_RIGHT},    {Qt::Key_Down, VK_DOWN},     {Qt::Key_Insert, VK_INSERT}, {Qt::Key_Delete, VK_DELETE},
};

// The function keys F1..F12 follow each other in both.
constexpr TWord kF1 = VK_F2 - 1;

}  // namespace

TKeyStroke KeyStrokeOf(const QKeyEvent& event)
{
    TKeyStroke out;
    const Qt::KeyboardModifiers mods = event.modifiers();
    if (mods.testFlag(Qt::ShiftModifier) || event.key() == Qt::Key_Backtab)
        out.Shift |= ssShift;
    if (mods.testFlag(Qt::ControlModifier))
        out.Shift |= ssCtrl;
    if (mods.testFlag(Qt::AltModifier))
        out.Shift |= ssAlt;
    const int key = event.key();
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        out.Key = static_cast<TWord>(key);  // Qt's codes of letters and digits are their upper-case characters
    else if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        out.Key = static_cast<TWord>(kF1 + (key - Qt::Key_F1));
    for (const TKeyPair& pair : kKeys)
        if (pair.Qt == key)
            out.Key = pair.Vcl;
    return out;
}

QKeySequence KeySequenceOf(TWord key, TShiftState shift)
{
    int qtKey = 0;
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
        qtKey = key;
    else if (key >= kF1 && key < kF1 + 12)
        qtKey = Qt::Key_F1 + (key - kF1);
    for (auto pair = std::rbegin(kKeys); pair != std::rend(kKeys); ++pair)
        if (pair->Vcl == key)
            qtKey = pair->Qt;
    if (qtKey == 0)
        return {};
    Qt::KeyboardModifiers mods;
    if (shift & ssCtrl)
        mods |= Qt::ControlModifier;
    if (shift & ssAlt)
        mods |= Qt::AltModifier;
    if (shift & ssShift)
        mods |= Qt::ShiftModifier;
    return QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(qtKey)));
}
