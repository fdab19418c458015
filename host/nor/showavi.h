#pragma once
// Showavi: the busy animation shown while the screen waits for the application server.

class TForm;

/// Kinds of animation.
enum TShowAvi {
    saPesquisa = 0,  ///< looking something up
    saProcessa = 1,  ///< waiting for the application server
};

/// Starts the busy animation over form (the host's main window). Calls nest:
/// the animation stays until the matching number of DeactiveShowAvi.
void ActiveShowAvi(TForm* form, TShowAvi kind);
void ActiveShowAvi(TForm* form, int kind);
/// Ends one ActiveShowAvi; without an active animation it does nothing, so a
/// clean-up path may call it whatever happened before.
void DeactiveShowAvi();
/// Number of animations started and not yet ended.
int ShowAviDepth();
