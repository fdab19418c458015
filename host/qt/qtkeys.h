#pragma once
// The one translation between Qt's keys and the toolkit's key codes, both ways: the
// views hand their key presses to the controls in the toolkit's codes, and the menus
// show the toolkit's shortcuts as Qt key sequences.

#include "host/vcl/controls.h"

#include <QKeySequence>

class QKeyEvent;

/// A key as the toolkit's controls take it: its code and the modifiers held.
struct TKeyStroke {
    /// VK_ code of a navigation, editing or function key; the upper-case character
    /// of a letter or digit; 0 for any other key.
    TWord Key = 0;
    /// ssShift, ssCtrl and ssAlt as held (Shift+Tab comes as VK_TAB with ssShift).
    TShiftState Shift = ssNone;
};

/// The key pressed in event.
TKeyStroke KeyStrokeOf(const QKeyEvent& event);

/// The Qt key sequence of a toolkit shortcut; an empty one for a key that Qt has no
/// key for.
QKeySequence KeySequenceOf(TWord key, TShiftState shift);
