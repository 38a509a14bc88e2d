#pragma once
// The hook through which the editor's scripts reach the standalone program that hosts them
// (platformGUI.showAudioAndMidiSetup). The program points currentStandalone at its content component
// once that exists; the plug-in library never sets it, so in a host it stays null and the scripts'
// call does nothing. Message thread.

struct lua_State;

namespace orv::StandaloneInterface {

class Standalone {
public:
    // Opens the program's audio and MIDI setup dialog.
    virtual void showAudioAndMidiSetup() = 0;
    // Adds the program's own functions to an editor's Lua state; nothing by default.
    virtual void extendEditorLuaState(lua_State*) {}

protected:
    // Not deleted through the interface.
    ~Standalone() = default;
};

// One per executable or library image: the plug-in library has its own, which stays null.
inline Standalone* currentStandalone = nullptr;

} // namespace orv::StandaloneInterface
