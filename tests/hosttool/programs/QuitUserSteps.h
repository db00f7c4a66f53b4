#pragma once

// What the quit host does as a user would before it quits: a preset step through its MIDI input (which sets off
// the plug-in's searcher, whose pass lists the user's presets in the library), and in the editor, in a window
// of its own (a display and xdotool needed), a MIDI learn and a favourite, and, leaving it open, a colour
// scheme and a size. The pointer and keys go through the X server as a user's do; the places in the editor are
// this version's layout, scaled to the editor's width.

#include "hosttool/HostWindow.h"
#include "hosttool/HostedPlugin.h"

#include <string>
#include <vector>

namespace vexley::quithost
{
AAX_CMidiPacket midiPacket (uint8_t status, uint8_t data1, uint8_t data2, uint32_t length);

/** One short block of silence with the MIDI. */
void processMidi (host::HostedEffect& effect, const std::vector<AAX_CMidiPacket>& midi);

/** Says why a step failed; false. */
bool said (const char* why);

/** Opens the editor in `window` and waits until it has drawn itself. What it loaded into the process (the graphics
    driver) stays loaded from then on. */
bool openTheEditor (host::HostedEffect& effect, host::HostWindow& window);

/** The preset step and the searcher's pass, then, `inTheEditorToo`, the MIDI learn and the favourite (the editor
    is closed again). Says what it made: "library change: made", "learnt: <id> from controller 21".
    `leaveTheEditorOpen`: the colour scheme changed and the editor's corner dragged too ("hue picked: <h>",
    "editor size: <w> x <h>"), and the editor left open in its window. */
bool makeWhatAUserMakes (host::HostedEffect& effect, bool inTheEditorToo, bool leaveTheEditorOpen = false);
} // namespace vexley::quithost
