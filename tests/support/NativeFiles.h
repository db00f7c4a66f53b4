#pragma once

// Files at paths given as the system's bytes, made and read without the program's own writers and readers: for
// a test of a path that is not UTF-8 (a Latin-1 folder), whose setting-up must not depend on the code it tests.

#include <juce_data_structures/juce_data_structures.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vexley::test
{
/** Writes a tree's bytes (ValueTree::writeToStream) at a path given as the system's bytes, its folders first,
    without the program's own writers: for a path that is not UTF-8. */
inline bool writeTreeAt (const std::string& path, const juce::ValueTree& tree)
{
    std::error_code ignored;
    std::filesystem::create_directories (std::filesystem::path (path).parent_path(), ignored);
    juce::MemoryOutputStream bytes;
    tree.writeToStream (bytes);
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (static_cast<const char*> (bytes.getData()), (std::streamsize) bytes.getDataSize());
    return out.good();
}

/** The tree at such a path, read with the framework's reader; invalid when there is none. */
inline juce::ValueTree treeAt (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    const std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    return juce::ValueTree::readFromData (bytes.data(), bytes.size());
}
} // namespace vexley::test
