#pragma once

#include "PluginProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <optional>
#include <vector>

// The plug-in's editor: one web view showing the page compiled into the
// module, with every parameter bound through a JUCE relay and attachment and
// 20 native functions for what the page asks of the processor.
class TavrelEditor final : public juce::AudioProcessorEditor
{
public:
    explicit TavrelEditor(TavrelProcessor& processorToEdit);
    ~TavrelEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    // Which relay kind serves each parameter; together the three lists hold
    // every parameter ID once, and the page binds its controls by these IDs.
    static const juce::StringArray sliderParameterIds;
    static const juce::StringArray comboBoxParameterIds;
    static const juce::StringArray toggleParameterIds;

    static constexpr int editorWidth = 940;
    static constexpr int editorHeight = 693;

    // Maps a request path of the page to its embedded file; any other path
    // gets nothing. Message thread only.
    static std::optional<juce::WebBrowserComponent::Resource> serveResource(const juce::String& path);

    // The only pages the web view may show: the resource provider's root and
    // the blank page that the web view starts from. Anything else could reach
    // the native functions.
    static bool isAllowedNavigation(const juce::String& url);

private:
    using NativeFunctionArgs = juce::Array<juce::var>;
    using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;
    using NativeFunctionMember = void (TavrelEditor::*)(const NativeFunctionArgs&, Completion);

    struct NativeFunctionEntry
    {
        const char* name;
        NativeFunctionMember function;
    };

    // In registration order.
    static const NativeFunctionEntry nativeFunctions[20];

    juce::WebBrowserComponent::Options makeBrowserOptions();

    // The native functions (NativeFunctions.cpp). Each answers its call once,
    // before it returns, unless it opens a file dialog.
    void getParameterDefaults(const NativeFunctionArgs& args, Completion completion);
    void getGrainMeter(const NativeFunctionArgs& args, Completion completion);
    void getWindowCurve(const NativeFunctionArgs& args, Completion completion);
    void getUiLanguage(const NativeFunctionArgs& args, Completion completion);
    void setUiLanguage(const NativeFunctionArgs& args, Completion completion);
    void getAbState(const NativeFunctionArgs& args, Completion completion);
    void abSelect(const NativeFunctionArgs& args, Completion completion);
    void abCopy(const NativeFunctionArgs& args, Completion completion);
    void randomise(const NativeFunctionArgs& args, Completion completion);
    void savePreset(const NativeFunctionArgs& args, Completion completion);
    void loadPreset(const NativeFunctionArgs& args, Completion completion);
    void getPresetList(const NativeFunctionArgs& args, Completion completion);
    void getCurrentPreset(const NativeFunctionArgs& args, Completion completion);
    void selectNextPreset(const NativeFunctionArgs& args, Completion completion);
    void selectPreviousPreset(const NativeFunctionArgs& args, Completion completion);
    void deletePreset(const NativeFunctionArgs& args, Completion completion);
    void isFactoryPreset(const NativeFunctionArgs& args, Completion completion);
    void getPresetCategories(const NativeFunctionArgs& args, Completion completion);
    void savePresetWithDialog(const NativeFunctionArgs& args, Completion completion);
    void loadPresetFromFile(const NativeFunctionArgs& args, Completion completion);

    // Declaration order is destruction order backwards: the attachments listen
    // to the relays and go first; the browser calls the relays as lifetime
    // listeners, so it goes before them.
    TavrelProcessor& processorRef;
    std::vector<std::unique_ptr<juce::WebSliderRelay>> sliderRelays;
    std::vector<std::unique_ptr<juce::WebComboBoxRelay>> comboBoxRelays;
    std::vector<std::unique_ptr<juce::WebToggleButtonRelay>> toggleRelays;
    std::unique_ptr<juce::WebBrowserComponent> webView;
    std::vector<std::unique_ptr<juce::WebSliderParameterAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::WebComboBoxParameterAttachment>> comboBoxAttachments;
    std::vector<std::unique_ptr<juce::WebToggleButtonParameterAttachment>> toggleAttachments;
    std::shared_ptr<juce::FileChooser> fileChooser;
    bool fileDialogOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelEditor)
};

// A copy of the given bytes as a web resource of the given MIME type.
std::optional<juce::WebBrowserComponent::Resource> makeResource(const char* data, int size, const char* mimeType);

// The web view's data folder, "Tavrel_WebView" in the temporary directory,
// shared by every instance so that the page's local storage outlives an
// opening of the editor.
juce::File getWebViewDataFolder();
