#include "library/PresetScanner.h"

#include "core/InternalPlugin.h"
#include "foundation/Platform.h"

namespace vexley
{
juce::String Preset_Scanner::exportFolderName()
{
    return juce::String ("pack_installers") + juce::String::charToString ((juce::juce_wchar) 0x2069);
}

Preset_Scanner::Preset_Scanner (InternalPlugin& p, int t, int poll)
    : juce::Thread ("OV Content RESCANNER"),
      reportFile (platform::userDesktopFolder().getChildFile ("broken clip list.txt")),
      exportFolder (platform::userDesktopFolder().getChildFile (exportFolderName())),
      task (t),
      plugin (&p),
      pollStepMs (poll)
{
}

Preset_Scanner::~Preset_Scanner() { stopThread (10000); }
Preset_Scanner* Preset_Scanner::launch (InternalPlugin&, int, int) { return nullptr; }
void Preset_Scanner::stopScannersFor (const InternalPlugin*, int) {}
bool Preset_Scanner::isRunningFor (const InternalPlugin*) { return false; }
int Preset_Scanner::countRunning() { return 0; }
void Preset_Scanner::run() {}
bool Preset_Scanner::loadSync (const juce::String&) { return false; }
void Preset_Scanner::saveSync (bool) {}
void Preset_Scanner::exportPreset (const juce::String&) {}
void Preset_Scanner::exportAllPacks() {}
} // namespace vexley
