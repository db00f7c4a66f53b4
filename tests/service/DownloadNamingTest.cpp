// Where downloads land: the naming table, previews answered by their full-quality sibling, and every
// way a name from the service could try to leave the download folders.

#include "service/DownloadNaming.h"

#include "foundation/Shared.h"
#include "service/ServiceAddress.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Never contacted: naming is pure.
const juce::String base = "http://127.0.0.1:9";

// The text is appended as it stands, so escapes such as %2E reach the naming code undecoded.
juce::URL at (const juce::String& pathAndQuery)
{
    return juce::URL (base + pathAndQuery);
}

// The values are given unescaped and withParameter keeps them as parameters, so "../x" arrives as
// a preset name and not as part of the URL's path.
juce::URL presetDownload (const juce::String& product, const juce::String& preset)
{
    return juce::URL (base + "/presets/download_preset/").withParameter ("preset_name", preset).withParameter ("product_name", product);
}

// A preset download is recognised by the configured service address, so each test sets that
// address and restores the usual one afterwards.
class DownloadNaming : public ::testing::Test
{
protected:
    void SetUp() override { vexley::setServiceBaseAddress (base); }
    void TearDown() override { vexley::reloadServiceBaseAddress(); }
};
} // namespace

TEST_F (DownloadNaming, PlacesEachKindOfDownload)
{
    // Preset downloads go to the product's folder with .fx added, except that the product "sfz",
    // in either letter case, goes to the sample banks without an extension. Other links keep their
    // decoded path, with backslashes as separators and doubled separators merged. A query goes in
    // brackets before the extension, or becomes the file name when the path ends in a slash.
    // Slashes inside it turn into underscores, so "../../up" gives ".._.._up" and cannot climb.
    const struct
    {
        juce::URL url;
        juce::File expected;
    } cases[] = {
        { presetDownload ("Vexley", "Warm Sweep"), presetDir.getChildFile ("Vexley/Warm Sweep.fx") },
        { presetDownload ("sfz", "Bank1"), sampleBanksDir.getChildFile ("Bank1") },
        { presetDownload ("Vexley", "Pack A/Warm"), presetDir.getChildFile ("Vexley/Pack A/Warm.fx") },
        // Another letter case, or more path, is no preset download.
        { at ("/Presets/download_preset/foo.fx"), downloadDirectory.getChildFile ("Presets/download_preset/foo.fx") },
        { at ("/presets/download_preset/extra.fx"), downloadDirectory.getChildFile ("presets/download_preset/extra.fx") },
        { juce::URL ("https://cdn.example/audio-market/packs/7/loop.wav"), downloadDirectory.getChildFile ("API/audio-market/packs/7/loop.wav") },
        { at ("/files/my%20loop+one.wav"), downloadDirectory.getChildFile ("files/my loop one.wav") },
        { at ("/a\\b//c.txt"), downloadDirectory.getChildFile ("a/b/c.txt") },
        // The query is part of the name: two pack images are two files.
        { at ("/pack/get_pack_image/").withParameter ("pack_id", "7"), downloadDirectory.getChildFile ("pack/get_pack_image/pack_id=7") },
        { at ("/pack/get_pack_image/").withParameter ("pack_id", "8"), downloadDirectory.getChildFile ("pack/get_pack_image/pack_id=8") },
        { juce::URL ("https://cdn.example/img/cover.png?v=3"), downloadDirectory.getChildFile ("img/cover(v=3).png") },
        { at ("/img/x.png").withParameter ("path", "../../up"), downloadDirectory.getChildFile ("img/x(path=.._.._up).png") },
    };

    for (const auto& c : cases)
        EXPECT_EQ (vexley::getLocalFileForDownload (c.url).getFullPathName(), c.expected.getFullPathName())
            << c.url.toString (true);
}

// An empty juce::File is the refusal. Callers must treat it as "no place for this download", never
// as a path.
TEST_F (DownloadNaming, RefusesNamesThatLeaveTheirFolder)
{
    // Names are judged after decoding: %2e%2e%2f is one part in the link but becomes "../" on
    // disk. An absolute path, a drive letter or a leading "~" would replace the download folder
    // instead of extending it. The bare base, "/" and an empty bank name would mean a folder
    // itself rather than something in it.
    const juce::URL refused[] = {
        at ("/../etc/passwd"),
        at ("/files/../../../etc/passwd"),
        at ("/a/%2E%2E/%2E%2E/b.wav"),
        at ("/a/%2e%2e%2f%2e%2e%2fb.wav"),
        at ("/a/..%5C..%5Cb.wav"),
        at ("/a\\..\\..\\b.wav"),
        at ("//etc/passwd"),
        at ("/%2Fetc%2Fpasswd"),
        at ("/C:/Windows/system.ini"),
        at ("/~/.bashrc"),
        at ("/%7E/.bashrc"),
        at ("/audio-market/../../../x.wav"),
        at ("/"),
        juce::URL (base),
        presetDownload ("Vexley", "../../../evil"),
        presetDownload ("Vexley", "/etc/passwd"),
        presetDownload ("../..", "x"),
        presetDownload ("~", "x"),
        presetDownload ("SFZ", "../bank"),
        presetDownload ("SFZ", ""),
        at ("/a/b%F2x.wav"), // escapes that decode to bytes that are not UTF-8
        at ("/a/b.wav?x=..%F2x"),
        juce::URL (base + "/presets/download_preset/?preset_name=a%C0%AFb&product_name=Vexley"),
    };

    for (const auto& url : refused)
        EXPECT_EQ (vexley::getLocalFileForDownload (url), juce::File()) << url.toString (true);
}

// The two tokens have the same length and differ only in their last character. Cutting the query
// short would give both the same file, so the shortened name has to depend on the whole query.
TEST_F (DownloadNaming, LongQueriesStayShortAndDistinct)
{
    const auto first = vexley::getLocalFileForDownload (at ("/clip.wav").withParameter ("token", juce::String::repeatedString ("a", 600)));
    const auto second = vexley::getLocalFileForDownload (at ("/clip.wav").withParameter ("token", juce::String::repeatedString ("a", 599) + "b"));

    EXPECT_LT (first.getFileName().length(), 100);
    EXPECT_EQ (first.getFileExtension(), ".wav");
    EXPECT_NE (first, second);
    EXPECT_EQ (first.getParentDirectory(), downloadDirectory);
}

// Siblings are added one by one, each preferred to those before it: .mp3, then .flac over .mp3,
// then .aif over both. The sibling's name is the preview's without "_p", so loop_p.mp3 looks for
// loop with another extension.
TEST_F (DownloadNaming, PreviewsAreAnsweredByTheirFullQualitySibling)
{
    const auto folder = downloadDirectory.getChildFile ("previews");
    ASSERT_TRUE (folder.createDirectory());
    const auto preview = at ("/previews/loop_p.mp3");

    // Without a sibling the preview keeps its own name, which is where it will be downloaded.
    EXPECT_EQ (vexley::getLocalFileForDownload (preview), folder.getChildFile ("loop_p.mp3")) << "no sibling yet";

    ASSERT_TRUE (folder.getChildFile ("loop.mp3").create());
    EXPECT_EQ (vexley::getLocalFileForDownload (preview), folder.getChildFile ("loop.mp3"));

    ASSERT_TRUE (folder.getChildFile ("loop.flac").create());
    EXPECT_EQ (vexley::getLocalFileForDownload (preview), folder.getChildFile ("loop.flac"));

    ASSERT_TRUE (folder.getChildFile ("loop.aif").create());
    // The folder takes a sibling's name to show that only files count. The answer stays loop.aif.
    ASSERT_TRUE (folder.getChildFile ("loop.wav").createDirectory()) << "a folder of that name is no sibling";
    EXPECT_EQ (vexley::getLocalFileForDownload (preview), folder.getChildFile ("loop.aif"));

    EXPECT_EQ (vexley::getLocalFileForDownload (at ("/previews/loop_P.mp3")), folder.getChildFile ("loop_P.mp3"))
        << "only \"_p.mp3\" marks a preview";

    // The siblings must go, since they would answer previews of the same name in later tests.
    folder.deleteRecursively();
}

// The query is worked in before "_p.mp3" and not before the extension. Otherwise the name would no
// longer end in the preview mark and its sibling would never be found.
TEST_F (DownloadNaming, APreviewWithAQueryStaysAPreview)
{
    const auto folder = downloadDirectory.getChildFile ("previews");
    const auto first = vexley::getLocalFileForDownload (at ("/previews/loop_p.mp3").withParameter ("token", "abc"));
    const auto second = vexley::getLocalFileForDownload (at ("/previews/loop_p.mp3").withParameter ("token", "abd"));

    EXPECT_TRUE (first.getFileName().startsWith ("loop")) << first.getFullPathName();
    EXPECT_TRUE (first.getFileName().endsWith ("_p.mp3")) << first.getFullPathName();
    EXPECT_EQ (first.getParentDirectory(), folder);
    EXPECT_NE (first, second) << "two queries, two files";
    // "loop" and "_p.mp3" take 10 characters, so at most 13 remain for what stands for the query.
    EXPECT_LT (first.getFileName().length(), 24) << "a short hash, not the query";
    // The same link must give the same name each time, or a finished download would not be
    // recognised.
    EXPECT_EQ (vexley::getLocalFileForDownload (at ("/previews/loop_p.mp3").withParameter ("token", "abc")), first);

    // The preview rule still applies to it: a full-quality sibling of its own name answers it.
    ASSERT_TRUE (folder.createDirectory());
    // Dropping two characters removes "_p" and leaves "loop" with its hash, so the sibling belongs
    // to this query alone.
    const auto sibling = first.getSiblingFile (first.getFileNameWithoutExtension().dropLastCharacters (2) + ".wav");
    ASSERT_TRUE (sibling.create());
    EXPECT_EQ (vexley::getLocalFileForDownload (at ("/previews/loop_p.mp3").withParameter ("token", "abc")), sibling);

    // A name ending in _p.wav is no preview, so the general rule applies and the extension stays
    // last.
    EXPECT_EQ (vexley::getLocalFileForDownload (at ("/previews/loop_p.wav").withParameter ("t", "1")).getFileExtension(), ".wav");
    folder.deleteRecursively();
}

TEST_F (DownloadNaming, PresetDownloadsFollowTheConfiguredBase)
{
    // The base has a path of its own here, so the preset path has to be recognised after "/api"
    // and not at the root of the host.
    vexley::setServiceBaseAddress ("http://127.0.0.1:9/api/");
    const auto url = juce::URL ("http://127.0.0.1:9/api/presets/download_preset/").withParameter ("preset_name", "A").withParameter ("product_name", "Vexley");
    EXPECT_EQ (vexley::getLocalFileForDownload (url), presetDir.getChildFile ("Vexley/A.fx"));

    // With no base there is nothing to match the link against. The same URL then falls under the
    // general rule, with its whole path and query as the name.
    vexley::setServiceBaseAddress ("");
    EXPECT_EQ (vexley::getLocalFileForDownload (url), downloadDirectory.getChildFile ("api/presets/download_preset/preset_name=A&product_name=Vexley"))
        << "with the service disabled nothing is a preset download";
}

TEST_F (DownloadNaming, HostileNamesWithControlCharactersOrTooLongAreRefused)
{
    // One character over the limit: a name of 200 is accepted further down.
    const auto longName = juce::String::repeatedString ("a", 201);
    // Each part has only 10 characters, but the hundred of them with their slashes make 1100. This
    // is refused for the length of the whole path, not of a part.
    const auto deepPath = juce::String::repeatedString ("/abcdefghij", 100);
    // Over-long spellings count as what they decode to: C0 80 and E0 80 80 as NUL, C1 BF as 7F.
    // Some literals are split in two so that a following letter such as "b" is not read as one
    // more digit of the hex escape.
    const juce::URL refused[] = {
        juce::URL ("https://cdn.example/a%00b"),
        at ("/a%00b.wav"),
        at ("/dir%00/b.wav"),
        at ("/a%0ab.wav"),
        at ("/a%0Ab.wav"),
        at ("/a%0Db.wav"),
        at ("/a%09b.wav"),
        at ("/a%1Fb.wav"),
        at ("/a%7Fb.wav"),
        at ("/a%C0%80b.wav"),
        at ("/a%E0%80%80b.wav"),
        at ("/a%C1%BFb.wav"),
        at ("/img/x.png").withParameter ("v", "a\nb"),
        at ("/img/x.png").withParameter ("a\tb", "1"),
        presetDownload ("Vexley", "Warm\nSweep"),
        presetDownload ("Vex\x01ley", "Warm"),
        presetDownload ("SFZ", "bank\x7f"),
        at ("/" + longName + ".wav"),
        at ("/files/" + longName),
        at (deepPath + "/x.wav"),
        presetDownload ("Vexley", longName),
        presetDownload (longName, "Warm"),
        // C1 controls, and direction marks and overrides that would show a name as another, raw or escaped.
        at ("/a%C2%85b.wav"),
        at ("/a%C2%9Bb.wav"),
        at ("/a%E2%80%AEb.wav"),
        at ("/a%E2%81%A6b.wav"),
        at ("/a%E2%80%8Fb.wav"),
        presetDownload ("Vexley", juce::String (juce::CharPointer_UTF8 ("Warm\xe2\x80\xae"
                                                                        "xf.exe"))),
        presetDownload ("Vexley", juce::String (juce::CharPointer_UTF8 ("Warm\xc2\x85"))),
        at ("/img/x.png").withParameter ("v", juce::String (juce::CharPointer_UTF8 ("a\xc2\x9b"
                                                                                    "b"))),
        // A leading dot would hide the file, or a folder and all below it, from every list.
        presetDownload ("Vexley", ".hidden"),
        presetDownload ("Vexley", ""),
        presetDownload (".Vexley", "Warm"),
        at ("/presets/download_preset/"),
        at ("/files/.hidden.wav"),
        at ("/.cache/x.wav"),
        at ("/a/%2Ehidden.wav"),
    };

    // The link is cut to 120 characters in the message because some of these run to over a
    // thousand.
    for (const auto& url : refused)
        EXPECT_EQ (vexley::getLocalFileForDownload (url), juce::File()) << url.toString (true).substring (0, 120);

    // Just within the limits, a "%" that escapes no control character, and dots further into a name are names
    // like any other.
    EXPECT_EQ (vexley::getLocalFileForDownload (presetDownload ("Vexley", "Wait...")), presetDir.getChildFile ("Vexley/Wait....fx"));
    EXPECT_EQ (vexley::getLocalFileForDownload (at ("/a/b.c.wav")), downloadDirectory.getChildFile ("a/b.c.wav"));
    const auto longest = juce::String::repeatedString ("a", 200);
    EXPECT_EQ (vexley::getLocalFileForDownload (at ("/" + longest)), downloadDirectory.getChildFile (longest));
    // Decoding happens once: %25 becomes "%", and the "00" after it stays plain text. A second
    // pass would turn the name into one with a NUL.
    EXPECT_EQ (vexley::getLocalFileForDownload (at ("/a%2500b.wav")), downloadDirectory.getChildFile ("a%00b.wav"));
    // The added extension counts towards the limit: 197 characters and ".fx" make exactly 200.
    EXPECT_EQ (vexley::getLocalFileForDownload (presetDownload ("Vexley", longest.substring (3))),
               presetDir.getChildFile ("Vexley/" + longest.substring (3) + ".fx"));
}

// The links are checked as text by urlOfServiceLink before they become a URL, because a decoded
// NUL can end a string early. "Slow Bloom%00x" would then pass for "Slow Bloom", a preset that
// exists.
TEST_F (DownloadNaming, HostileLinksEscapingAControlCharacterNameNoFile)
{
    // The existing files that a link cut short at its escaped NUL would name.
    const auto preset = presetDir.getChildFile ("Vexley/Slow Bloom.fx");
    const auto clip = vexley::getLocalFileForDownload (at ("/a.wav?x=1"));
    // Both files are really there, so a link cut short would name an existing file and the test
    // would notice.
    ASSERT_TRUE (preset.create());
    ASSERT_TRUE (clip.create());

    // The escape appears in turn in a value, in a parameter's name and in the path, since each of
    // them is decoded.
    const juce::String refused[] = {
        base + "/presets/download_preset/?preset_name=Slow%20Bloom%00x&product_name=Vexley",
        base + "/presets/download_preset/?preset_name=Slow%20Bloom&product_name=Vexley%00",
        base + "/a.wav?x=1%00evil",
        base + "/a.wav?x%00y=1",
        base + "/a.wav?x=1&y=%0a",
        base + "/a%00.wav",
        // A NUL spelt over-long is a NUL to the framework's decoding.
        base + "/presets/download_preset/?preset_name=Slow%20Bloom%C0%80x&product_name=Vexley",
        base + "/presets/download_preset/?preset_name=Slow%20Bloom%E0%80%80x&product_name=Vexley",
        base + "/presets/download_preset/?preset_name=Slow%20Bloom%F0%80%80%80x&product_name=Vexley",
        base + "/a.wav?x=1%C0%80evil",
        base + "/a%C0%80.wav",
        // Other escapes that decode to no UTF-8: a lone lead byte, a stray continuation, a surrogate.
        base + "/a.wav?x=1%C3",
        base + "/a.wav?x=1%80",
        base + "/a.wav?x=%ED%A0%80",
    };
    for (const auto& link : refused)
    {
        const auto url = vexley::urlOfServiceLink (link);
        // A refused link becomes an empty URL, and that in turn names no file. Callers may
        // therefore pass the result on without testing it first.
        EXPECT_TRUE (url.isEmpty()) << link;
        EXPECT_EQ (vexley::getLocalFileForDownload (url).getFullPathName(), juce::String()) << link;
    }

    // The same links without the escape name their files, and an escaped "%" is no control character.
    EXPECT_EQ (vexley::getLocalFileForDownload (vexley::urlOfServiceLink (base + "/presets/download_preset/?preset_name=Slow%20Bloom&product_name=Vexley")), preset);
    EXPECT_EQ (vexley::getLocalFileForDownload (vexley::urlOfServiceLink (base + "/a.wav?x=1")), clip);
    // The value is decoded a single time, so %2500 yields the three characters "%00" and no NUL.
    EXPECT_EQ (vexley::urlOfServiceLink (base + "/a.wav?x=1%2500").getParameterValues(), juce::StringArray ("1%00"));
    // The escapes decode to U+0085, U+202E and U+2067.
    for (const auto* link : { "/a.wav?x=%C2%85", "/a.wav?x=%E2%80%AE", "/a%E2%81%A7.wav" })
        EXPECT_TRUE (vexley::urlOfServiceLink (base + link).isEmpty()) << link << ": a C1 control or a direction override";
    // The same kind of character is refused when it stands in the link unescaped.
    EXPECT_TRUE (vexley::urlOfServiceLink (juce::String (juce::CharPointer_UTF8 ("http://127.0.0.1:9/a\xe2\x80\xae.wav"))).isEmpty());
    // Other characters beyond ASCII pass, here é and €, so the check does not simply refuse all
    // high bytes.
    EXPECT_EQ (vexley::urlOfServiceLink (base + "/a.wav?x=%C3%A9%E2%82%AC").getParameterValues(), juce::StringArray (juce::CharPointer_UTF8 ("\xc3\xa9\xe2\x82\xac")));

    // The created preset and clip are removed so that no later test finds them.
    presetDir.deleteRecursively();
    downloadDirectory.deleteRecursively();
}

TEST_F (DownloadNaming, HostilePartsStartingWithATildeAreNamesLikeAnyOther)
{
    // Only a whole path starting with "~" could mean a home folder; further in, "~" begins an ordinary name.
    // (Expected paths are spelled out: the framework would read a child named "~x" as a home folder.)
    const auto below = [] (const juce::File& folder, const juce::String& relative) {
        // Joined as text because getChildFile would take a relative path beginning with "~" for an
        // absolute one.
        return folder.getFullPathName() + "/" + relative;
    };
    // The "~" and 199 more characters make 200, the longest name accepted, so handling the "~"
    // must not add to the length.
    const auto longName = "~" + juce::String::repeatedString ("x", 199);
    // A tilde written as %7e gives the same file as a plain one. A "." part is dropped, so
    // /a/./~x.wav?v=1 ends as a/~x(v=1).wav, and a product may itself contain a folder starting
    // with "~".
    const struct
    {
        juce::URL url;
        juce::String expected;
    } cases[] = {
        { at ("/a/" + longName), below (downloadDirectory, "a/" + longName) },
        { at ("/a/%7e" + longName.substring (1)), below (downloadDirectory, "a/" + longName) },
        { at ("/a/%7E/b/~y.wav"), below (downloadDirectory, "a/~/b/~y.wav") },
        { at ("/a/~root/profile"), below (downloadDirectory, "a/~root/profile") },
        { at ("/a/./~x.wav?v=1"), below (downloadDirectory, "a/~x(v=1).wav") },
        { presetDownload ("Vexley/" + longName, "Warm"), below (presetDir, "Vexley/" + longName + "/Warm.fx") },
    };

    for (const auto& c : cases)
        EXPECT_EQ (vexley::getLocalFileForDownload (c.url).getFullPathName(), c.expected) << c.url.toString (true).substring (0, 120);

    // A preview of such a name is answered by its sibling too.
    const juce::File sibling (below (downloadDirectory, "a/~loop.wav"));
    ASSERT_TRUE (sibling.create());
    EXPECT_EQ (vexley::getLocalFileForDownload (at ("/a/~loop_p.mp3")), sibling);
    downloadDirectory.deleteRecursively();
}

// A name can be harmless as text and still lead elsewhere through a symbolic link on the disk.
// These cases need real folders and links, unlike the tests that only compare names.
TEST_F (DownloadNaming, HostileLinksInsideTheFoldersAreNotFollowedOut)
{
    vexley::test::TempFolder outside;
    const auto elsewhere = outside / "elsewhere";
    ASSERT_TRUE (elsewhere.getChildFile ("loop.wav").create());
    // The folders have to exist before links can be made in them.
    for (const auto& folder : { downloadDirectory, presetDir, sampleBanksDir })
        ASSERT_TRUE (folder.createDirectory());

    const auto inside = downloadDirectory.getChildFile ("real");
    ASSERT_TRUE (inside.createDirectory());
    // In JUCE the link is created at the argument and points to the object the call is made on:
    // "out" leads to elsewhere.
    ASSERT_TRUE (elsewhere.createSymbolicLink (downloadDirectory.getChildFile ("out"), true));
    ASSERT_TRUE (elsewhere.createSymbolicLink (presetDir.getChildFile ("Linked"), true));
    ASSERT_TRUE (elsewhere.createSymbolicLink (sampleBanksDir.getChildFile ("bank"), true));
    ASSERT_TRUE (elsewhere.getChildFile ("loop.wav").createSymbolicLink (downloadDirectory.getChildFile ("file.wav"), true));
    ASSERT_TRUE (inside.createSymbolicLink (downloadDirectory.getChildFile ("within"), true));
    // The target does not exist, so the link cannot be followed to see where it ends. It must
    // still count as leading out, not as a folder yet to be created.
    ASSERT_TRUE (juce::File ("/nonexistent/vexley").createSymbolicLink (downloadDirectory.getChildFile ("dangling"), true));

    // The link may be the first folder, the file itself or a parent further up, and each of the
    // three download folders has one.
    const juce::URL refused[] = {
        at ("/out/x.wav"),
        at ("/out/deeper/x.wav"),
        at ("/file.wav"),
        at ("/dangling/x.wav"),
        presetDownload ("Linked", "Warm"),
        presetDownload ("SFZ", "bank"),
        presetDownload ("SFZ", "bank/inner"),
    };
    for (const auto& url : refused)
        EXPECT_EQ (vexley::getLocalFileForDownload (url), juce::File()) << url.toString (true);

    // The link that keeps each out is named, for the user who made it.
    const juce::File links[] = {
        downloadDirectory.getChildFile ("out"),
        downloadDirectory.getChildFile ("out"),
        downloadDirectory.getChildFile ("file.wav"),
        downloadDirectory.getChildFile ("dangling"),
        presetDir.getChildFile ("Linked"),
        sampleBanksDir.getChildFile ("bank"),
        sampleBanksDir.getChildFile ("bank"),
    };
    for (size_t i = 0; i < std::size (refused); ++i)
        EXPECT_EQ (vexley::linkKeepingOutDownload (refused[i]), links[i]) << refused[i].toString (true);
    // No link is to blame in these: the first stays inside, the second is refused for its ".."
    // parts, and the third is an ordinary name.
    for (const auto& url : { at ("/within/x.wav"), at ("/out/../../x.wav"), at ("/plain.wav") })
        EXPECT_EQ (vexley::linkKeepingOutDownload (url), juce::File()) << url.toString (true);

    EXPECT_EQ (vexley::getLocalFileForDownload (at ("/within/x.wav")), downloadDirectory.getChildFile ("within/x.wav"))
        << "a link that stays inside is followed";

    // A preview is not answered by a sibling that leads out.
    const auto previews = downloadDirectory.getChildFile ("previews");
    ASSERT_TRUE (previews.createDirectory());
    ASSERT_TRUE (elsewhere.getChildFile ("loop.wav").createSymbolicLink (previews.getChildFile ("loop.wav"), true));
    // The sibling loop.wav would normally be preferred, but it is a link to a file outside. The
    // preview falls back to its own name instead of being refused.
    EXPECT_EQ (vexley::getLocalFileForDownload (at ("/previews/loop_p.mp3")), previews.getChildFile ("loop_p.mp3"));

    // The argument false keeps the deletion from following links. Otherwise clearing these folders
    // would also delete what lies in "elsewhere".
    for (const auto& folder : { downloadDirectory, presetDir, sampleBanksDir })
        folder.deleteRecursively (false);
    // Confirms that the clean-up removed the links and left the file they led to.
    EXPECT_TRUE (elsewhere.getChildFile ("loop.wav").existsAsFile());
}
