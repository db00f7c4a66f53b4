#pragma once

// The files the program rewrites (the user file, the shared settings file, each plug-in's settings file in
// "Midi Maps", and every later user file) are never lost to damage: a file that cannot be read is set
// aside as "<name>.unreadable" (numbered when one exists) before anything replaces it, and the user is
// told which file it was and where it now is. Every reader of such a file calls setAsideUnreadableFile.
//
// Threads: any thread but the audio thread (the message goes through the message sink).

#include <juce_core/juce_core.h>

namespace vexley
{
/** Moves a damaged file (or a folder, pipe or device standing where the file belongs) aside beside it, as
    "<name>.unreadable", or "<name>.unreadable.2", ".3"… when that exists, copying when it cannot be moved,
    and tells the user through displayMessageWindow, naming what it was (description, e.g. "The user
    file") and where it is kept. A missing or empty regular file holds nothing to keep: nothing happens. Returns
    where the file was kept, or File() when nothing was kept (the message then says it could not be). */
juce::File setAsideUnreadableFile (const juce::File& file, const juce::String& description);

/** Moves whatever stands at file (a damaged file, an empty one too, a folder, a pipe) aside as
    setAsideUnreadableFile does, but tells no one: for a caller that tells the user in its own words (and, under
    a lock, later). Returns where it was kept, or File() when nothing was there or it could not be kept. */
juce::File keepUnreadableFileAside (const juce::File& file);

/** Why the user folder (appDir) cannot hold the program's files, naming the real error, or nothing when it
    can. A missing one is created with its parents. */
juce::String whyTheUserFolderIsUnusable();

/** Tells the user when the user folder cannot be used, once for each reason while it stays unusable (every
    save below it fails for that one cause). True when it cannot be used. */
bool tellIfTheUserFolderIsUnusable();

/** Tells the user that a save failed (description, e.g. "The user file", and where it was to go), and why, as
    whyFileCannotBeWritten finds it. The file holds what it held before, as every save writes atomically. A file
    below a user folder that cannot be used is covered by what tellIfTheUserFolderIsUnusable says. With
    whyRefused, the save was refused before writing (what it would have written could not be read back) and
    the message says that reason instead. A message is told once for its file: the same failure again says
    nothing until the file is saved (forgetFailedSave) or the message changes. Any thread but the audio thread. */
void reportFailedSave (const juce::File& file, const juce::String& description, const juce::String& whyRefused = {});

/** A save of the file succeeded: its next failure is news. Any thread; cheap while nothing failed. */
void forgetFailedSave (const juce::File& file);

/** Why a file cannot be written where it is, as the file system shows it now: a folder in its place, a disk that
    is read-only or full, a folder that cannot be written; "the disk may be full or read-only" when none shows. */
juce::String whyFileCannotBeWritten (const juce::File& file);

/** Whether a settings file of juce::PropertiesFile may be handed to it and reads as valid there: missing, or
    XML that the scanner accepts with a "PROPERTIES" root. The framework's binary forms are refused (the
    plug-in writes XML; the framework's binary reader is unsafe on hostile counts), and so is an empty file,
    which the framework calls invalid: it holds nothing, and a reader starts afresh without it. */
bool isReadablePropertiesFile (const juce::File& file);
} // namespace vexley
