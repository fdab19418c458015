#pragma once
// The scripted dialogs of a GoogleTest test: a question or search left unscripted
// fails the running test, wherever the exception that follows it ends up.

#include "tools/scripted/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <string>

/// TScriptedDialogs (tools/scripted/scripted_dialogs.h) that reports every unscripted
/// dialog as a failure of the running test, then raises EUnscriptedDialog as ever.
class TTestDialogs : public TScriptedDialogs {
public:
    TTestDialogs()
    {
        SetOnUnscripted([](TUnscripted, const std::string& message) { ADD_FAILURE() << "unscripted: " << message; });
    }
};
