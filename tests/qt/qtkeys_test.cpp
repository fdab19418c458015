// The one translation of Qt's keys into the toolkit's codes, and of the toolkit's
// shortcuts into Qt key sequences, that the grid, the edits, the form and the menus use.

#include "host/qt/qtkeys.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

TEST(QtKeys, KeyPressesInTheToolkitsCodes)
{
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    struct TCase {
        const char* Name;
        int Key;
        Qt::KeyboardModifiers Mods;
        TWord Code;
        TShiftState Shift;
    } cases[] = {
        {"down", Qt::Key_Down, none, VK_DOWN, ssNone},
        {"shift+left", Qt::Key_Left, Qt::ShiftModifier, VK_LEFT, ssShift},
        {"keypad enter", Qt::Key_Enter, Qt::KeypadModifier, VK_RETURN, ssNone},
        {"return", Qt::Key_Return, none, VK_RETURN, ssNone},
        {"ctrl+page down", Qt::Key_PageDown, Qt::ControlModifier, VK_NEXT, ssCtrl},
        {"page up", Qt::Key_PageUp, none, VK_PRIOR, ssNone},
        {"shift+tab", Qt::Key_Backtab, none, VK_TAB, ssShift},
        {"alt+down", Qt::Key_Down, Qt::AltModifier, VK_DOWN, ssAlt},
        {"backspace", Qt::Key_Backspace, none, VK_BACK, ssNone},
        {"escape", Qt::Key_Escape, none, VK_ESCAPE, ssNone},
        {"delete", Qt::Key_Delete, none, VK_DELETE, ssNone},
        {"insert", Qt::Key_Insert, none, VK_INSERT, ssNone},
        {"home, end", Qt::Key_End, none, VK_END, ssNone},
        {"F2", Qt::Key_F2, none, VK_F2, ssNone},
        {"F4", Qt::Key_F4, none, VK_F4, ssNone},
        {"ctrl+A", Qt::Key_A, Qt::ControlModifier, 'A', ssCtrl},
        {"alt+shift+z", Qt::Key_Z, Qt::AltModifier | Qt::ShiftModifier, 'Z', ssAlt | ssShift},
        {"digit", Qt::Key_7, none, '7', ssNone},
        {"no code", Qt::Key_Print, none, 0, ssNone},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QKeyEvent event(QEvent::KeyPress, c.Key, c.Mods);
        const TKeyStroke stroke = KeyStrokeOf(event);
        EXPECT_EQ(stroke.Key, c.Code);
        EXPECT_EQ(stroke.Shift, c.Shift);
    }
}

TEST(QtKeys, ShortcutsAsQtKeySequences)
{
    struct TCase {
        TWord Key;
        TShiftState Shift;
        const char* Shown;
    } cases[] = {
        {VK_INSERT, ssNone, "Ins"}, {VK_DELETE, ssCtrl, "Ctrl+Del"}, {VK_RETURN, ssNone, "Return"},
        {VK_F2 - 1, ssNone, "F1"},  {VK_F5, ssShift, "Shift+F5"},    {'L', ssCtrl | ssAlt, "Ctrl+Alt+L"},
        {'9', ssAlt, "Alt+9"},      {VK_DOWN, ssNone, "Down"},       {0, ssCtrl, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Shown);
        EXPECT_EQ(KeySequenceOf(c.Key, c.Shift).toString(QKeySequence::PortableText).toStdString(), c.Shown);
    }
    // Every key code that comes from Qt goes back to a key with that code.
    for (int key : {Qt::Key_Down, Qt::Key_PageUp, Qt::Key_F12, Qt::Key_Q, Qt::Key_Escape, Qt::Key_Backspace}) {
        const TKeyStroke stroke = KeyStrokeOf(QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
        const QKeySequence back = KeySequenceOf(stroke.Key, stroke.Shift);
        ASSERT_EQ(back.count(), 1);
        EXPECT_EQ(back[0].key(), key);
    }
}
