#pragma once

// The program's vector icons: plain geometry in abstract units that every user fits into a rectangle
// (drawWithin, button images, menu items, icon selectors). Some take their colours from the palette and
// are rebuilt whenever the palette changes; the rest use fixed colours.

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexley
{
/** The 83 icons of the style sheet, declared in their fixed order. Message thread only. */
class IconSet
{
public:
    IconSet() = default;
    virtual ~IconSet() = default;

    /** Rebuilds every icon (paths, fills, strokes); palette-coloured icons read the palette ids
        (10000 background, 10005 accent, 10006 text, 10020 panel light) from the given look and feel,
        and the dollar glyph uses that look and feel's typeface for a plain font. */
    void buildIcons (const juce::LookAndFeel& lookAndFeel);

    juce::DrawablePath powerGreyIcon;       // 0
    juce::DrawablePath powerGoldIcon;       // 1
    juce::DrawablePath lightningIcon;       // 2
    juce::DrawablePath redDiscDimIcon;      // 3
    juce::DrawablePath redDiscIcon;         // 4
    juce::DrawablePath redRingIcon;         // 5
    juce::DrawablePath blueDiscRedRingIcon; // 6
    juce::DrawablePath layersIcon;          // 7
    juce::DrawablePath playIcon;            // 8
    juce::DrawablePath pauseIcon;           // 9
    juce::DrawablePath playLightIcon;       // 10
    juce::DrawablePath playOutlineIcon;     // 11
    juce::DrawablePath downloadBarIcon;     // 12
    juce::DrawablePath stopDarkIcon;        // 13
    juce::DrawablePath nextIcon;            // 14
    juce::DrawablePath previousIcon;        // 15
    juce::DrawablePath stopIcon;            // 16
    juce::DrawablePath uploadIcon;          // 17
    juce::DrawablePath downloadIcon;        // 18
    juce::DrawablePath newFolderIcon;       // 19
    juce::DrawablePath shareIcon;           // 20
    juce::DrawablePath closeIcon;           // 21
    juce::DrawablePath syncDarkIcon;        // 22
    juce::DrawablePath syncIcon;            // 23
    juce::DrawablePath syncGreenIcon;       // 24
    juce::DrawablePath radioWhiteIcon;      // 25
    juce::DrawablePath radioIcon;           // 26
    juce::DrawablePath radioGreenIcon;      // 27
    juce::DrawablePath prohibitedIcon;      // 28
    juce::DrawablePath prohibitedRedIcon;   // 29
    juce::DrawablePath setSquareIcon;       // 30
    juce::DrawablePath setSquareGoldIcon;   // 31
    juce::DrawablePath swapIcon;            // 32
    juce::DrawablePath forwardIcon;         // 33
    juce::DrawablePath forwardBlueIcon;     // 34
    juce::DrawablePath backIcon;            // 35
    juce::DrawablePath backBlueIcon;        // 36
    juce::DrawablePath windowIcon;          // 37
    juce::DrawablePath listIcon;            // 38
    juce::DrawablePath listGoldIcon;        // 39
    juce::DrawablePath menuIcon;            // 40
    juce::DrawablePath copiesIcon;          // 41
    juce::DrawablePath copiesLightIcon;     // 42
    juce::DrawablePath arrowUpIcon;         // 43
    juce::DrawablePath arrowRightIcon;      // 44
    juce::DrawablePath arrowUpGoldIcon;     // 45
    juce::DrawablePath arrowDownIcon;       // 46
    juce::DrawablePath arrowDownGoldIcon;   // 47
    juce::DrawablePath homeIcon;            // 48
    juce::DrawablePath homeGoldIcon;        // 49
    juce::DrawablePath starIcon;            // 50
    juce::DrawablePath keyboardIcon;        // 51
    juce::DrawablePath speakerIcon;         // 52
    juce::DrawablePath gridIcon;            // 53
    juce::DrawablePath addIcon;             // 54
    juce::DrawablePath crossIcon;           // 55
    juce::DrawablePath folderIcon;          // 56
    juce::DrawablePath documentIcon;        // 57
    juce::DrawablePath lockIcon;            // 58
    juce::DrawablePath dollarIcon;          // 59
    juce::DrawablePath checkIcon;           // 60
    juce::DrawablePath searchIcon;          // 61
    juce::DrawablePath zoomInIcon;          // 62
    juce::DrawablePath cameraIcon;          // 63
    juce::DrawablePath cloudIcon;           // 64
    juce::DrawablePath bookIcon;            // 65
    juce::DrawablePath userIcon;            // 66
    juce::DrawablePath adsrIcon;            // 67
    juce::DrawablePath mixerIcon;           // 68
    juce::DrawablePath randomWaveIcon;      // 69
    juce::DrawablePath sineWaveIcon;        // 70
    juce::DrawablePath colourSwatchIcon;    // 71
    juce::DrawablePath gearIcon;            // 72
    juce::DrawablePath reloadIcon;          // 73
    juce::DrawablePath barsIcon;            // 74
    juce::DrawablePath blankIcon;           // 75: never given a path
    juce::DrawablePath lowPassIcon;         // 76
    juce::DrawablePath highPassIcon;        // 77
    juce::DrawablePath bandPassIcon;        // 78
    juce::DrawablePath notchIcon;           // 79
    juce::DrawablePath lowShelfIcon;        // 80
    juce::DrawablePath highShelfIcon;       // 81
    juce::DrawablePath bandShelfIcon;       // 82

private:
    JUCE_DECLARE_NON_COPYABLE (IconSet)
};
} // namespace vexley
