#pragma once

#include "PluginProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <map>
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

    // The names of the native functions, in the order they are registered.
    static juce::StringArray getNativeFunctionNames();

    // Calls the native function registered under name as the web view does;
    // false, without calling anything, for a name that is not registered.
    // Lets tests talk to the functions without a page.
    bool callNativeFunction(const juce::String& name, const juce::Array<juce::var>& args,
                            juce::WebBrowserComponent::NativeFunctionCompletion completion);

    // Shows a preset file dialog and hands the chosen file (a default File
    // when it was cancelled) to whenClosed on the message thread. Without a
    // launcher of its own the editor shows juce::FileChooser; tests put one in
    // its place to choose files without a window.
    using FileDialogLauncher = std::function<void(const juce::String& title, int flags, const juce::File& folder,
                                                  std::function<void(const juce::File& chosen)> whenClosed)>;
    void setFileDialogLauncherForTesting(FileDialogLauncher launcher);

    // Asks whether an existing file the save dialog did not ask about may be
    // replaced, and hands the answer to answered on the message thread.
    // Without a question of its own the editor shows an alert window; tests
    // put one in its place to answer without a window.
    using ReplaceQuestion =
        std::function<void(const juce::File& existing, std::function<void(bool replace)> answered)>;
    void setReplaceQuestionForTesting(ReplaceQuestion question);

    // Hears every navigation the web view asks the editor about and the
    // editor's answer, on the message thread; lets tests tell the editor's
    // refusal from the web view's own.
    using NavigationObserver = std::function<void(const juce::String& url, bool allowed)>;
    void setNavigationObserverForTesting(NavigationObserver observer);

private:
    using NativeFunctionArgs = juce::Array<juce::var>;
    using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;
    using DialogFunctionMember = void (TavrelEditor::*)(const NativeFunctionArgs&, Completion);

    struct DialogFunctionEntry
    {
        const char* name;
        DialogFunctionMember function;
    };

    // The two native functions that need the editor itself, registered after
    // the processor's own (processorNativeFunctions), in this order.
    static const DialogFunctionEntry dialogFunctions[2];

    juce::WebBrowserComponent::Options makeBrowserOptions();

    // The preset dialogs (NativeFunctions.cpp, PresetDialogs.cpp): each
    // answers its call once, when its dialog closes.
    void savePresetWithDialog(const NativeFunctionArgs& args, Completion completion);
    void loadPresetFromFile(const NativeFunctionArgs& args, Completion completion);

    // Opens the save or load dialog unless one is open already; its answer
    // comes when the dialog closes, and never once the editor is gone.
    void launchPresetDialog(bool saving, Completion completion);
    void askBeforeReplacing(const juce::File& existing, std::function<void(bool replace)> answered);

    // Counts, per knob, the gestures the page has begun and not yet ended: a
    // drag still held, or a wheel burst waiting out its pause.
    class OpenGestures final : public juce::WebSliderRelay::Listener
    {
    public:
        void sliderValueChanged(juce::WebSliderRelay*) override {}
        void sliderDragStarted(juce::WebSliderRelay* relay) override;
        void sliderDragEnded(juce::WebSliderRelay* relay) override;
        void initialUpdateRequested(juce::WebSliderRelay*) override {}

        int countOn(juce::WebSliderRelay* relay) const;

    private:
        std::map<juce::WebSliderRelay*, int> counts;
    };

    // Tells the host that every gesture the page left open has ended: with the
    // editor gone, nothing else ever would, and a host in touch or latch
    // automation would keep those parameters touched.
    void endOpenGestures();

    // Declaration order is destruction order backwards: the attachments listen
    // to the relays and go first; the browser calls the relays as lifetime
    // listeners, so it goes before them.
    TavrelProcessor& processorRef;
    NavigationObserver navigationObserver; // the browser holds on to it
    OpenGestures openGestures; // listens to the slider relays, so it outlives them
    std::vector<std::unique_ptr<juce::WebSliderRelay>> sliderRelays;
    std::vector<std::unique_ptr<juce::WebComboBoxRelay>> comboBoxRelays;
    std::vector<std::unique_ptr<juce::WebToggleButtonRelay>> toggleRelays;
    std::unique_ptr<juce::WebBrowserComponent> webView;
    std::vector<std::unique_ptr<juce::WebSliderParameterAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::WebComboBoxParameterAttachment>> comboBoxAttachments;
    std::vector<std::unique_ptr<juce::WebToggleButtonParameterAttachment>> toggleAttachments;
    std::shared_ptr<juce::FileChooser> fileChooser;
    juce::ScopedMessageBox replaceQuestionBox;
    bool fileDialogOpen = false;
    FileDialogLauncher fileDialogLauncher;
    ReplaceQuestion replaceQuestion;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelEditor)
};

// A copy of the given bytes as a web resource of the given MIME type.
std::optional<juce::WebBrowserComponent::Resource> makeResource(const char* data, int size, const char* mimeType);

// The web view's data folder in the temporary directory, shared by every
// instance so that the page's local storage outlives an opening of the
// editor: "Tavrel_WebView" on Windows, whose temporary directory is the
// user's own; on Linux "Tavrel_WebView-<user id>", which the web view's
// helper uses only when it is a private folder of this user's own.
juce::File getWebViewDataFolder();

// Keeps the web view's libraries in the process once JUCE has loaded them, so
// that closing them cannot pull code from under WebKit's own threads.
void keepWebKitLoaded();

// The first argument of a native function call when it is a string; no value
// when there is no argument or the first is of any other kind.
std::optional<juce::String> getStringArgument(const juce::Array<juce::var>& args);

// The slot number of an A/B call: an int as it is, a double truncated toward
// zero, anything else -1, which selects nothing.
int getSlotArgument(const juce::Array<juce::var>& args);

// The A/B object the page reads: {"active", "filledA", "filledB"}, in that order.
juce::var makeAbState(const AbState& state);

// A native function that answers from the processor alone, at once: every one
// but the two preset dialogs, which need the editor's window.
using ProcessorNativeFunction = juce::var (*)(TavrelProcessor& processor, const juce::Array<juce::var>& args);

struct ProcessorNativeFunctionEntry
{
    const char* name;
    ProcessorNativeFunction answer;
};

// In registration order; the editor registers exactly these, then its two
// dialogs. The page bench's fixture calls them too, so that what its
// stand-in of the editor is checked against is the editor's own answers.
extern const ProcessorNativeFunctionEntry processorNativeFunctions[18];

// The answer of the processor's native function registered under name, as
// the editor answers it; nothing for any other name.
std::optional<juce::var> answerProcessorNativeFunction(TavrelProcessor& processor, const juce::String& name,
                                                       const juce::Array<juce::var>& args);

// The answer of the two preset dialogs: {"success", "name", "listed"}, in
// that order. "listed" says that the file saved or loaded is the one the
// preset list holds under that name (the User file of a listed user preset),
// which may be offered for deletion; a file of the same name elsewhere is not.
// The preset manager keeps the same for the current preset, which the page
// reads in "listedCurrent" of "getPresetCategories".
juce::var makePresetResult(bool success, const juce::String& name, bool listed = false);

// What the save dialog does with the file the user chose (a default File when
// cancelled): saves by name when it lies in the presets folder, exports
// anywhere else, and answers the name the preset was saved under. The name is
// the chosen file's with a ".json" extension (in any case) taken off, and
// nothing else. It never replaces a file other than the chosen one (which the
// dialog asked about) and agreedToReplace (which the editor asked about).
juce::var saveChosenPresetFile(TavrelProcessor& processor, const juce::File& chosen,
                               const juce::File& agreedToReplace = {});

// The existing file that a save of the chosen file would replace although the
// dialog asked about none but the chosen one ("My Pad" typed where
// "My Pad.json" is); a default File when there is none, or when the save
// would be refused whatever the answer.
juce::File fileASaveWouldReplaceUnasked(TavrelProcessor& processor, const juce::File& chosen);

// What the load dialog does with the chosen file: loads it keeping the mix,
// refusing a missing file and one too large to be a preset before reading it;
// a user preset's own file counts as that listed preset.
juce::var loadChosenPresetFile(TavrelProcessor& processor, const juce::File& chosen);
