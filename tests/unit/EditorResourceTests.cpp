/*
 * Checks the parts of the editor that work without a window: which bytes and MIME type each page
 * path gets, which addresses the web view may navigate to, and which kind of relay carries each
 * parameter. The editor's functions and lists are static, so no editor is ever built. Expected
 * bytes are read from the web folders on disk at run time, through paths the build passes in as
 * macros, so those folders must still be there when the tests run. Only the parameter tests need a
 * processor, and they put it in a temporary home.
 */
#include "editor/PluginEditor.h"
#include "PluginProcessor.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// The path must not begin with a slash: getChildFile would take it for an absolute path and ignore
// the folder. This is why the cases below list the served path and the file separately.
juce::File webFile(const juce::String& relativePath)
{
    // JUCE's front-end library is served from the copy the build made of it.
    if (relativePath.startsWith("js/juce/"))
        return juce::File(TAVREL_BUILT_WEB_DIR).getChildFile(relativePath);
    return juce::File(TAVREL_WEB_DIR).getChildFile(relativePath);
}

// Copies the bytes into a MemoryBlock, whose comparison covers both size and content.
juce::MemoryBlock bytesOf(const juce::WebBrowserComponent::Resource& resource)
{
    return { resource.data.data(), resource.data.size() };
}

TEST(ResourceProvider, serves_every_page_file_byte_for_byte_with_its_mime_type)
{
    struct Case
    {
        const char* path;
        const char* file;
        const char* mimeType;
    };
    // The root path and "/index.html" both serve the same page. Each text type names its charset,
    // while the image and the fonts have none.
    const Case cases[] = {
        { "/", "index.html", "text/html; charset=utf-8" },
        { "/index.html", "index.html", "text/html; charset=utf-8" },
        { "/css/styles.css", "css/styles.css", "text/css; charset=utf-8" },
        { "/js/app.js", "js/app.js", "application/javascript; charset=utf-8" },
        { "/js/i18n.js", "js/i18n.js", "application/javascript; charset=utf-8" },
        { "/js/preset-manager.js", "js/preset-manager.js", "application/javascript; charset=utf-8" },
        { "/js/juce/index.js", "js/juce/index.js", "application/javascript; charset=utf-8" },
        { "/js/juce/check_native_interop.js", "js/juce/check_native_interop.js",
          "application/javascript; charset=utf-8" },
        { "/img/birds.png", "img/birds.png", "image/png" },
        { "/css/eb-garamond.css", "css/eb-garamond.css", "text/css; charset=utf-8" },
        { "/fonts/EBGaramond-Regular.woff2", "fonts/EBGaramond-Regular.woff2", "font/woff2" },
        { "/fonts/EBGaramond-Italic.woff2", "fonts/EBGaramond-Italic.woff2", "font/woff2" },
        { "/fonts/EBGaramond-Bold.woff2", "fonts/EBGaramond-Bold.woff2", "font/woff2" },
    };

    for (const auto& c : cases)
    {
        const auto resource = TavrelEditor::serveResource(c.path);
        // This stops the test before the optional is dereferenced below.
        ASSERT_TRUE(resource.has_value()) << c.path;
        EXPECT_EQ(resource->mimeType, c.mimeType) << c.path;

        juce::MemoryBlock expected;
        ASSERT_TRUE(webFile(c.file).loadFileAsData(expected)) << c.file;
        // Without this check an empty file and an empty resource would pass as equal.
        EXPECT_GT(expected.getSize(), 0u) << c.file;
        EXPECT_TRUE(bytesOf(*resource) == expected) << c.path << " does not serve " << c.file;
    }
}

TEST(ResourceProvider, serves_juces_front_end_library_as_this_build_compiles_it)
{
    // The page's bridge must match the relays' protocol: the served library is
    // the one that ships with the JUCE modules the plug-in is built from.
    for (const char* file : { "index.js", "check_native_interop.js" })
    {
        juce::MemoryBlock shipped;
        // This reads from the JUCE modules themselves, not from the build's copy that webFile
        // uses, so a copy left over from another JUCE fails here even though it passes the test
        // above.
        ASSERT_TRUE(juce::File(TAVREL_JUCE_JAVASCRIPT_DIR).getChildFile(file).loadFileAsData(shipped)) << file;
        const auto resource = TavrelEditor::serveResource(juce::String("/js/juce/") + file);
        ASSERT_TRUE(resource.has_value()) << file;
        EXPECT_TRUE(bytesOf(*resource) == shipped) << file;
    }
}

TEST(ResourceProvider, gives_nothing_for_a_path_that_is_not_exactly_a_page_file)
{
    // Most of these are near misses of a real path: no leading slash, a query or fragment, a
    // trailing slash or space, other letter case, an escaped slash, a dot segment or a doubled
    // slash. The lookup is exact and must not normalise any of them into a match.
    for (const char* path : { "", "index.html", "/index.html?x=1", "/index.html#top", "/css/styles.css/",
                              "/CSS/styles.css", "/Index.html", "/js/juce/", "/js/juce", "/js/app.js ",
                              "/js%2Fapp.js", "/fonts/EBGaramond-BoldItalic.woff2", "/img/../index.html",
                              "//index.html", "/favicon.ico" })
        EXPECT_FALSE(TavrelEditor::serveResource(path).has_value()) << '"' << path << '"';
}

TEST(ResourceProvider, a_resource_holds_its_own_copy_of_the_bytes)
{
    char bytes[] = { 'a', 'b', 'c' };
    const auto resource = makeResource(bytes, 3, "text/plain");
    // Changing the source after the call shows whether the resource shares its memory: it must
    // still begin with 'a', not 'z'.
    bytes[0] = 'z';
    ASSERT_TRUE(resource.has_value());
    ASSERT_EQ(resource->data.size(), 3u);
    EXPECT_EQ(resource->data[0], std::byte { 'a' });
    EXPECT_EQ(resource->mimeType, "text/plain");

    // A null pointer with size 0 still gives a resource, only an empty one. An absent optional
    // would mean that there is no such file.
    const auto empty = makeResource(nullptr, 0, "font/woff2");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->data.empty());
    EXPECT_EQ(empty->mimeType, "font/woff2");
}

TEST(EditorNavigation, only_the_page_and_the_blank_page_may_load)
{
    // The root is asked of JUCE because it differs between platforms. It ends in a slash, and one
    // case below drops that slash to show that the match is exact.
    const auto root = juce::WebBrowserComponent::getResourceProviderRoot();
    struct Case
    {
        juce::String url;
        bool allowed;
    };
    // Navigating is stricter than fetching: the page's own index.html and app.js are served as
    // resources, yet going to them by name is refused.
    const Case cases[] = {
        { root, true },
        { "about:blank", true },
        { root + "index.html", false },
        { root + "js/app.js", false },
        { root + "?page=2", false },
        { root.dropLastCharacters(1), false },
        { "https://example.com/", false },
        { "data:text/html,<script>window.__JUCE__</script>", false },
        { "file:///etc/passwd", false },
        { "about:blank#x", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TavrelEditor::isAllowedNavigation(c.url), c.allowed) << c.url;
}

TEST(EditorParameterLists, bind_every_parameter_once_through_the_relay_of_its_kind)
{
    TemporaryHome home;
    TavrelProcessor processor;

    juce::StringArray listed;
    // Notes every ID for the count further down, then checks that it exists and has the right
    // type. The null check must come first, since isOfKind expects a real parameter. A failed
    // ASSERT leaves only this lambda, so the other lists are still checked.
    const auto check = [&](const juce::StringArray& ids, const char* kind, auto isOfKind) {
        for (const auto& id : ids)
        {
            listed.add(id);
            auto* parameter = processor.apvts.getParameter(id);
            ASSERT_NE(parameter, nullptr) << kind << " " << id << " is not a parameter";
            EXPECT_TRUE(isOfKind(parameter)) << id << " is not a " << kind << " parameter";
        }
    };
    // A slider takes whatever is neither a choice nor a switch, so it is defined by exclusion
    // rather than by one parameter class.
    check(TavrelEditor::sliderParameterIds, "slider", [](juce::RangedAudioParameter* p) {
        return dynamic_cast<juce::AudioParameterChoice*>(p) == nullptr
            && dynamic_cast<juce::AudioParameterBool*>(p) == nullptr;
    });
    check(TavrelEditor::comboBoxParameterIds, "combo-box",
          [](juce::RangedAudioParameter* p) { return dynamic_cast<juce::AudioParameterChoice*>(p) != nullptr; });
    check(TavrelEditor::toggleParameterIds, "toggle",
          [](juce::RangedAudioParameter* p) { return dynamic_cast<juce::AudioParameterBool*>(p) != nullptr; });

    EXPECT_EQ(TavrelEditor::sliderParameterIds.size(), 22);
    EXPECT_EQ(TavrelEditor::comboBoxParameterIds.size(), 7);
    EXPECT_EQ(TavrelEditor::toggleParameterIds.size(), 1);

    // The other direction: the lists hold only real parameters, and now each real parameter must
    // be in them. A count of 0 means a control that is not connected, 2 one that is bound twice.
    for (auto* parameter : processor.getParameters())
    {
        const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameter)->paramID;
        EXPECT_EQ(std::count(listed.begin(), listed.end(), id), 1) << id << " needs exactly one relay";
    }
    // Together with the counts above this rules out surplus entries: 22 + 7 + 1 = 30 on both
    // sides.
    EXPECT_EQ(listed.size(), processor.getParameters().size());
}

TEST(EditorParameterLists, the_processor_offers_its_editor)
{
    TemporaryHome home;
    TavrelProcessor processor;
    EXPECT_TRUE(processor.hasEditor());
}
} // namespace
