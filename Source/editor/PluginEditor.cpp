/*
 * Builds the editor window as one web view and wires it to the processor. The constructor makes a
 * relay per parameter ID, builds the browser from options that carry those relays and the native
 * functions, attaches the relays to the parameters, and then loads the page. From there the page's
 * requests come back through serveResource, its control changes through the relays, and its other
 * questions through the native functions. Gestures the page begins are counted along the way, so
 * that the destructor can end those still open.
 */
#include "PluginEditor.h"

#include <WebAssets.h>

#include <cstring>

// An ID's position here is also its relay's position in sliderRelays. The constructor and
// endOpenGestures use one index for both, so the relays must be built in this order with none
// skipped.
const juce::StringArray TavrelEditor::sliderParameterIds {
    "delayTime", "grainSize", "density", "feedback", "lowCut", "highCut", "width", "mix",
    "jitter", "delayScatter", "sizeRandom", "gainRandom", "grainTilt", "grainCount", "tukeyTaper",
    "direction", "regenMakeup", "duck", "driftRate", "driftDepth", "diffusion", "drive",
};

const juce::StringArray TavrelEditor::comboBoxParameterIds {
    "syncMode", "noteDivision", "grainShape", "sourceMode", "freezeLength", "grainLink", "grainDivision",
};

const juce::StringArray TavrelEditor::toggleParameterIds { "freeze" };

namespace
{
// The browser itself, refusing every navigation but the page's own, and
// showing no error page of its own when a load fails (it could not show one:
// that page would be a navigation too).
class PageOnlyWebBrowser final : public juce::WebBrowserComponent
{
public:
    PageOnlyWebBrowser(const Options& options, const TavrelEditor::NavigationObserver& observerToTell)
        : juce::WebBrowserComponent(options),
          observer(observerToTell)
    {
    }

    bool pageAboutToLoad(const juce::String& url) override
    {
        const bool allowed = TavrelEditor::isAllowedNavigation(url);
        // The observer is told of refusals as well as permissions. With none set, the
        // std::function is empty and the answer is the same.
        if (observer)
            observer(url, allowed);
        return allowed;
    }

    bool pageLoadHadNetworkError(const juce::String&) override { return false; }

private:
    // A reference to the editor's own member, not a copy, so an observer set after the browser was
    // built is still heard. The editor must therefore keep that member alive longer than the
    // browser.
    const TavrelEditor::NavigationObserver& observer;
};
} // namespace

TavrelEditor::TavrelEditor(TavrelProcessor& processorToEdit)
    : juce::AudioProcessorEditor(processorToEdit),
      processorRef(processorToEdit)
{
    // Every relay exists whether or not the parameter state knows its ID.
    for (const auto& id : sliderParameterIds)
    {
        sliderRelays.push_back(std::make_unique<juce::WebSliderRelay>(id));
        // The counter listens from the start, before any attachment exists, so it sees each drag
        // the page begins. Only slider relays have drags to count.
        sliderRelays.back()->addListener(&openGestures);
    }
    for (const auto& id : comboBoxParameterIds)
        comboBoxRelays.push_back(std::make_unique<juce::WebComboBoxRelay>(id));
    for (const auto& id : toggleParameterIds)
        toggleRelays.push_back(std::make_unique<juce::WebToggleButtonRelay>(id));

    // The relays must exist by now: makeBrowserOptions takes each one's options, and the browser
    // gets its options only at construction.
    webView = std::make_unique<PageOnlyWebBrowser>(makeBrowserOptions(), navigationObserver);
    // Called after the browser is built, because it pins only libraries that are already loaded;
    // any earlier it could find nothing to keep.
    keepWebKitLoaded();

    auto& parameters = processorRef.apvts;
    // An ID the parameter state does not know gives a null parameter and no attachment. The
    // attachment lists can thus be shorter than the relay lists, and must not be indexed by i.
    for (int i = 0; i < sliderParameterIds.size(); ++i)
        if (auto* parameter = parameters.getParameter(sliderParameterIds[i]))
            sliderAttachments.push_back(std::make_unique<juce::WebSliderParameterAttachment>(
                *parameter, *sliderRelays[(size_t) i], nullptr));
    for (int i = 0; i < comboBoxParameterIds.size(); ++i)
        if (auto* parameter = parameters.getParameter(comboBoxParameterIds[i]))
            comboBoxAttachments.push_back(std::make_unique<juce::WebComboBoxParameterAttachment>(
                *parameter, *comboBoxRelays[(size_t) i], nullptr));
    for (int i = 0; i < toggleParameterIds.size(); ++i)
        if (auto* parameter = parameters.getParameter(toggleParameterIds[i]))
            toggleAttachments.push_back(std::make_unique<juce::WebToggleButtonParameterAttachment>(
                *parameter, *toggleRelays[(size_t) i], nullptr));

    addAndMakeVisible(*webView);
    // Loaded last, so that when the page's scripts ask for their first values the attachments are
    // already listening.
    webView->goToURL(juce::WebBrowserComponent::getResourceProviderRoot());

    // Setting the size calls resized(), which gives the web view its bounds, so this follows the
    // web view's creation.
    setSize(editorWidth, editorHeight);
}

TavrelEditor::~TavrelEditor()
{
    // The destructor's body runs before any member is destroyed, so the counts and the relay
    // pointers used as their keys are still valid here.
    endOpenGestures();
}

void TavrelEditor::OpenGestures::sliderDragStarted(juce::WebSliderRelay* relay)
{
    // The map starts an unseen relay at 0, so its first drag makes 1. A second one begun before
    // the first ends makes 2.
    ++counts[relay];
}

void TavrelEditor::OpenGestures::sliderDragEnded(juce::WebSliderRelay* relay)
{
    // An end the page sends without a beginning closes nothing of ours.
    if (auto found = counts.find(relay); found != counts.end() && found->second > 0)
        --found->second;
}

int TavrelEditor::OpenGestures::countOn(juce::WebSliderRelay* relay) const
{
    // A lookup that adds no entry: a knob never touched counts 0.
    const auto found = counts.find(relay);
    return found != counts.end() ? found->second : 0;
}

void TavrelEditor::endOpenGestures()
{
    // Sends one end for each gesture still open: two starts and one end leave a count of 1, so the
    // host gets one more end. The counts are not reset, so a second call would send the same ends
    // again.
    for (int i = 0; i < sliderParameterIds.size(); ++i)
        if (auto* parameter = processorRef.apvts.getParameter(sliderParameterIds[i]))
            for (int open = openGestures.countOn(sliderRelays[(size_t) i].get()); open > 0; --open)
                parameter->endChangeGesture();
}

juce::WebBrowserComponent::Options TavrelEditor::makeBrowserOptions()
{
    auto options = juce::WebBrowserComponent::Options {}
                       .withNativeIntegrationEnabled()
                       .withKeepPageLoadedWhenBrowserIsHidden()
                       .withResourceProvider([](const juce::String& path) { return serveResource(path); });

    // withOptionsFrom returns a changed copy, so each result must be assigned back or that relay
    // would be missing from the browser.
    for (auto& relay : sliderRelays)
        options = options.withOptionsFrom(*relay);
    for (auto& relay : comboBoxRelays)
        options = options.withOptionsFrom(*relay);
    for (auto& relay : toggleRelays)
        options = options.withOptionsFrom(*relay);

    // These answer before the call returns. The lambda copies the function pointer but reaches the
    // processor through the editor, which owns the browser.
    for (const auto& entry : processorNativeFunctions)
        options = options.withNativeFunction(
            entry.name, [this, answer = entry.answer](const NativeFunctionArgs& args, Completion completion) {
                completion(answer(processorRef, args));
            });
    // The completion is handed on instead of called here, since a dialog's answer comes only when
    // it closes.
    for (const auto& entry : dialogFunctions)
        options = options.withNativeFunction(
            entry.name, [this, function = entry.function](const NativeFunctionArgs& args, Completion completion) {
                (this->*function)(args, std::move(completion));
            });

    // Windows only; the other back ends ignore these.
    return options.withBackend(juce::WebBrowserComponent::Options::Backend::webview2)
        .withWinWebView2Options(juce::WebBrowserComponent::Options::WinWebView2 {}
                                    .withUserDataFolder(getWebViewDataFolder())
                                    .withStatusBarDisabled()
                                    .withBuiltInErrorPageDisabled());
}

void TavrelEditor::paint(juce::Graphics&)
{
    // The web view covers the whole editor.
}

void TavrelEditor::resized()
{
    // The web view is null until the constructor has built it, and a resize before then has
    // nothing to lay out.
    if (webView != nullptr)
        webView->setBounds(0, 0, getWidth(), getHeight());
}

void TavrelEditor::setNavigationObserverForTesting(NavigationObserver observer)
{
    navigationObserver = std::move(observer);
}

bool TavrelEditor::isAllowedNavigation(const juce::String& url)
{
    // The whole address must match. Even "index.html" under the root is refused as a navigation,
    // although serveResource answers that path as a request.
    return url == juce::WebBrowserComponent::getResourceProviderRoot() || url == "about:blank";
}

std::optional<juce::WebBrowserComponent::Resource> makeResource(const char* data, int size, const char* mimeType)
{
    juce::WebBrowserComponent::Resource resource;
    // A negative size becomes 0; cast directly, -1 would turn into an enormous unsigned length.
    // With 0 bytes the copy is skipped, so data is not read.
    resource.data.resize((size_t) juce::jmax(0, size));
    if (! resource.data.empty())
        std::memcpy(resource.data.data(), data, resource.data.size());
    resource.mimeType = mimeType;
    return resource;
}

std::optional<juce::WebBrowserComponent::Resource> TavrelEditor::serveResource(const juce::String& path)
{
    static constexpr const char* html = "text/html; charset=utf-8";
    static constexpr const char* css = "text/css; charset=utf-8";
    static constexpr const char* javascript = "application/javascript; charset=utf-8";
    static constexpr const char* woff2 = "font/woff2";

    struct Entry
    {
        const char* path;
        const char* data;
        int size;
        const char* mimeType;
    };

    // Sizes are listed because images and fonts can contain zero bytes, so their length cannot be
    // found by looking for one. A new page file needs an entry here before the page can load it.
    const Entry entries[] = {
        { "/", WebAssets::index_html, WebAssets::index_htmlSize, html },
        { "/index.html", WebAssets::index_html, WebAssets::index_htmlSize, html },
        { "/css/styles.css", WebAssets::styles_css, WebAssets::styles_cssSize, css },
        { "/js/app.js", WebAssets::app_js, WebAssets::app_jsSize, javascript },
        { "/js/i18n.js", WebAssets::i18n_js, WebAssets::i18n_jsSize, javascript },
        { "/js/preset-manager.js", WebAssets::presetmanager_js, WebAssets::presetmanager_jsSize, javascript },
        { "/js/juce/index.js", WebAssets::index_js, WebAssets::index_jsSize, javascript },
        { "/js/juce/check_native_interop.js", WebAssets::check_native_interop_js,
          WebAssets::check_native_interop_jsSize, javascript },
        { "/img/birds.png", WebAssets::birds_png, WebAssets::birds_pngSize, "image/png" },
        { "/css/eb-garamond.css", WebAssets::ebgaramond_css, WebAssets::ebgaramond_cssSize, css },
        { "/fonts/EBGaramond-Regular.woff2", WebAssets::EBGaramondRegular_woff2,
          WebAssets::EBGaramondRegular_woff2Size, woff2 },
        { "/fonts/EBGaramond-Italic.woff2", WebAssets::EBGaramondItalic_woff2, WebAssets::EBGaramondItalic_woff2Size,
          woff2 },
        { "/fonts/EBGaramond-Bold.woff2", WebAssets::EBGaramondBold_woff2, WebAssets::EBGaramondBold_woff2Size,
          woff2 },
    };

    // Exact matches only: no decoding, no trimming, no query strings.
    for (const auto& entry : entries)
        if (path == entry.path)
            return makeResource(entry.data, entry.size, entry.mimeType);

    // No value means there is no such file, unlike an empty file, which is a resource with no
    // bytes. Case counts too: "/JS/app.js" ends up here.
    return std::nullopt;
}
